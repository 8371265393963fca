// The callback router: a closed instance's memory may hold another host's new instance by
// the time the first host forgets its route; routes stay right however many instances there
// are, and lookups on one thread meet routes made and forgotten on another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

intptr_t ask(void* record) { return callback_router::callback()(record, 3, 0, 0, nullptr, 0.0f); }

TEST(CallbackRouter, ForgettingAnOldRouteKeepsTheNewOneAtTheSameRecord) {
    int record = 0;
    Target closing(1), opening(2);
    callback_router::attach(&record, &closing);
    callback_router::attach(&record, &opening);  // the same address, made again elsewhere
    callback_router::detach(&record, &closing);
    EXPECT_EQ(ask(&record), 2);
    callback_router::detach(&record, &opening);
    EXPECT_EQ(ask(&record), 0);
}

// More routes than the table holds, forgotten and made again in another order.
TEST(CallbackRouter, EveryRouteFoundPastTheTablesSize) {
    constexpr int Count = 6000;
    std::vector<int> records(Count);
    std::vector<Target> targets;
    targets.reserve(Count);
    for (int i = 0; i < Count; ++i) targets.emplace_back(i + 1);
    for (int i = 0; i < Count; ++i) callback_router::attach(&records[i], &targets[i]);
    for (int i = 0; i < Count; ++i) ASSERT_EQ(ask(&records[i]), i + 1) << i;
    for (int i = 0; i < Count; i += 2) callback_router::detach(&records[i], &targets[i]);
    for (int i = 0; i < Count; ++i) ASSERT_EQ(ask(&records[i]), i % 2 == 0 ? 0 : i + 1) << i;
    for (int i = Count - 2; i >= 0; i -= 2) callback_router::attach(&records[i], &targets[i]);
    for (int i = 0; i < Count; ++i) ASSERT_EQ(ask(&records[i]), i + 1) << i;
    for (int i = 0; i < Count; ++i) callback_router::detach(&records[i], &targets[i]);
    for (int i = 0; i < Count; ++i) ASSERT_EQ(ask(&records[i]), 0) << i;
}

TEST(CallbackRouter, LookupsWhileOtherRoutesComeAndGo) {
    int steady = 0;
    Target steadyTarget(7);
    callback_router::attach(&steady, &steadyTarget);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread caller([&] {
        while (!done.load()) {
            if (ask(&steady) != 7) wrong.fetch_add(1);
        }
    });
    std::vector<int> records(3000);
    std::vector<Target> targets(records.size(), Target(1));
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < records.size(); ++i) {
            callback_router::attach(&records[i], &targets[i]);
        }
        for (size_t i = 0; i < records.size(); ++i) {
            callback_router::detach(&records[i], &targets[i]);
        }
    }
    done.store(true);
    caller.join();
    callback_router::detach(&steady, &steadyTarget);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

}  // namespace audio_modules
