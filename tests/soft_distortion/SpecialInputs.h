#pragma once

#include <limits>

namespace audio_modules {

// Inputs the curve must meet without harm, mixed into the random signals of the tests: zeros
// of both signs, a subnormal, huge values, infinity and NaN.
inline const float SpecialInputs[] = {0.0f,
                                      -0.0f,
                                      1e-40f,
                                      1e30f,
                                      -1e30f,
                                      std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};

}  // namespace audio_modules
