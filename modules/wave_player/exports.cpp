#include "PlayerModule.h"

MODULE_EXPORT int32_t MODULE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule<PlayerModule>(index, props);
}

MODULE_EXPORT ModuleRecord* MODULE_CALL makeModule(int32_t index, int32_t kind,
                                                   HostCallback callback, void* hostHandle) {
    return createModule<PlayerModule>(index, kind, callback, hostHandle);
}
