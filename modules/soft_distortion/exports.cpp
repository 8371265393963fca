/*
 * Names DistortionModule as the class behind this library's exported entry points.
 */
#include "DistortionModule.h"

MODULE_LIBRARY_EXPORTS(DistortionModule)
