// The drawing rules' extended intermediates, for tests that write the rules
// out plainly: long double where it is the x87's 80-bit format; where long
// double is wider (binary128 in WebAssembly) the exact emulation of that
// format, with the rules' correctly rounded sine and cosine.
#pragma once

#include <cfloat>
#include <cmath>

#if LDBL_MANT_DIG == 113
#include "sprite/extended_soft.h"
#endif

namespace test {

#if LDBL_MANT_DIG == 113
using X87 = spritedemo::soft::Extended<long double>;
inline double rule_cos(double x) { return spritedemo::soft::cos<long double>(x); }
inline double rule_sin(double x) { return spritedemo::soft::sin<long double>(x); }
#else
using X87 = long double;
inline double rule_cos(double x) { return std::cos(x); }
inline double rule_sin(double x) { return std::sin(x); }
#endif

}  // namespace test
