#pragma once

namespace audio_modules {

// The double-precision library's pow, sinh, sin and cos of a widened single value, rounded back
// to single precision, bit for bit, but mostly without the library: a result computed in
// extended precision (pow, sinh beyond 1) or double precision (sinh up to 1, sin, cos), accurate
// to about 2^-56 or 2^-51, rounds to the same single value as the library's (itself within a few
// double units of the exact value) unless both lie close to a rounding boundary, and there the
// library's function is called. So the result is the library's everywhere, whichever library the
// build links.
namespace rounded {

float powerOf10(float exponent);  // float(pow(10.0, double(exponent)))
float powerOf2(float exponent);   // float(pow(2.0, double(exponent)))
float sinh(float x);              // float(std::sinh(double(x)))
// float(std::sin(double(x))) and float(std::cos(double(x))), from one computation in double
// precision (the x87 would take one fsincos).
void sineAndCosine(float x, float& sine, float& cosine);

}  // namespace rounded

}  // namespace audio_modules
