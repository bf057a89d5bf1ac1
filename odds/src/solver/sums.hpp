// The solver's sums, with what they promise of their rounding. Plain C++.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace velmorin::odds {

inline constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

// Sums with Neumaier's compensation: the error stays a few roundoffs of the
// sum however many terms there are.
class Sum {
 public:
  void add(double x) {
    const double t = total_ + x;
    compensation_ += std::fabs(total_) >= std::fabs(x) ? (total_ - t) + x : (x - t) + total_;
    total_ = t;
  }
  double value() const { return total_ + compensation_; }

 private:
  double total_ = 0.0, compensation_ = 0.0;
};

// A sum of terms none of which is negative, added plainly (one dependent
// addition per term, so that the work around it is not held up); the
// computed sum of n such terms is within (n - 1) roundoffs of the exact one,
// so `bound` adds 2n roundoffs to it.
class PositiveSum {
 public:
  void add(double x) {
    total_ += x;
    ++terms_;
  }
  double bound() const { return total_ * (1.0 + 2.0 * kUnitRoundoff * static_cast<double>(terms_)); }

 private:
  double total_ = 0.0;
  std::size_t terms_ = 0;
};

}  // namespace velmorin::odds
