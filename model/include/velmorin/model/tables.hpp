// The model library (model/, target velmorin_model) is the betting model in
// plain C++: its headers include only one another and the standard library
// (no Python.h), so that every native user (the plug-in's native paths, the
// odds solver) takes the rules from one place. The plug-in's published
// betting functions are its generic counterpart, on the runtime's objects.
//
// The betting model's fixed tables, in plain C++ (no Python.h): the classes of
// a single-zero wheel and the returns of the five bets per step. The generic
// functions take the order of their equality tests from these tables, and the
// native paths use them directly.
#pragma once

#include <array>

namespace velmorin::model {

// Red numbers, in the order the colour test tries them; the Black numbers are
// every other number of 1 to 36, tried in increasing order.
inline constexpr std::array<int, 18> kRed = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
inline constexpr std::array<int, 18> kBlack = {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};
// The double streets 7 to 12 and 25 to 30, in the order of the return test.
inline constexpr std::array<int, 12> kDoubleStreets = {7, 8, 9, 10, 11, 12, 25, 26, 27, 28, 29, 30};

enum class Colour { none, red, black };

constexpr bool contains(const auto& table, int n) {
  for (int v : table) {
    if (v == n) return true;
  }
  return false;
}

constexpr Colour colour_of(int n) {
  if (contains(kRed, n)) return Colour::red;
  if (contains(kBlack, n)) return Colour::black;
  return Colour::none;
}
// 1, 2 or 3 for the first, second or third dozen (column); 0 for no class.
constexpr int dozen_of(int n) { return (n >= 1 && n <= 36) ? (n - 1) / 12 + 1 : 0; }
constexpr int column_of(int n) { return (n >= 1 && n <= 36) ? (n - 1) % 3 + 1 : 0; }

// Stakes per step, in base units.
constexpr int colour_stake(bool conservative) { return conservative ? 7 : 8; }
inline constexpr int kDozenStake = 2;
inline constexpr int kColumnStake = 3;
inline constexpr int kDoubleStreetStake = 1;  // on each of the two
constexpr int spin_stake(bool conservative) {
  return colour_stake(conservative) + kDozenStake + kColumnStake + 2 * kDoubleStreetStake;
}

// Gross return of one spin per step, in base units, stakes of winning bets
// included: colour 2x, second dozen 3x, column 3x, double streets 6x.
constexpr int gross_return(int n, Colour playing, bool conservative) {
  int units = 0;
  const Colour c = colour_of(n);
  if (c != Colour::none && c == playing) units += 2 * colour_stake(conservative);
  if (dozen_of(n) == 2) units += 3 * kDozenStake;
  const int column = column_of(n);
  if ((column == 2 && playing == Colour::black) || (column == 3 && playing == Colour::red)) units += 3 * kColumnStake;
  if (contains(kDoubleStreets, n)) units += 6 * kDoubleStreetStake;
  return units;
}

static_assert(spin_stake(true) == 14 && spin_stake(false) == 15);
static_assert(gross_return(9, Colour::red, true) == 29 && gross_return(9, Colour::red, false) == 31);
static_assert(gross_return(15, Colour::red, true) == 15 && gross_return(0, Colour::black, false) == 0);
static_assert(gross_return(8, Colour::black, false) == 31 && gross_return(6, Colour::red, true) == 9);

}  // namespace velmorin::model
