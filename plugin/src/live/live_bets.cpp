// Bet placement: the four bet groups of one spin, laid with the host's chip
// selection and field clicks. The host splits each group's stake into chips;
// every chip is selected once and the group's field clicked once per chip.
#include "live/live_session.hpp"

namespace velmorin::live {
namespace {

// One click on a field, followed by the pause every field click gets.
template <class... Args>
void click_field(const LiveSession& s, PyObject* fn, Args... args) {
  tavrinox(s, fn, args...);
  sleep(s, s.click_pause.get());
}

// `for _ in range(count): click()`; range refuses a count that is no integer.
template <class Click>
void repeat(PyObject* count, Click click) {
  Ref counter = ops::call(builtin::range, count);
  for_each_item(counter.get(), [&](PyObject*) { click(); });
}

// The colour being played, tested anew for every click; a colour that is
// neither "Red" nor "Black" gets no click.
void click_colour(const LiveSession& s) {
  if (ops::eq(s.color.get(), str::Red)) {
    click_field(s, str::click_on_red, s.casino.get(), s.table.get());
  } else if (ops::eq(s.color.get(), str::Black)) {
    click_field(s, str::click_on_black, s.casino.get(), s.table.get());
  }
}

void click_dozen(const LiveSession& s) { click_field(s, str::click_on_twelve, s.casino.get(), s.table.get(), num::int_(2)); }

// The third column when playing Red, the second when playing Black.
void click_column(const LiveSession& s) {
  if (ops::eq(s.color.get(), str::Red)) {
    click_field(s, str::click_on_column, s.casino.get(), s.table.get(), num::int_(3));
  } else if (ops::eq(s.color.get(), str::Black)) {
    click_field(s, str::click_on_column, s.casino.get(), s.table.get(), num::int_(2));
  }
}

void click_double_street(const LiveSession& s, int street) {
  click_field(s, str::click_on_six, s.casino.get(), s.table.get(), num::int_(street));
}

// Lays one group: `stake_units` in money, split by the host into a mapping
// chip -> count (kept in `combination`), taken in the mapping's own order.
// `clicks(count)` clicks the group's field for one chip.
template <class Clicks>
void lay_group(LiveSession& s, Ref& combination, PyObject* stake_units, Clicks clicks) {
  Ref stake = in_money(s, stake_units);
  combination = tavrinox(s, str::find_best_combination, s.casino.get(), s.table.get(), s.currency.get(), stake.get(),
                         s.version.get());
  Ref entries = ops::call_method(combination.get(), str::items);
  for_each_item(entries.get(), [&](PyObject* entry) {
    auto [chip, count] = ops::unpack2(entry);
    tavrinox(s, str::click_at_base_unit, s.casino.get(), s.table.get(), s.currency.get(), chip.get(), s.balance.get(),
             s.initial_balance.get(), s.version.get());
    clicks(count.get());
  });
}

}  // namespace

void place_spin_bets(LiveSession& s) {
  Ref colour = call_model(s, str::bet_amount_on_color, s.step.get(), s.mode.get());
  lay_group(s, s.colour_chips, colour.get(), [&](PyObject* count) { repeat(count, [&] { click_colour(s); }); });

  Ref dozen = call_model(s, str::bet_amount_on_dozen, s.step.get());
  lay_group(s, s.dozen_chips, dozen.get(), [&](PyObject* count) { repeat(count, [&] { click_dozen(s); }); });

  Ref column = call_model(s, str::bet_amount_on_column, s.step.get());
  lay_group(s, s.column_chips, column.get(), [&](PyObject* count) { repeat(count, [&] { click_column(s); }); });

  // Both double streets take the same chips and counts, 7-12 before 25-30.
  Ref streets = call_model(s, str::bet_amount_on_double_street, s.step.get());
  lay_group(s, s.street_chips, streets.get(), [&](PyObject* count) {
    repeat(count, [&] { click_double_street(s, 3); });
    repeat(count, [&] { click_double_street(s, 9); });
  });
}

}  // namespace velmorin::live
