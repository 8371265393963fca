// The dither's noise as drawn in lanes against the one xorshift32 sequence it stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DitherNoise.h"
#include "DitherSequence.h"

namespace audio_modules {

namespace {

void expectTheSequence(DitherNoise::Loop loop) {
    constexpr size_t Count = 100003;  // a dozen refills and a part
    const std::vector<float> expected = ditherSequence(Count);
    DitherNoise noise(loop);
    const std::vector<float> zeros(Count, 0.0f);
    std::vector<float> drawn(Count);
    // In pieces of changing sizes, across the refills.
    for (size_t done = 0, piece = 1; done < Count; done += piece, piece = piece * 3 % 9001 + 1) {
        if (done + piece > Count) piece = Count - done;
        noise.addClipped(zeros.data() + done, drawn.data() + done, static_cast<int64_t>(piece));
    }
    for (size_t i = 0; i < Count; ++i) ASSERT_EQ(drawn[i], expected[i]) << "value " << i;
}

TEST(DitherNoise, Sse2LoopDrawsTheOneSequence) { expectTheSequence(DitherNoise::Loop::Sse2); }

TEST(DitherNoise, Avx2LoopDrawsTheOneSequence) {
    if (!cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    expectTheSequence(DitherNoise::Loop::Avx2);
}

}  // namespace

}  // namespace audio_modules
