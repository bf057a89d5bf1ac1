// The spin loop of a live run: wait for the table to open, lay the bets, book
// the stake, wait for the close and the result, book the return, move the
// step and the colour.
#include "live/live_session.hpp"
#include "betting/exact_num.hpp"
#include "velmorin/model/rules.hpp"

namespace velmorin::live {
namespace {

// The money tests of the loop, on the runtime's objects: the balance covers
// the next stake within the loss limit, then the goal is not reached. The
// reference of model_plays_on.
bool money_plays_on(const LiveSession& s) {
  Ref loss_floor = ops::sub(s.initial_balance.get(), s.max_loss.get());
  Ref needed = ops::add(loss_floor.get(), s.bet_amount.get());
  if (!ops::ge(s.balance.get(), needed.get())) return false;
  Ref target = ops::add(s.initial_balance.get(), s.goal.get());
  return ops::lt(s.balance.get(), target.get());
}

// The same tests by the model's rule, where all five amounts are exact ints
// in the exact range or exact floats: on those the runtime's operations are
// the model's, and they run no code of anyone's. 1 or 0, or -1 where the
// runtime's objects must answer (another type, an int result out of range).
int model_plays_on(const LiveSession& s) {
  model::Num balance, initial, max_loss, bet, goal;
  if (!sim::to_num(s.balance.get(), balance) || !sim::to_num(s.initial_balance.get(), initial) ||
      !sim::to_num(s.max_loss.get(), max_loss) || !sim::to_num(s.bet_amount.get(), bet) ||
      !sim::to_num(s.goal.get(), goal)) {
    return -1;
  }
  model::Arith a;
  const bool on = model::plays_on(a, balance, a.sub(initial, max_loss), bet, a.add(initial, goal));
  return a.ok ? static_cast<int>(on) : -1;
}

// The loop test, in order, stopping at the first that fails: the balance
// covers the next stake within the loss limit; the goal is not reached; the
// colour stake of the step is within the table's maximum.
bool may_play_on(const LiveSession& s) {
  const int by_model = model_plays_on(s);
  if (by_model == 0 || (by_model < 0 && !money_plays_on(s))) return false;
  Ref colour_units = call_model(s, str::bet_amount_on_color, s.step.get(), s.mode.get());
  Ref colour_stake = in_money(s, colour_units.get());
  return ops::le(colour_stake.get(), s.colour_limit.get());
}

bool table_says(const LiveSession& s, PyObject* question) {
  Ref answer = tavrinox(s, question, s.casino.get(), s.table.get());
  return ops::truth(answer.get());
}

// Tavrinox.click_at(screen_width / 2, screen_height / 2)
void click_centre(const LiveSession& s) {
  Ref click_at = module_attr(s, str::Tavrinox, str::click_at);
  Ref x = ops::true_div(s.screen_width.get(), num::int_(2));
  Ref y = ops::true_div(s.screen_height.get(), num::int_(2));
  ops::call(click_at.get(), x.get(), y.get());
}

// Betting is open: record the point (spins settled so far, balance before
// this stake), focus the table with two centre clicks, lay the bets.
void lay_bets(LiveSession& s) {
  Ref settled = ops::sub(s.spin.get(), num::int_(1));
  append(s.spins.get(), settled.get());
  append(s.balances.get(), s.balance.get());
  if (graph_wanted(s)) show_on_graph(s, s.spins.get(), s.balances.get(), s.bet_amount.get());  // the lists themselves
  click_centre(s);
  sleep(s, s.click_pause.get());
  click_centre(s);
  place_spin_bets(s);
}

// bet_amount for the current step, in money.
void price_step(LiveSession& s) {
  Ref units = call_model(s, str::bet_amount_per_step, s.step.get(), s.mode.get());
  s.bet_amount = in_money(s, units.get());
}

// The stake is booked whether or not any bet was laid.
void book_stake(LiveSession& s) {
  price_step(s);
  Ref stake = round_by_builtin(s.bet_amount.get());
  Ref after = ops::sub(s.balance.get(), stake.get());
  s.balance = round_by_builtin(after.get());
}

// A new high (equality included) resets the progression; otherwise the
// progression rule moves the step.
void move_step(LiveSession& s) {
  if (ops::ge(s.balance.get(), s.high.get())) {
    s.high = s.balance;
    s.step = Ref::newref(num::int_(1));
    s.partial_losses_step1 = Ref::newref(num::int_(0));
    return;
  }
  Ref moved = call_model(s, str::calculate_step, s.partial_losses_step1.get(), s.result.get(), s.step.get(),
                         s.color.get(), s.mode.get());
  auto [step, partial] = ops::unpack2(moved.get());
  s.step = std::move(step);
  s.partial_losses_step1 = std::move(partial);
}

// A spin off the colour counts towards the swap; one on it restarts the count.
void track_colour(LiveSession& s) {
  Ref landed = call_model(s, str::get_color, s.result.get());
  if (!ops::ne(landed.get(), s.color.get())) {
    s.cons_losses = Ref::newref(num::int_(0));
    return;
  }
  s.cons_losses = ops::add(s.cons_losses.get(), num::int_(1));
  Ref switched = call_model(s, str::switch_color, s.color.get(), s.cons_losses.get(), s.switch_cons_losses.get());
  auto [losses, color] = ops::unpack2(switched.get());
  s.cons_losses = std::move(losses);
  s.color = std::move(color);
}

// The return, the step and the colour all use the step and colour the spin
// was played with; the new-high test sees the balance after the return.
void settle(LiveSession& s) {
  s.spin = ops::add(s.spin.get(), num::int_(1));
  s.result = tavrinox(s, str::result_check, s.casino.get(), s.table.get(), num::int_(1));
  Ref gross = call_model(s, str::profit_brut_on_step, s.result.get(), s.step.get(), s.color.get(), s.mode.get());
  Ref won = in_money(s, gross.get());
  s.balance = ops::add(s.balance.get(), won.get());
  move_step(s);
  track_colour(s);
  price_step(s);
}

}  // namespace

void play_spins(LiveSession& s) {
  while (may_play_on(s)) {
    check_signals();
    if (table_says(s, str::can_I_bet)) lay_bets(s);
    book_stake(s);
    if (!table_says(s, str::bet_time_closed)) continue;
    if (!table_says(s, str::can_I_bet)) continue;
    settle(s);
  }
}

}  // namespace velmorin::live
