#include "PlayerModule.h"

MODULE_EXPORT int32_t MODULE_CALL getModuleProperties(int32_t index,
                                                      audio_modules::ModuleProperties* props) {
    return audio_modules::describeModule<audio_modules::PlayerModule>(index, props);
}

MODULE_EXPORT audio_modules::ModuleRecord* MODULE_CALL
makeModule(int32_t index, int32_t kind, audio_modules::HostCallback callback, void* hostHandle) {
    return audio_modules::createModule<audio_modules::PlayerModule>(index, kind, callback,
                                                                    hostHandle);
}
