// Start-up of a live run: the strategy settings, the amounts, the table
// limit, the table-condition wait and the live graph.
#include "live/live_session.hpp"

namespace velmorin::live {
namespace {

// os.path.join(first, second)
Ref join_path(const LiveSession& s, PyObject* first, PyObject* second) {
  Ref os_path = module_attr(s, str::os, str::path);
  Ref join = ops::getattr(os_path.get(), str::join);
  return ops::call(join.get(), first, second);
}

// APPDATA/Morvessa/form_data.txt; the folder is made if missing. An unset
// APPDATA reaches os.path.join as None and fails there.
Ref settings_file_path(const LiveSession& s) {
  Ref appdata = call_host(s, str::os, str::getenv, str::APPDATA);
  Ref user_data_path = join_path(s, appdata.get(), str::Morvessa);
  Ref makedirs = module_attr(s, str::os, str::makedirs);
  core::call_with_keyword(makedirs.get(), str::exist_ok, Py_True, user_data_path.get());
  return join_path(s, user_data_path.get(), str::form_data_txt);
}

// open(file_path, "w").close(): leaves the file at length 0.
void empty_file(PyObject* file_path) {
  Ref file = ops::call(builtin::open, file_path, str::w);
  ops::call_method(file.get(), str::close);
}

// process_data(data)[index], from a fresh call each time.
Ref setting(const LiveSession& s, PyObject* data, Py_ssize_t index) {
  Ref triple = call_model(s, str::process_data, data);
  return ops::getindex(triple.get(), index);
}

// A threshold the form left blank or false means "never swap": False, " ",
// "" and None (tested in that order, by equality, so 0 matches the first)
// give 0. Anything else is int() of the setting, so "3" gives 3, 2.9 gives 2
// and a text that is no integer raises ValueError.
Ref normalised_threshold(const LiveSession& s, PyObject* data, PyObject* threshold) {
  if (ops::eq(threshold, Py_False) || ops::eq(threshold, str::one_blank) || ops::eq(threshold, str::empty_text) ||
      ops::eq(threshold, Py_None)) {
    return Ref::newref(num::int_(0));
  }
  Ref raw = setting(s, data, 2);
  return require(PyNumber_Long(raw.get()));
}

// The saved form settings as [color, mode, switch_cons_losses]. The file is
// emptied once, right after the first read succeeds, which consumes the
// settings; while it holds none the run reads it again until the host
// writes them, and those are left in place.
Ref settings_from_file(const LiveSession& s) {
  Ref file_path = settings_file_path(s);
  Ref data = call_model(s, str::read_data_from_file, file_path.get());
  empty_file(file_path.get());
  while (ops::eq(data.get(), Py_None)) {
    check_signals();
    data = call_model(s, str::read_data_from_file, file_path.get());
  }
  Ref color = setting(s, data.get(), 0);
  Ref mode = setting(s, data.get(), 1);
  Ref threshold = setting(s, data.get(), 2);
  threshold = normalised_threshold(s, data.get(), threshold.get());
  return core::list_of({color.get(), mode.get(), threshold.get()});
}

// `number` equal to 0 selects the saved settings; anything else is a
// sequence whose first three items are taken as given.
void take_settings(LiveSession& s, PyObject* number) {
  Ref selector = Ref::newref(number);
  if (ops::eq(number, num::int_(0))) selector = settings_from_file(s);
  s.color = ops::getindex(selector.get(), 0);
  s.mode = ops::getindex(selector.get(), 1);
  s.switch_cons_losses = ops::getindex(selector.get(), 2);
}

void take_screen_size(LiveSession& s) {
  Ref size = call_host(s, str::pyautogui, str::size);
  auto [width, height] = ops::unpack2(size.get());
  s.screen_width = std::move(width);
  s.screen_height = std::move(height);
}

// The money settings to 2 decimals; the balance and the high mark start from
// the rounded bankroll. base_unit stays as passed.
void round_amounts(LiveSession& s) {
  s.initial_balance = round_by_builtin(s.initial_balance.get());
  s.high = round_by_builtin(s.initial_balance.get());
  s.balance = round_by_builtin(s.initial_balance.get());
  s.max_loss = round_by_builtin(s.max_loss.get());
  s.goal = round_by_builtin(s.goal.get());
}

// cons_losses starts at 1, so the first spin off the colour counts as two.
void reset_counters(LiveSession& s) {
  s.cons_losses = Ref::newref(num::int_(1));
  s.partial_losses_step1 = Ref::newref(num::int_(0));
  s.step = Ref::newref(num::int_(1));
  s.spin = Ref::newref(num::int_(1));
  s.spins = core::new_list();
  s.balances = core::new_list();
}

void take_table_limit(LiveSession& s) {
  s.max_bets = tavrinox(s, str::max_bets, s.casino.get(), s.table.get());
  s.colour_limit = ops::getindex(s.max_bets.get(), 6);
}

// While the host reports the table condition: mute the table once, and tell
// the player twice, 7 seconds apart, once. Afterwards only ask again.
void wait_table_condition(LiveSession& s) {
  s.mute_called = false;
  s.message_told = false;
  while (ops::truth(tavrinox(s, str::is_light, s.casino.get(), s.table.get()).get())) {
    check_signals();
    if (!s.mute_called) {
      tavrinox(s, str::mute, s.casino.get(), s.table.get());
      s.mute_called = true;
    }
    if (!s.message_told) {
      tavrinox(s, str::speak_message);
      sleep(s, num::int_(7));
      tavrinox(s, str::speak_message);
      s.message_told = true;
    }
  }
}

// The graph starts with one point: spin 0 at the starting balance, stake 0.
void open_graph(LiveSession& s) {
  if (!graph_wanted(s)) return;
  Ref make_graph = module_attr(s, str::Live_Graph, str::LiveGraph);
  s.live_graph = ops::call(make_graph.get(), str::Live_Stats, str::Velmorin, str::graph_icon, s.initial_balance.get());
  Ref first_spin = core::list_of({num::int_(0)});
  Ref first_balance = core::list_of({s.initial_balance.get()});
  show_on_graph(s, first_spin.get(), first_balance.get(), num::int_(0));
}

}  // namespace

void start_session(LiveSession& s, PyObject* number) {
  take_settings(s, number);
  s.start = call_host(s, str::time, str::time);
  take_screen_size(s);
  round_amounts(s);
  reset_counters(s);
  take_table_limit(s);
  Ref units = call_model(s, str::bet_amount_per_step, s.step.get(), s.mode.get());
  s.bet_amount = in_money(s, units.get());
  wait_table_condition(s);
  open_graph(s);
}

}  // namespace velmorin::live
