#include "CallbackRouter.h"

#include <map>
#include <mutex>

namespace audio_modules {

namespace {

std::mutex& routesLock() {
    static std::mutex lock;
    return lock;
}

std::map<void*, CallbackTarget*>& routes() {
    static std::map<void*, CallbackTarget*> table;
    return table;
}

intptr_t MODULE_CALL hostCallback(void* record, int32_t opcode, int32_t index, int32_t value,
                                  void* pointer, float floatValue) {
    CallbackTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> hold(routesLock());
        auto found = routes().find(record);
        if (found != routes().end()) target = found->second;
    }
    if (target == nullptr) return 0;
    return target->answer({opcode, index, value, reinterpret_cast<intptr_t>(pointer), floatValue});
}

}  // namespace

namespace callback_router {

HostCallback callback() { return hostCallback; }

void attach(void* record, CallbackTarget* target) {
    std::lock_guard<std::mutex> hold(routesLock());
    routes()[record] = target;
}

void detach(void* record, CallbackTarget* target) {
    std::lock_guard<std::mutex> hold(routesLock());
    // A closed instance's memory may already hold another thread's new instance, whose
    // route must stay.
    auto found = routes().find(record);
    if (found != routes().end() && found->second == target) routes().erase(found);
}

}  // namespace callback_router

}  // namespace audio_modules
