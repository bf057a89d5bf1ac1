// The end of a live run: the final point, the outcome, the duration and date,
// the stored history and session row, the report e-mail and the graph's run.
#include "live/live_session.hpp"

#ifndef VELMORIN_REPORT_SENDER_ADDRESS_DEFAULT
#error "the build sets VELMORIN_REPORT_SENDER_ADDRESS_DEFAULT (CMake cache variable VELMORIN_REPORT_SENDER_ADDRESS)"
#endif

namespace velmorin::live {
namespace {

// The first of these that holds: "Won", "Lost", "Tied", "Table Limit".
PyObject* outcome(const LiveSession& s) {
  Ref target = ops::add(s.initial_balance.get(), s.goal.get());
  if (ops::ge(s.balance.get(), target.get())) return str::Won;
  Ref loss_floor = ops::sub(s.initial_balance.get(), s.max_loss.get());
  Ref stake = round_by_builtin(s.bet_amount.get());
  Ref limit = ops::add(loss_floor.get(), stake.get());
  if (ops::lt(s.balance.get(), limit.get()) && ops::ne(s.balance.get(), s.initial_balance.get())) return str::Lost;
  if (ops::eq(s.balance.get(), s.initial_balance.get())) return str::Tied;
  return str::Table_Limit;
}

// Tavrinox.format_time(int(end - start)): whole seconds, truncated.
void measure_duration(LiveSession& s) {
  s.end = call_host(s, str::time, str::time);
  Ref elapsed = ops::sub(s.end.get(), s.start.get());
  Ref seconds = require(PyNumber_Long(elapsed.get()));
  s.total_time = tavrinox(s, str::format_time, seconds.get());
}

// Today's local date as dd/mm/yyyy.
void stamp_date(LiveSession& s) {
  s.current_date = call_host(s, str::datetime, str::now);
  s.formatted_date = ops::call_method(s.current_date.get(), str::strftime, str::date_format);
}

// [date, casino, "Velmorin", base_unit, initial_balance, goal, balance,
//  outcome, duration]
void save_session_row(const LiveSession& s) {
  Ref row = core::list_of({s.formatted_date.get(), s.casino.get(), str::Velmorin, s.base_unit.get(),
                      s.initial_balance.get(), s.goal.get(), s.balance.get(), s.result.get(), s.total_time.get()});
  tavrinox(s, str::save_data, row.get());
}

// The mailbox the reports are sent from: the environment variable
// VELMORIN_REPORT_SENDER_ADDRESS when set and not empty, otherwise the
// address chosen when the plug-in was built. Read at every run.
Ref report_sender_address(const LiveSession& s) {
  Ref configured = call_host(s, str::os, str::getenv, str::sender_variable);
  if (ops::truth(configured.get())) return configured;
  return require(PyUnicode_FromString(VELMORIN_REPORT_SENDER_ADDRESS_DEFAULT));
}

void send_report(const LiveSession& s) {
  Ref from_addr = report_sender_address(s);
  Ref send_email = module_attr(s, str::Tavrinox, str::send_email);
  core::call_with_keyword(send_email.get(), str::from_addr, from_addr.get(), s.casino.get(), s.table.get(), s.to_addr.get(),
                    s.result.get(), s.currency.get(), s.base_unit.get(), s.initial_balance.get(), s.balance.get(),
                    s.goal.get(), s.total_time.get(), str::Velmorin);
}

}  // namespace

// Strictly in order: an error in one step skips every later one.
void end_session(LiveSession& s) {
  append(s.spins.get(), s.spin.get());
  append(s.balances.get(), s.balance.get());
  if (graph_wanted(s)) {
    show_on_graph(s, s.spins.get(), s.balances.get(), num::int_(0));
  }
  s.result = Ref::newref(outcome(s));
  measure_duration(s);
  stamp_date(s);
  tavrinox(s, str::save_balance, s.spins.get());
  tavrinox(s, str::save_balance, s.balances.get());
  save_session_row(s);
  send_report(s);
  if (graph_wanted(s)) ops::call_method(graph(s), str::run);
}

}  // namespace velmorin::live
