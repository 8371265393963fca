#pragma once

namespace audio_modules {

// The double-precision library's pow and sinh of a widened single value, rounded back to single
// precision, bit for bit, but mostly without the library: a result computed in extended
// precision, accurate to about 2^-56, rounds to the same single value as the library's (itself
// within a few double units of the exact value) unless both lie close to a rounding boundary,
// and there the library's function is called. So the result is the library's everywhere,
// whichever library the build links.
namespace rounded {

float powerOf10(float exponent);  // float(pow(10.0, double(exponent)))
float powerOf2(float exponent);   // float(pow(2.0, double(exponent)))
float sinh(float x);              // float(std::sinh(double(x)))

}  // namespace rounded

}  // namespace audio_modules
