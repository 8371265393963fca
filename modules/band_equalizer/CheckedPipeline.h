#pragma once

#include <array>
#include <cstdint>

#include "BiquadSection.h"

namespace audio_modules {

// The five sections' pipeline in double precision, vectorised across the sections, with each
// output checked against the rounding boundaries of single precision: an output that the check
// cannot prove equal to BiquadSection::output's is taken from it. The same bits as the x87
// pipeline, for any input and history.
//
// Runs belong under fp::NearestEnvironment; the histories carry on.
// extended, when given, receives the number of section outputs taken from BiquadSection::output.
namespace checked {

// Whether the processor has the instructions of each loop (and the system saves their
// registers).
bool hasAvx2Loop();
bool hasAvx512Loop();

void runAvx2(std::array<BiquadSection, 5>& sections, const float* in, float* out, int32_t count,
             int64_t* extended);
void runAvx512(std::array<BiquadSection, 5>& sections, const float* in, float* out, int32_t count,
               int64_t* extended);

}  // namespace checked

}  // namespace audio_modules
