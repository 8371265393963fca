/*
 * Turns what a library reports about itself into strings the caller owns. The module frame answers
 * through an export, with no instance made, while the event-list frame needs a temporary instance
 * to ask.
 */
#include "ModuleIdentity.h"

#include "EventFrameHost.h"

namespace audio_modules {

ModuleIdentity identifyModule(const ModuleLibrary& library) {
    switch (library.frame()) {
        case ModuleFrame::Module: {
            ModuleProperties props{};
            if (library.getModuleProperties()(0, &props) == 0) {
                throw IdentityError(library.path() + " describes no module at index 0");
            }
            return {textOrEmpty(props.identifier), textOrEmpty(props.name),
                    textOrEmpty(props.about)};
        }
        case ModuleFrame::EventList: {
            EventFrameHost host(library, HostOptions{});
            EventModuleInfo info{};
            // created() is tested first, so nothing is dispatched when the library made no
            // instance.
            if (!host.created() || host.dispatch(EventOpcode::GetModuleInfo, 0, 0, &info) == 0) {
                throw IdentityError(library.path() + " does not identify its module");
            }
            // The texts become strings before the temporary host is destroyed at the return.
            return {textOrEmpty(info.identifier), textOrEmpty(info.name), textOrEmpty(info.about)};
        }
    }
    // Reached only by a frame value outside the two enumerators.
    return {};
}

const char* frameName(ModuleFrame frame) {
    switch (frame) {
        case ModuleFrame::Module:
            return "module (getModuleProperties, makeModule; events at once)";
        case ModuleFrame::EventList:
            return "event list (main; events queued by time)";
    }
    return "";
}

}  // namespace audio_modules
