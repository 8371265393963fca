#include "EqualizerCascade.h"

#include <algorithm>
#include <type_traits>

#include "CheckedPipeline.h"

namespace audio_modules {

namespace {

// Replaces outputs smaller than about 5e-26, denormals included, by zero.
constexpr float FlushOffset = 1e-18f;

float flush(float y) { return (y + FlushOffset) - FlushOffset; }

}  // namespace

EqualizerCascade::Loop EqualizerCascade::fastestLoop() {
    if (checked::hasAvx512Loop()) return Loop::Avx512;
    if (checked::hasAvx2Loop()) return Loop::Avx2;
    return Loop::Extended;
}

void EqualizerCascade::run(const float* in, float* out, int32_t count, Loop loop,
                           int64_t* extended) {
    // A short stretch would spend most of its steps filling and draining the pipeline.
    if (count <= PlainLimit) {
        runPlain(in, out, count);
        return;
    }
    // In pieces whose pipeline steps (up to count + 8) cannot overflow; every sample still
    // takes the same operations.
    constexpr int32_t maxPiece = 1 << 24;
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, maxPiece);
        if (loop == Loop::Avx512) {
            checked::runAvx512(sections_, in + done, out + done, piece, extended);
        } else if (loop == Loop::Avx2) {
            checked::runAvx2(sections_, in + done, out + done, piece, extended);
        } else {
            runPiece(in + done, out + done, piece);
        }
        done += piece;
    }
}

// Sample after sample through the five sections: the operations of the pipeline, in another
// order of independent work.
void EqualizerCascade::runPlain(const float* in, float* out, int32_t count) {
    for (int32_t t = 0; t < count; ++t) {
        float x = in[t];
        for (BiquadSection& section : sections_) x = section.step(x);
        out[t] = flush(x);
    }
}

void EqualizerCascade::clearIfNotFinite() {
    for (BiquadSection& section : sections_) section.clearIfNotFinite();
}

// A software pipeline: in step i section k works on sample i − k, so the five recursions of a
// step do not wait for each other. Only the order of independent work changes.
// Flattened, as every build type must run the same fast loop: -O2 leaves its steps calls.
__attribute__((flatten)) void EqualizerCascade::runPiece(const float* in, float* out,
                                                         int32_t count) {
    constexpr int32_t last = SectionCount - 1;
    std::array<float, SectionCount> waiting{};  // waiting[k]: section k's next input, k > 0

    // The steps where the pipeline fills or drains: only some sections have a sample.
    auto partialStep = [&](int32_t i) {
        for (int32_t k = last; k >= 0; --k) {
            const int32_t t = i - k;
            if (t < 0 || t >= count) continue;
            const float y = sections_[k].step(k == 0 ? in[t] : waiting[k]);
            if (k == last) {
                out[t] = flush(y);
            } else {
                waiting[k + 1] = y;
            }
        }
    };

    // The full steps, two at a time: each history value stays in its slot and the two slots
    // of a pair swap roles from step to step, so no value is copied along. In phase p,
    // slot p holds the older value and receives the new one. Coefficients and slots stay in
    // the object, where the compiler loads each single value afresh as an operand: local
    // copies would be widened once and spilled, and wide loads and stores cost more.
    auto phase = [&](auto p, int32_t i) {
        constexpr int32_t o = decltype(p)::value, r = 1 - o;  // older, more recent
        auto section = [&](int32_t k, float x) {
            Slots& s = slots_[k];
            const float y =
                BiquadSection::output(sections_[k].normalised(), x, s.x[r], s.x[o], s.y[r], s.y[o]);
            s.x[o] = x;
            s.y[o] = y;
            return y;
        };
        out[i - last] = flush(section(4, waiting[4]));
        waiting[4] = section(3, waiting[3]);
        waiting[3] = section(2, waiting[2]);
        waiting[2] = section(1, waiting[1]);
        waiting[1] = section(0, in[i]);
    };

    int32_t i = 0;
    for (; i < std::min(count, last); ++i) partialStep(i);
    if (i < count) {
        for (int32_t k = 0; k < SectionCount; ++k) {
            const BiquadSection::History& h = sections_[k].history();
            slots_[k] = {{h.x2, h.x1}, {h.y2, h.y1}};
        }
        const std::integral_constant<int32_t, 0> first;
        const std::integral_constant<int32_t, 1> second;
        for (; i + 1 < count; i += 2) {
            phase(first, i);
            phase(second, i + 1);
        }
        // After an even number of steps slot 1 holds the most recent values.
        int32_t recent = 1;
        if (i < count) {
            phase(first, i++);
            recent = 0;
        }
        for (int32_t k = 0; k < SectionCount; ++k) {
            const Slots& s = slots_[k];
            sections_[k].history() = {s.x[recent], s.x[1 - recent], s.y[recent], s.y[1 - recent]};
        }
    }
    for (; i < count + last; ++i) partialStep(i);
}

}  // namespace audio_modules
