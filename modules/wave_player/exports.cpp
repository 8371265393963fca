/*
 * Expands one macro that gives PlayerModule its library's entry points.
 */
#include "PlayerModule.h"

MODULE_LIBRARY_EXPORTS(PlayerModule)
