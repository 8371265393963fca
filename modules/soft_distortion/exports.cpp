#include "DistortionModule.h"

MODULE_EXPORT int32_t MODULE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule<DistortionModule>(index, props);
}

MODULE_EXPORT ModuleRecord* MODULE_CALL makeModule(int32_t index, int32_t kind,
                                                   HostCallback callback, void* hostHandle) {
    return createModule<DistortionModule>(index, kind, callback, hostHandle);
}
