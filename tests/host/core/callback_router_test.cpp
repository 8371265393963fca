// The callback router: a closed instance's memory may hold another host's new instance by
// the time the first host forgets its route.
#include <gtest/gtest.h>

#include "CallbackRouter.h"

namespace audio_modules {

namespace {

class Target final : public CallbackTarget {
public:
    explicit Target(intptr_t answer) : answer_(answer) {}
    intptr_t answer(const HostCall&) override { return answer_; }

private:
    intptr_t answer_;
};

TEST(CallbackRouter, ForgettingAnOldRouteKeepsTheNewOneAtTheSameRecord) {
    int record = 0;
    Target closing(1), opening(2);
    const HostCallback callback = callback_router::callback();
    callback_router::attach(&record, &closing);
    callback_router::attach(&record, &opening);  // the same address, made again elsewhere
    callback_router::detach(&record, &closing);
    EXPECT_EQ(callback(&record, 3, 0, 0, nullptr, 0.0f), 2);
    callback_router::detach(&record, &opening);
    EXPECT_EQ(callback(&record, 3, 0, 0, nullptr, 0.0f), 0);
}

}  // namespace

}  // namespace audio_modules
