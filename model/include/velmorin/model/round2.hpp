// round(x, 2) of the runtime, for a double, without the runtime.
//
// The runtime rounds a float to two decimals by converting it to a decimal
// string correctly rounded at the second decimal (half-even on the exact
// binary value) and parsing that string back to the nearest double; a nan or
// an infinity is returned as it is, and a result of zero keeps the sign of x.
// round2 gives the same double, bit for bit:
//
//  * For 0.001 <= |x| < 2^40, X = 100 * x is taken as y + err, y the rounded
//    product and err its exact error. The integer nearest to X is the one
//    nearest to y, except when y is itself halfway between two integers: then
//    the sign of err says on which side X lies, and only err == 0 is a true
//    tie, which goes to the even integer. Every value involved stays far below
//    2^52, so n is exact and n / 100.0, the correctly rounded quotient of two
//    exact values, is the double nearest to the decimal n / 100.
//  * Smaller magnitudes round to a zero of x's sign; from 2^52 up every double
//    is an integer and stays as it is.
//  * Between 2^40 and 2^52 the decimal route itself is taken: to_chars at
//    fixed precision 2 (exact, half-even) and from_chars (nearest double).
//
// tests/test_round2.py compares this with the runtime over millions of values.
#pragma once

#include <charconv>
#include <cmath>

namespace velmorin::model {

namespace round2_detail {

inline constexpr double kTwo40 = 1099511627776.0;     // 2^40
inline constexpr double kTwo52 = 4503599627370496.0;  // 2^52

// The exact error of y = fl(x * 100), without relying on a hardware fma:
// split x into hi + lo with 26 significant bits each, so that hi * 100 and
// lo * 100 are exact; hi * 100 - y is exact (the two are within a factor of
// two), and adding lo * 100 gives the error, which is itself a double.
inline double product_error(double x, double y) {
  const double split = 134217729.0 * x;  // 2^27 + 1
  const double hi = split - (split - x);
  const double lo = x - hi;
  return (hi * 100.0 - y) + lo * 100.0;
}

// The integer nearest to y, ties to even, for |y| < 2^51: adding 1.5 * 2^52
// leaves a sum whose last bit is worth 1, so the addition itself rounds y
// to an integer in the default rounding mode, and taking the constant off
// again is exact. (The module is built without value-changing float
// optimisations, which would fold this away.)
inline double nearest_integer(double y) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return (y + kShift) - kShift;
}

inline double by_decimal_text(double x) {
  char text[64];  // |x| < 2^52: at most 16 digits, a sign, a point, 2 decimals
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
  double out = x;
  if (written.ec == std::errc{}) std::from_chars(text, written.ptr, out);
  return out;
}

}  // namespace round2_detail

inline double round2(double x) {
  if (!std::isfinite(x)) return x;
  const double magnitude = std::fabs(x);
  if (magnitude < 0.001) return std::copysign(0.0, x);
  if (magnitude >= round2_detail::kTwo52) return x;
  if (magnitude >= round2_detail::kTwo40) return round2_detail::by_decimal_text(x);
  const double y = x * 100.0;
  const double err = round2_detail::product_error(x, y);
  double n = round2_detail::nearest_integer(y);
  if (std::fabs(y - n) == 0.5) {  // y halfway: X lies on the side err points to
    if (err > 0.0) n = y + 0.5;
    else if (err < 0.0) n = y - 0.5;
  }
  if (n == 0.0) return std::copysign(0.0, x);
  return n / 100.0;
}

}  // namespace velmorin::model
