// The event-list frame's queue: a block's events queued, then the block processed, by a
// module that does nothing with either.
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "EventModuleBase.h"

namespace audio_modules {

namespace {

class IdleModule final : public EventModuleBase {
public:
    IdleModule() : EventModuleBase(nullptr) {
        setProcessFunction(static_cast<ProcessOperation>(&IdleModule::nothing));
    }
    bool getPinProperties(int32_t index, EventPinProperties& properties) override {
        if (index != 0) return false;
        properties.variable = &value_;
        properties.datatype = static_cast<int32_t>(EventPinDatatype::Integer32);
        properties.name = "value";
        return true;
    }
    void nothing(int32_t, int32_t) {}

private:
    int32_t value_ = 0;
};

constexpr int32_t Block = 4096;

// range(0) events in a block of 4096 samples, queued in time order (range(1) = 0), each before
// all the others (1) or in a random order (2), then the block; per event.
void eventQueue(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    std::vector<uint32_t> offsets(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) offsets[k] = static_cast<uint32_t>(k * (Block / count));
    if (state.range(1) == 1) std::reverse(offsets.begin(), offsets.end());
    if (state.range(1) == 2) std::shuffle(offsets.begin(), offsets.end(), std::mt19937(5));
    IdleModule module;
    EventModuleRecord* record = module.record();
    record->dispatch(record, static_cast<int32_t>(EventOpcode::Open), 0, 0, nullptr, 0.0f);
    HostEvent event{0, static_cast<int32_t>(EventType::PinStatusChange), 0, 0, 0};
    const AllocationCounter allocations;
    for (auto _ : state) {
        const uint32_t clock = module.sampleClock();
        for (const uint32_t offset : offsets) {
            event.time = clock + offset;
            record->dispatch(record, static_cast<int32_t>(EventOpcode::QueueEvent), 0, 0, &event,
                             0.0f);
        }
        record->process(record, 0, Block);
    }
    allocations.report(state);
    state.counters["ns_per_event"] = benchmark::Counter(
        static_cast<double>(count) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(eventQueue)->ArgsProduct({{16, 64, 256, 1024, 4096}, {0, 1, 2}});

}  // namespace audio_modules
