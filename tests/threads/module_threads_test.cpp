// A host's user-interface thread creates and deletes instances while its audio thread plays
// others: instances of one library on several threads at once must not disturb one another.
// Each thread plays instance after instance with the same inputs; every one of them must give
// the output of an instance played alone. The ThreadSanitizer build reports any race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CreateInstance.h"
#include "ProjectModule.h"
#include "RiffBuilder.h"

namespace audio_modules {

namespace {

constexpr int32_t BlockSize = 64;
constexpr int32_t Blocks = 8;
constexpr int Threads = 4;
constexpr int InstancesPerThread = 1000;

// The file a module with a file pin plays: a stereo saw longer than an instance plays.
std::string waveFixture() {
    std::vector<int16_t> samples;
    for (int32_t k = 0; k < 2 * BlockSize * Blocks * 4; ++k) {
        samples.push_back(static_cast<int16_t>((k * 97) % 20000 - 10000));
    }
    const std::string path = temporaryPath("threads.wav");
    RiffBuilder builder;
    builder.fmt(WaveFormat{}).data16(samples);
    return builder.write(path) ? path : std::string();
}

// Opens an instance, streams every audio input (the player's gate held high, a file loaded),
// plays it with each input a ramp from its default, and closes it. Answers the first output's
// samples, or nothing when the instance could not be made.
std::vector<float> playOne(const ModuleLibrary& library, const std::string& wavePath) {
    HostOptions options;
    options.blockSize = BlockSize;
    auto instance = createInstance(library, options);
    if (instance == nullptr) return {};
    instance->open();
    std::vector<int32_t> ramps;
    int32_t output = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(instance->pins().size()); ++i) {
        const HostPin& pin = instance->pin(i);
        if (pin.kind == PinKind::Text) {
            instance->setText(i, wavePath);
            instance->sendStatus(i, PinStatus::Changed);
        } else if (pin.kind != PinKind::Audio) {
            continue;
        } else if (pin.direction == PinDirection::Out) {
            if (output < 0) output = i;
        } else if (pin.name == "Gate") {
            instance->fill(i, 1.0f);
            instance->sendStatus(i, PinStatus::Streaming);
        } else {
            ramps.push_back(i);
            instance->sendStatus(i, PinStatus::Streaming);
        }
    }
    std::vector<float> played;
    for (int32_t block = 0; block < Blocks; ++block) {
        for (int32_t pin : ramps) {
            float* samples = instance->block(pin);
            const float base = samples[0];
            for (int32_t j = 0; j < BlockSize; ++j)
                samples[j] = base + 1e-4f * static_cast<float>(j);
        }
        instance->run(BlockSize);
        if (output >= 0) {
            const float* samples = instance->block(output);
            played.insert(played.end(), samples, samples + BlockSize);
        }
    }
    if (instance->close() != 1) return {};
    return played;
}

class ModuleThreadsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleThreadsTest, InstancesOnManyThreadsPlayAsAlone) {
    const auto library = openProjectModule(GetParam());
    const std::string wavePath = waveFixture();
    ASSERT_FALSE(wavePath.empty());
    const std::vector<float> alone = playOne(*library, wavePath);
    ASSERT_EQ(alone.size(), static_cast<size_t>(BlockSize * Blocks));

    std::vector<int> differing(Threads, 0);
    std::atomic<int> waiting{Threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // All start together, so that their instances overlap from the first one on.
            for (--waiting; waiting > 0;) std::this_thread::yield();
            for (int n = 0; n < InstancesPerThread; ++n) {
                if (playOne(*library, wavePath) != alone) ++differing[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differing, std::vector<int>(Threads, 0));
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleThreadsTest,
                         ::testing::Values("wave_player", "soft_distortion", "band_equalizer"));

}  // namespace

}  // namespace audio_modules
