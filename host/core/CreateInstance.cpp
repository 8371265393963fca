/*
 * Picks the host class that matches the library's frame and builds the instance with it.
 */
#include "CreateInstance.h"

#include "EventFrameHost.h"
#include "ModuleFrameHost.h"

namespace audio_modules {

std::unique_ptr<ModuleInstance> createInstance(const ModuleLibrary& library,
                                               const HostOptions& options) {
    std::unique_ptr<ModuleInstance> instance;
    switch (library.frame()) {
        case ModuleFrame::Module:
            instance = std::make_unique<ModuleFrameHost>(library, options);
            break;
        case ModuleFrame::EventList:
            instance = std::make_unique<EventFrameHost>(library, options);
            break;
    }
    // The host object exists even when the module made no record, so it is dropped here and
    // callers need only test for null.
    if (!instance->created()) instance.reset();
    return instance;
}

}  // namespace audio_modules
