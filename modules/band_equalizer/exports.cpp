#include "EqualizerModule.h"

// Exported as `main`, an alias the link makes: C++ reserves that name for the program's own.
MODULE_EXPORT audio_modules::EventModuleRecord* MODULE_CALL
equalizerMain(audio_modules::HostCallback callback) {
    return audio_modules::createEventModule<audio_modules::EqualizerModule>(callback);
}
