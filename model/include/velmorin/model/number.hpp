// A money amount or count of the simulated session as the runtime holds it:
// an int or a float, with the runtime's arithmetic on the two, in plain C++.
//
// Why this is exact:
//  * Ints are kept within +-2^53. Every such int converts to a double
//    without rounding, so an int mixed with a float gives the double the
//    runtime computes (it converts the int, then does one IEEE operation),
//    and comparing the converted int with a float is the runtime's exact
//    int-float comparison. An int result outside that range is refused
//    (`ok` turns false) and the caller hands the session to the generic path.
//  * int op int stays an int, exactly as the runtime's; float results are
//    single IEEE operations (the module is built without fused contractions).
//  * Rounding to two decimals is the runtime's round(x, 2): an int comes back
//    unchanged, a float goes through round2.
#pragma once

#include "round2.hpp"

#include <cstdint>

#if defined(_MSC_VER)
#define VELMORIN_OUT_OF_LINE __declspec(noinline)
#else
#define VELMORIN_OUT_OF_LINE __attribute__((noinline))
#endif

namespace velmorin::model {

inline constexpr std::int64_t kExactIntLimit = std::int64_t{1} << 53;

struct Num {
  bool is_int = true;
  union {
    std::int64_t i = 0;  // when is_int
    double d;            // otherwise
  };

  static Num of_int(std::int64_t v) {
    Num n;
    n.i = v;
    return n;
  }
  static Num of_float(double v) {
    Num n;
    n.is_int = false;
    n.d = v;
    return n;
  }
  double as_double() const { return is_int ? static_cast<double>(i) : d; }
};

inline bool exact_int(std::int64_t v) { return v >= -kExactIntLimit && v <= kExactIntLimit; }

// Results of int operations that leave the exact range clear `ok`. Operands
// are within the range, so a sum or difference cannot overflow 64 bits, and a
// product is tested against the range before it is formed.
class Arith {
 public:
  bool ok = true;

  Num add(Num a, Num b) {
    if (a.is_int && b.is_int) return checked(a.i + b.i);
    return Num::of_float(a.as_double() + b.as_double());
  }
  Num sub(Num a, Num b) {
    if (a.is_int && b.is_int) return checked(a.i - b.i);
    return Num::of_float(a.as_double() - b.as_double());
  }
  Num mul(Num a, Num b) {
    if (a.is_int && b.is_int) {
      // Steps and the model's factors are small: below 2^26 each, the
      // product is below 2^52 and needs no division to be checked.
      constexpr std::int64_t kSmall = std::int64_t{1} << 26;
      if (a.i > -kSmall && a.i < kSmall && b.i > -kSmall && b.i < kSmall) return Num::of_int(a.i * b.i);
      const std::int64_t abs_a = a.i < 0 ? -a.i : a.i;
      const std::int64_t abs_b = b.i < 0 ? -b.i : b.i;
      if (abs_a != 0 && abs_b > kExactIntLimit / abs_a) return refused();
      return Num::of_int(a.i * b.i);
    }
    return Num::of_float(a.as_double() * b.as_double());
  }

 private:
  Num checked(std::int64_t v) { return exact_int(v) ? Num::of_int(v) : refused(); }
  Num refused() {
    ok = false;
    return Num::of_int(0);
  }
};

// Comparisons: exact for ints within the range (see above); a nan compares
// false, as in the runtime.
inline bool ge(Num a, Num b) { return (a.is_int && b.is_int) ? a.i >= b.i : a.as_double() >= b.as_double(); }
inline bool lt(Num a, Num b) { return (a.is_int && b.is_int) ? a.i < b.i : a.as_double() < b.as_double(); }
inline bool eq(Num a, Num b) { return (a.is_int && b.is_int) ? a.i == b.i : a.as_double() == b.as_double(); }

// Out of line: one copy of round2 serves the whole loop, which keeps the
// loop's code small enough to stay in cache between calls of the wheel.
VELMORIN_OUT_OF_LINE inline double round2_out_of_line(double x) { return round2(x); }
inline Num round_money(Num a) { return a.is_int ? a : Num::of_float(round2_out_of_line(a.d)); }

}  // namespace velmorin::model
