// The event-list frame: its record through the built band_equalizer library, its queue, block
// loop and pin changes with a small module of the test's own, both hosted by the host core.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "EventFrameHost.h"
#include "EventModuleBase.h"
#include "HostCalls.h"
#include "ProjectModule.h"
#include "TestHeap.h"

namespace audio_modules {

namespace {

constexpr int32_t Changed = static_cast<int32_t>(PinStatus::Changed);
constexpr int32_t Streaming = static_cast<int32_t>(PinStatus::Streaming);
constexpr int32_t PinStatusChange = static_cast<int32_t>(EventType::PinStatusChange);

// Records every stretch it is called for and every event it is told about.
class ProbeModule final : public EventModuleBase {
public:
    struct Stretch {
        int32_t start, count;
        uint32_t clock;
        bool operator==(const Stretch& o) const {
            return start == o.start && count == o.count && clock == o.clock;
        }
    };
    struct Seen {
        int32_t pin, status, value;  // value: a pin change's param, or onEvent2's
        uint32_t clock;
        bool operator==(const Seen& o) const {
            return pin == o.pin && status == o.status && value == o.value && clock == o.clock;
        }
    };

    ProbeModule(HostCallback callback, std::vector<EventPinDatatype> datatypes)
        : EventModuleBase(callback),
          datatypes_(std::move(datatypes)),
          variables_(datatypes_.size(), Untouched) {
        setProcessFunction(static_cast<ProcessOperation>(&ProbeModule::note));
    }

    bool getPinProperties(int32_t index, EventPinProperties& properties) override {
        if (index < 0 || index >= static_cast<int32_t>(datatypes_.size())) return false;
        properties.variable = &variables_[index];
        properties.datatype = static_cast<int32_t>(datatypes_[index]);
        properties.name = "probe";
        return true;
    }
    void onPinStatus(EventPin& pin) override {
        seen.push_back({pin.index(), pin.status(), variables_[pin.index()], sampleClock()});
    }
    void onEvent2(uint32_t time, int32_t value) override {
        seen.push_back({-2, static_cast<int32_t>(time), value, sampleClock()});
    }
    void deferred() { seen.push_back({-3, 0, 0, sampleClock()}); }
    void note(int32_t start, int32_t count) { stretches.push_back({start, count, sampleClock()}); }

    static constexpr int32_t Untouched = 0x7A7A7A7A;
    std::vector<EventPinDatatype> datatypes_;
    std::vector<int32_t> variables_;
    std::vector<Stretch> stretches;
    std::vector<Seen> seen;
};

class EventFrameTest : public ::testing::Test {
protected:
    // A probe with these pins, opened at host clock `clock`.
    void openProbe(std::vector<EventPinDatatype> datatypes, uint32_t clock = 1000) {
        host = std::make_unique<EventFrameHost>(
            [&](HostCallback callback) {
                probe = new ProbeModule(callback, datatypes);
                return probe->record();
            },
            HostOptions{});
        host->setClock(clock);
        host->open();
        host->clearCalls();
    }
    void queue(uint32_t time, int32_t pin, int32_t status = 0, int32_t value = 0,
               int32_t type = PinStatusChange) {
        host->deliver({time, type, status, value, pin});
    }

    std::unique_ptr<EventFrameHost> host;
    ProbeModule* probe = nullptr;
};

const std::vector<EventPinDatatype> threeWords(3, EventPinDatatype::Integer32);

TEST(EventFrameRecord, HoldsItsFieldsAndClosesWithOne) {
    auto library = openProjectModule("band_equalizer");
    EXPECT_EQ(library->frame(), ModuleFrame::EventList);
    EXPECT_EQ(library->symbol("equalizerMain"), nullptr);  // only the alias is exported

    EventFrameHost host(*library, {});
    EventModuleRecord* record = host.record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(record->magic), 0xC0855959u);
    EXPECT_NE(record->dispatch, nullptr);
    EXPECT_NE(record->process, nullptr);
    EXPECT_NE(record->instance, nullptr);
    EXPECT_EQ(record->one, 1);
    EXPECT_EQ(record->reserved36, 0);
    for (int32_t word : record->reserved8) EXPECT_EQ(word, 0);
    for (int32_t word : record->reserved48) EXPECT_EQ(word, 0);

    int probe = 0;
    for (int32_t opcode : {4, 5, 10, 100, -1}) {
        EXPECT_EQ(record->dispatch(record, opcode, 0, 0, &probe, 0.0f), 0) << opcode;
    }
    host.open();
    EXPECT_EQ(host.close(), 1);
    EXPECT_EQ(host.record(), nullptr);
}

// The equalizer installs its process function when it is made, so a host may reach it before
// Open: the process entry must then process nothing and touch nothing, whether the pins'
// blocks are named yet or not.
TEST(EventFrameRecord, ProcessEntryDoesNothingBeforeOpen) {
    ProbeModule* probe = nullptr;
    EventFrameHost probeHost(
        [&](HostCallback callback) {
            probe = new ProbeModule(callback, threeWords);
            return probe->record();
        },
        HostOptions{});
    probeHost.record()->process(probeHost.record(), 5, 64);
    EXPECT_TRUE(probe->stretches.empty());
    EXPECT_EQ(probe->sampleClock(), 0u);

    auto library = openProjectModule("band_equalizer");
    EventFrameHost named(*library, {});
    std::vector<float> input(64, 0.5f), output(64, -7.0f);
    EventPinProperties properties;
    for (int32_t pin = 0;; ++pin) {
        std::memset(&properties, 0, sizeof properties);
        if (named.dispatch(InstanceOpcode::GetPinProperties, pin, 0, &properties) == 0) break;
        *static_cast<float**>(properties.variable) =
            properties.direction == 1 ? output.data() : input.data();
    }
    named.record()->process(named.record(), 0, 64);
    EXPECT_EQ(output, std::vector<float>(64, -7.0f));

    EventFrameHost unnamed(*library, {});
    unnamed.record()->process(unnamed.record(), 0, 64);  // no block at all to read or write
}

// The host queues a stretch's events in order of offset, clamped into the stretch: one before
// it lands on its first sample, one past it at its end, where it waits for the next call.
TEST_F(EventFrameTest, StretchEventsAreOrderedAndClampedIntoTheStretch) {
    openProbe(threeWords);
    host->run(10, {{7, 2, PinStatus::Changed},
                   {20, 0, PinStatus::Changed},
                   {-4, 1, PinStatus::Changed},
                   {3, 0, PinStatus::Streaming}});
    const std::vector<ProbeModule::Stretch> stretches = {{0, 3, 1000}, {3, 4, 1003}, {7, 3, 1007}};
    EXPECT_EQ(probe->stretches, stretches);
    host->process(0, 1);
    const std::vector<ProbeModule::Seen> seen = {{1, Changed, 0, 1000},
                                                 {0, Streaming, 0, 1003},
                                                 {2, Changed, 0, 1007},
                                                 {0, Changed, 0, 1010}};
    EXPECT_EQ(probe->seen, seen);
}

TEST_F(EventFrameTest, EqualTimesKeepTheOrderTheyWereQueuedIn) {
    openProbe(threeWords);
    queue(1005, 0, 0, 1);
    queue(1002, 1, 0, 2);
    queue(1005, 2, 0, 3);
    queue(1002, 0, 0, 4);
    queue(1005, 1, 0, 5);
    host->process(0, 10);
    const std::vector<ProbeModule::Seen> expected = {
        {1, 0, 2, 1002}, {0, 0, 4, 1002}, {0, 0, 1, 1005}, {2, 0, 3, 1005}, {1, 0, 5, 1005}};
    EXPECT_EQ(probe->seen, expected);
}

// The queue's order against a walk from its head, as the frame defines it, over rounds of
// events queued in one order or another, each followed by a call, sometimes by a clock taken
// from the host again.
TEST_F(EventFrameTest, QueueOrderIsThatOfAWalkFromItsHead) {
    struct Queued {
        uint32_t time;
        int32_t id;
    };
    // Where a time lies from the clock, as the frame counts it.
    const auto distance = [](uint32_t time, uint32_t clock) {
        return static_cast<int32_t>(time - clock);
    };
    enum class Order { Ascending, Descending, TwoStreams, Random, FewTimes };
    struct Case {
        const char* what;
        Order order;
        int32_t perRound;
        uint32_t firstClock;
        bool clockJumps;  // the clock taken from the host before some calls
    };
    const Case cases[] = {
        {"in time order", Order::Ascending, 300, 1000, false},
        {"each before the others", Order::Descending, 300, 1000, false},
        {"two streams, one after the other", Order::TwoStreams, 200, 1000, false},
        {"random times", Order::Random, 100, 1000, false},
        {"random times, thousands waiting", Order::Random, 1500, 1000, false},
        {"many at equal times", Order::FewTimes, 200, 1000, false},
        {"across the clock's wrap", Order::Random, 100, 0xFFFFFF00u, false},
        {"with the clock moved by the host", Order::Random, 100, 0x7FFFFF00u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openProbe({EventPinDatatype::Integer32}, c.firstClock);
        std::mt19937 random(17);
        std::vector<Queued> model;  // in queue order
        std::vector<int32_t> expected;
        uint32_t clock = c.firstClock;
        int32_t id = 0;
        for (int round = 0; round < 6; ++round) {
            for (int32_t k = 0; k < c.perRound; ++k) {
                uint32_t ahead = 0;
                switch (c.order) {
                    case Order::Ascending:
                        ahead = 2 * k;
                        break;
                    case Order::Descending:
                        ahead = 2 * (c.perRound - k);
                        break;
                    case Order::TwoStreams:
                        ahead = k < c.perRound / 2 ? 4 * k : 4 * k - 2 * c.perRound + 1;
                        break;
                    case Order::Random:
                        ahead = random() % 1024;
                        break;
                    case Order::FewTimes:
                        ahead = 64 * (random() % 4);
                        break;
                }
                const uint32_t time = clock + ahead - 16;
                size_t at = 0;
                while (at < model.size() &&
                       distance(model[at].time, clock) <= distance(time, clock))
                    ++at;
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {time, id});
                queue(time, 0, 0, id++);
            }
            if (c.clockJumps && round % 2 == 1) {
                // Half a wrap and more: the nearer events lie far ahead of the new clock,
                // the farther ones behind it, and the queue is out of order.
                clock += 0x80000200u;
                host->setClock(clock);
                host->dispatch(EventOpcode::Request8);
            }
            // Handles the events due before the call's end, as the block loop takes its head.
            const int32_t count = 200 + 100 * round;
            int32_t remaining = count;
            while (!model.empty()) {
                const int32_t ahead = distance(model.front().time, clock);
                if (ahead >= remaining) break;
                if (ahead > 0) {
                    clock += static_cast<uint32_t>(ahead);
                    remaining -= ahead;
                }
                expected.push_back(model.front().id);
                model.erase(model.begin());
            }
            clock += static_cast<uint32_t>(remaining);
            host->process(0, count);
        }
        std::vector<int32_t> handled;
        for (const ProbeModule::Seen& seen : probe->seen) handled.push_back(seen.value);
        EXPECT_EQ(handled, expected);
    }
}

// Up to the reserve's count of waiting events queue without the heap, from the first on.
TEST_F(EventFrameTest, TheReservedNodesQueueWithoutTheHeap) {
    openProbe(threeWords);
    std::vector<HostEvent> events;
    for (int32_t k = 0; k < EventModuleBase::ReservedNodes; ++k) {
        events.push_back({1000 + static_cast<uint32_t>(k % 7), PinStatusChange, 0, k, k % 3});
    }
    EventModuleRecord* record = host->record();
    {
        const test_heap::CountCalls heap;
        for (HostEvent& event : events) {
            record->dispatch(record, static_cast<int32_t>(EventOpcode::QueueEvent), 0, 0, &event,
                             0.0f);
        }
        EXPECT_EQ(heap.calls(), 0);
    }
    host->process(0, 8);
    EXPECT_EQ(probe->seen.size(), events.size());
}

TEST_F(EventFrameTest, SplitsEveryCallAtTheQueuedTimes) {
    struct Case {
        const char* what;
        std::vector<uint32_t> times;  // queued in this order, on pins 0, 1, ...
        int32_t count;
        std::vector<ProbeModule::Stretch> stretches;
        std::vector<uint32_t> handledAt;  // the clock each event was handled at, in order
        uint32_t clock = 1000;
    };
    // The 32-bit clock wraps; times are places on it, 2^31 either way.
    constexpr uint32_t wrapsIn10 = 0xFFFFFFF6;
    const Case cases[] = {
        {"at the clock: before the first sample, no empty stretch",
         {1000},
         10,
         {{0, 10, 1000}},
         {1000}},
        {"at t + count: stays queued", {1010}, 10, {{0, 10, 1000}}, {}},
        {"two at t + 3", {1003, 1003}, 10, {{0, 3, 1000}, {3, 7, 1003}}, {1003, 1003}},
        {"no samples: every event now, then an empty stretch",
         {1000, 1004},
         0,
         {{0, 0, 1000}},
         {1000, 1000}},
        {"before the clock: due at once", {995}, 10, {{0, 10, 1000}}, {1000}},
        {"far before the clock, then one inside",
         {1, 1006},
         10,
         {{0, 6, 1000}, {6, 4, 1006}},
         {1000, 1006}},
        {"a negative count: as no samples", {1000, 1004}, -5, {{0, 0, 1000}}, {1000, 1000}},
        {"just before the wrap, in a call across it",
         {0xFFFFFFFB},
         20,
         {{0, 5, wrapsIn10}, {5, 15, 0xFFFFFFFB}},
         {0xFFFFFFFB},
         wrapsIn10},
        {"just after the wrap, queued before one just before it",
         {3, 0xFFFFFFFB},
         20,
         {{0, 5, wrapsIn10}, {5, 8, 0xFFFFFFFB}, {13, 7, 3}},
         {0xFFFFFFFB, 3},
         wrapsIn10},
        {"at the wrap, and at the end of a call across it: stays queued",
         {0, 10},
         20,
         {{0, 10, wrapsIn10}, {10, 10, 0}},
         {0},
         wrapsIn10},
        {"before a clock just past the wrap: due at once",
         {0xFFFFFFF0, 7},
         4,
         {{0, 2, 5}, {2, 2, 7}},
         {5, 7},
         5},
        {"before the clock, the other side of a call across the wrap",
         {0xFFFFFFF0, 1},
         20,
         {{0, 11, wrapsIn10}, {11, 9, 1}},
         {wrapsIn10, 1},
         wrapsIn10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openProbe(threeWords, c.clock);
        for (size_t i = 0; i < c.times.size(); ++i) queue(c.times[i], static_cast<int32_t>(i));
        host->process(0, c.count);
        EXPECT_EQ(probe->stretches, c.stretches);
        std::vector<uint32_t> handledAt;
        for (const auto& seen : probe->seen) handledAt.push_back(seen.clock);
        EXPECT_EQ(handledAt, c.handledAt);
    }
}

TEST_F(EventFrameTest, ClockAdvancesByEachCallAndAnEventAtItsEndWaitsForTheNext) {
    openProbe(threeWords);
    queue(1010, 0);
    host->process(0, 10);
    EXPECT_TRUE(probe->seen.empty());
    host->process(5, 10);
    EXPECT_EQ(probe->seen, (std::vector<ProbeModule::Seen>{{0, 0, 0, 1010}}));
    EXPECT_EQ(probe->stretches, (std::vector<ProbeModule::Stretch>{{0, 10, 1000}, {5, 10, 1010}}));

    // Request8 takes the clock from the host again.
    host->setClock(5000);
    host->dispatch(EventOpcode::Request8);
    host->process(0, 1);
    EXPECT_EQ(probe->stretches.back(), (ProbeModule::Stretch{0, 1, 5000}));
}

TEST_F(EventFrameTest, ChangedIsSeenByTheModuleAndReadsStaticAfter) {
    openProbe(threeWords);
    queue(1000, 1, Changed, 7);
    queue(1000, 2, Streaming, 8);
    host->process(0, 1);
    EXPECT_EQ(probe->seen,
              (std::vector<ProbeModule::Seen>{{1, Changed, 7, 1000}, {2, Streaming, 8, 1000}}));
    EXPECT_EQ(probe->pin(1)->status(), 0);
    EXPECT_EQ(probe->pin(2)->status(), Streaming);
}

// As in the module frame, a pin the frame does not hold is null and its status reads Static.
TEST_F(EventFrameTest, PinsItDoesNotHoldAreNullAndReadStatic) {
    ProbeModule unopened(nullptr, threeWords);
    EXPECT_EQ(unopened.pin(0), nullptr);
    openProbe(threeWords);
    queue(1000, 2, Streaming);
    host->process(0, 1);
    EXPECT_EQ(probe->pinStatus(2), PinStatus::Streaming);
    for (int32_t absent : {-1, 3, 1 << 20}) {
        EXPECT_EQ(probe->pin(absent), nullptr) << absent;
        EXPECT_EQ(probe->pinStatus(absent), PinStatus::Static) << absent;
    }
}

// An output fed by pins first to last reports the largest of their statuses; a pin the frame
// does not hold counts as Static, and statuses below Static pass through as they are.
TEST_F(EventFrameTest, LargestStatusOfARangeOfPins) {
    struct Case {
        std::vector<int32_t> statuses;  // set on pins 0, 1, ...
        int32_t first, last;
        int32_t largest;
    };
    const Case cases[] = {
        {{-5, -3, -5}, 0, 2, -3},        {{0, Streaming, -3}, 0, 2, Streaming},
        {{Streaming, -3, -5}, 1, 2, -3}, {{-3, -3, -3}, 1, 1, -3},
        {{-3, -3, -3}, 1, 3, 0},  // pin 3 is not the frame's
    };
    for (const Case& c : cases) {
        openProbe(threeWords);
        for (size_t pin = 0; pin < c.statuses.size(); ++pin) {
            queue(1000, static_cast<int32_t>(pin), c.statuses[pin]);
        }
        host->process(0, 1);
        EXPECT_EQ(probe->largestStatus(c.first, c.last), static_cast<PinStatus>(c.largest))
            << c.first << " to " << c.last;
    }
}

// A module that declares its pins once, as the equalizer does.
class DeclaringModule final : public EventModuleBase {
public:
    explicit DeclaringModule(HostCallback callback) : EventModuleBase(callback) {
        declarePins(pinList_);
    }

    float* signal_ = nullptr;
    int32_t word_ = 0;
    float* output_ = nullptr;
    const EventPinDeclaration pinList_[3] = {
        {&signal_, PinDirection::In, EventPinDatatype::Audio, "Signal", "5", "0,10"},
        {&word_, PinDirection::In, EventPinDatatype::Integer32, "Word"},
        {&output_, PinDirection::Out, EventPinDatatype::Audio, "Output", "0"},
    };
};

// The host reads each declaration: the fields the pin has are written, every other field
// keeps what the caller left, and past the last pin nothing is written.
TEST(EventFramePins, DeclaredPinsFillTheHostsRecords) {
    DeclaringModule* module = nullptr;
    EventFrameHost host(
        [&](HostCallback callback) {
            module = new DeclaringModule(callback);
            return module->record();
        },
        HostOptions{});
    const char* const left = "left";
    struct Expected {
        void* variable;
        PinDirection direction;
        EventPinDatatype datatype;
        const char* name;
        const char* defaultValue;
        const char* extra;
    };
    const Expected expected[] = {
        {&module->signal_, PinDirection::In, EventPinDatatype::Audio, "Signal", "5", "0,10"},
        {&module->word_, PinDirection::In, EventPinDatatype::Integer32, "Word", left, left},
        {&module->output_, PinDirection::Out, EventPinDatatype::Audio, "Output", "0", left},
    };
    EventPinProperties before;
    std::memset(&before, 0xA5, sizeof before);
    before.defaultValue = left;
    before.extra = left;
    for (int32_t i = 0; i < 3; ++i) {
        const Expected& e = expected[i];
        EventPinProperties props = before;
        ASSERT_EQ(host.dispatch(EventOpcode::GetPinProperties, i, 0, &props), 1) << i;
        EXPECT_EQ(props.variable, e.variable) << i;
        EXPECT_EQ(props.direction, static_cast<int32_t>(e.direction)) << i;
        EXPECT_EQ(props.datatype, static_cast<int32_t>(e.datatype)) << i;
        EXPECT_STREQ(props.name, e.name) << i;
        EXPECT_STREQ(props.defaultValue, e.defaultValue) << i;
        EXPECT_STREQ(props.extra, e.extra) << i;
        EXPECT_EQ(props.notWritten, before.notWritten) << i;
    }
    for (int32_t past : {3, -1}) {
        EventPinProperties props = before;
        EXPECT_EQ(host.dispatch(EventOpcode::GetPinProperties, past, 0, &props), 0);
        EXPECT_EQ(std::memcmp(&props, &before, sizeof props), 0) << past;
    }

    // Open builds the pins from the same declarations.
    host.open();
    ASSERT_EQ(module->pinCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(module->pin(i)->variable(), expected[i].variable) << i;
        EXPECT_EQ(module->pin(i)->datatype(), static_cast<int32_t>(expected[i].datatype)) << i;
    }
    EXPECT_EQ(module->signal_, host.block(0));
}

TEST_F(EventFrameTest, TheHostKeepsNoValueForItsWordPins) {
    // Code 0 is a 16-bit word here, not a choice as in the other frame.
    using D = EventPinDatatype;
    openProbe({D::Integer16, D::HostHeld, D::Byte, D::Integer32, D::None2});
    ASSERT_EQ(host->pins().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(host->pins()[i].kind, PinKind::Other) << i;
        EXPECT_EQ(probe->variables_[i], ProbeModule::Untouched) << i;
    }
}

TEST_F(EventFrameTest, StoresEachPinChangeByDatatype) {
    using D = EventPinDatatype;
    struct Case {
        D datatype;
        int32_t value;
        int32_t stored;
    };
    const Case cases[] = {
        {D::Byte, 256, 1},
        {D::Byte, 0, 0},
        {D::Integer16, 0x12345, 0x2345},
        {D::Integer16, -1, 0xFFFF},
        {D::Integer32, -123456, -123456},
        {D::HostHeld, 42, ProbeModule::Untouched},
        {D::None2, 42, ProbeModule::Untouched},
        {D::None3, 42, ProbeModule::Untouched},
        {static_cast<D>(9), 42, ProbeModule::Untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int32_t>(c.datatype));
        openProbe({c.datatype});
        // Bytes and 16-bit values land in the low bytes of the word.
        probe->variables_[0] =
            c.datatype == D::Byte || c.datatype == D::Integer16 ? 0 : ProbeModule::Untouched;
        queue(1000, 0, 0, c.value);
        host->process(0, 1);
        int32_t stored = probe->variables_[0];
        if (c.datatype == D::Byte) stored &= 0xFF;
        if (c.datatype == D::Integer16) stored &= 0xFFFF;
        EXPECT_EQ(stored, c.stored);
        const bool handedBack = c.datatype == D::HostHeld;
        ASSERT_EQ(host->calls().size(), handedBack ? 1u : 0u);
        if (handedBack) {
            EXPECT_EQ(host->calls()[0].opcode, wireCode(EventHostOpcode::PinValue));
            EXPECT_EQ(host->calls()[0].index, 0);
            EXPECT_EQ(host->calls()[0].value, 42);
        }
        EXPECT_EQ(probe->seen.size(), 1u);
    }
}

TEST_F(EventFrameTest, DropsAChangeForAPinThatDoesNotExist) {
    openProbe(threeWords);
    for (int32_t pin : {3, -1, 1 << 30}) queue(1000, pin, Changed, 1);
    queue(1000, 0, Changed, 5);
    host->process(0, 4);
    EXPECT_EQ(probe->seen, (std::vector<ProbeModule::Seen>{{0, Changed, 5, 1000}}));
    EXPECT_EQ(probe->stretches, (std::vector<ProbeModule::Stretch>{{0, 4, 1000}}));
}

TEST_F(EventFrameTest, RunsHostEvent2DeferredCallsAndDropsOtherTypes) {
    openProbe(threeWords);
    probe->postCall(1004, static_cast<EventModuleBase::CallOperation>(&ProbeModule::deferred));
    queue(1002, 0, 77, 0, static_cast<int32_t>(EventType::HostEvent2));
    queue(1006, 0, 1, 1, 9);
    host->process(0, 8);
    EXPECT_EQ(probe->seen,
              (std::vector<ProbeModule::Seen>{{-2, 1002, 77, 1002}, {-3, 0, 0, 1004}}));
    EXPECT_EQ(probe->stretches, (std::vector<ProbeModule::Stretch>{
                                    {0, 2, 1000}, {2, 2, 1002}, {4, 2, 1004}, {6, 2, 1006}}));
}

TEST_F(EventFrameTest, HostQueuesStatusesWithTheirTimesAndSendsWhatTheModuleSends) {
    openProbe(threeWords);
    host->sendStatus(0, PinStatus::Streaming);
    host->run(10, {{4, 1, PinStatus::Changed}, {7, 2, PinStatus::Static}});
    EXPECT_EQ(probe->stretches,
              (std::vector<ProbeModule::Stretch>{{0, 4, 1000}, {4, 3, 1004}, {7, 3, 1007}}));
    EXPECT_EQ(probe->seen.size(), 3u);
    EXPECT_EQ(host->clock(), 1010u);

    probe->pin(2)->sendStatus(PinStatus::Streaming, 1234);
    ASSERT_EQ(host->calls().size(), 1u);
    const HostCall& sent = host->calls()[0];
    EXPECT_EQ(sent.opcode, wireCode(EventHostOpcode::SendPinStatus));
    EXPECT_EQ(sent.index, 2);
    EXPECT_EQ(sent.value, Streaming);
    EXPECT_EQ(sent.pointer, 1234);
}

}  // namespace

namespace {

// A module that does nothing itself, so that whatever the heap sees is the frame's.
class QuietModule final : public EventModuleBase {
public:
    explicit QuietModule(HostCallback callback) : EventModuleBase(callback) {
        setProcessFunction(static_cast<ProcessOperation>(&QuietModule::nothing));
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

TEST(EventFrameQueue, ASteadyStreamOfEventsUsesNoHeap) {
    EventFrameHost host([](HostCallback callback) { return (new QuietModule(callback))->record(); },
                        HostOptions{});
    host.open();
    auto round = [&] {
        for (uint32_t k = 0; k < 4; ++k) {
            host.deliver({host.clock() + 3 * k, PinStatusChange, 0, static_cast<int32_t>(k), 0});
        }
        host.process(0, 16);
    };
    round();  // the first events make the nodes that later ones reuse
    const test_heap::CountCalls heap;
    for (int i = 0; i < 100; ++i) round();
    EXPECT_EQ(heap.calls(), 0);
}

}  // namespace

}  // namespace audio_modules
