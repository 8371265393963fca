#include "EqualizerModule.h"

// Exported as `main`, an alias the link makes: C++ reserves that name for the program's own.
MODULE_EXPORT EventModuleRecord* MODULE_CALL equalizerMain(HostCallback callback) {
    return createEventModule<EqualizerModule>(callback);
}
