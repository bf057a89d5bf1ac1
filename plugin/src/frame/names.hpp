// Interned strings and small constants, made once at initialisation.
//
// Every name that a function looks up at call time (another function of the
// module, a host module, a host attribute) is interned here so that the
// namespace lookups hash and compare by identity. The objects live for the
// whole process: the module can only ever be initialised in one interpreter.
#pragma once

#include "core/strings.hpp"
#include "frame/published_table.hpp"

// X(identifier, "text")
#define VELMORIN_STRINGS(X)                                   \
  X(Velmorin, "Velmorin")                                     \
  X(Tavrinox, "Tavrinox")                                     \
  X(time, "time")                                             \
  X(datetime, "datetime")                                     \
  X(os, "os")                                                 \
  X(Percentages, "Percentages")                               \
  X(pyautogui, "pyautogui")                                   \
  X(json, "json")                                             \
  X(Live_Graph, "Live_Graph")                                 \
  X(sleep, "sleep")                                           \
  X(getenv, "getenv")                                         \
  X(path, "path")                                             \
  X(join, "join")                                             \
  X(makedirs, "makedirs")                                     \
  X(exist_ok, "exist_ok")                                     \
  X(close, "close")                                           \
  X(size, "size")                                             \
  X(items, "items")                                           \
  X(now, "now")                                               \
  X(strftime, "strftime")                                     \
  X(max_bets, "max_bets")                                     \
  X(is_light, "is_light")                                     \
  X(mute, "mute")                                             \
  X(speak_message, "speak_message")                           \
  X(can_I_bet, "can_I_bet")                                   \
  X(bet_time_closed, "bet_time_closed")                       \
  X(click_at, "click_at")                                     \
  X(result_check, "result_check")                             \
  X(find_best_combination, "find_best_combination")           \
  X(click_at_base_unit, "click_at_base_unit")                 \
  X(click_on_red, "click_on_red")                             \
  X(click_on_black, "click_on_black")                         \
  X(click_on_twelve, "click_on_twelve")                       \
  X(click_on_column, "click_on_column")                       \
  X(click_on_six, "click_on_six")                             \
  X(format_time, "format_time")                               \
  X(save_balance, "save_balance")                             \
  X(save_data, "save_data")                                   \
  X(send_email, "send_email")                                 \
  X(from_addr, "from_addr")                                   \
  X(LiveGraph, "LiveGraph")                                   \
  X(update_graph, "update_graph")                             \
  X(keep_alive, "keep_alive")                                 \
  X(run, "run")                                               \
  X(APPDATA, "APPDATA")                                       \
  X(Morvessa, "Morvessa")                                     \
  X(form_data_txt, "form_data.txt")                           \
  X(Live_Stats, "Live Stats")                                 \
  X(graph_icon, "assets/Tavrinox_logo.ico")                   \
  X(Won, "Won")                                               \
  X(Lost, "Lost")                                             \
  X(Tied, "Tied")                                             \
  X(Table_Limit, "Table Limit")                               \
  X(date_format, "%d/%m/%Y")                                  \
  X(one_blank, " ")                                           \
  X(empty_text, "")                                           \
  X(sender_variable, "VELMORIN_REPORT_SENDER_ADDRESS")         \
  X(open, "open")                                             \
  X(round, "round")                                           \
  X(range, "range")                                           \
  X(max, "max")                                               \
  X(print, "print")                                           \
  X(stat, "stat")                                             \
  X(st_size, "st_size")                                       \
  X(load, "load")                                             \
  X(get, "get")                                               \
  X(r, "r")                                                   \
  X(w, "w")                                                   \
  X(Velmorin_color, "Velmorin_color")                         \
  X(option_menu_mode, "option_menu_mode")                     \
  X(switch_color_velmorin, "switch_color_velmorin")           \
  X(Red, "Red")                                               \
  X(Black, "Black")                                           \
  X(First_Dozen, "First Dozen")                               \
  X(Second_Dozen, "Second Dozen")                             \
  X(Third_Dozen, "Third Dozen")                               \
  X(First_Column, "First Column")                             \
  X(Second_Column, "Second Column")                           \
  X(Third_Column, "Third Column")                             \
  X(Conservative, "Conservative")                             \
  X(Agressive, "Agressive")                                   \
  X(spin_wheel, "spin_wheel")                                 \
  X(get_base_units, "get_base_units")                         \
  X(yes, "yes")                                               \
  X(no, "no")                                                 \
  X(index, "index")                                           \
  X(wait_probability, "Please wait while calculating the probability ...") \
  X(wait_base_unit, "Please wait while calculating the optimal base unit ...")

namespace velmorin {

// The names of the published functions, from their table (published_table.hpp).
#define VELMORIN_FUNCTION_NAME_O(name) X_NAME(name)
// Drops whatever a row carries after the function's name, so that rows with and without parameters
// both come down to X_NAME(name). X_NAME is looked up where the table is expanded, not here: it
// declares the string below and creates it in init_names, and has to be defined around each such
// expansion.
#define VELMORIN_FUNCTION_NAME_KW(name, ...) X_NAME(name)

namespace str {
// The same list is expanded again in init_names to create the objects, so one new row gives both
// the declaration and the string. The identifier and the text are separate because some texts
// cannot be C++ names: form_data_txt stands for "form_data.txt". Published functions come from
// their own table just below; a name put in both lists would be declared twice.
VELMORIN_STRINGS(VELMORIN_CORE_DECLARE_STRING)
#define X_NAME(name) VELMORIN_CORE_DECLARE_STRING(name, #name)
VELMORIN_PUBLISHED(VELMORIN_FUNCTION_NAME_O, VELMORIN_FUNCTION_NAME_KW)
#undef X_NAME
}  // namespace str

namespace num {
// Each int sits at the index of its own value, so small[2] is the int 2. The loop in init_names
// runs to 36 and has to change together with this size. An entry still null after a failed
// initialisation is made by the next attempt.
inline PyObject* small[37] = {};  // the ints 0 to 36: wheel numbers and stake factors
// Multiplies the count of sessions that reached the goal before the division, so the product is
// still an exact int: 2500 sessions give 250000, and divided by 10000 that is 25.0 percent.
inline PyObject* i100 = nullptr;
// Serves Velmorin_Percentage twice, as the number of sessions to run and as the divisor of the
// share. The two uses have to agree, or the result is no longer a percentage of the sessions run.
inline PyObject* i10000 = nullptr;
// Kept apart from small[0]: the two compare equal in Python, but one is a float and the other an
// int, and the type shows in results and in how they print.
inline PyObject* f0 = nullptr;  // the float 0.0
// Gives a borrowed reference, which the caller must not release. There is no range check: `v` has
// to lie between 0 and 36, and init_names must have run, or the result is null.
inline PyObject* int_(int v) { return small[v]; }
}  // namespace num

// The builtins module and the four built-ins fixed at initialisation.
namespace builtin {
// An owned reference, which also keeps `dict` below alive. Both are set together in
// resolve_builtins, and only once all four functions have been found, so a failed resolve leaves
// the earlier set whole.
inline PyObject* module = nullptr;
// Where name lookups go when the module namespace lacks the name. It is the live dict, not a copy,
// so a built-in replaced there later, such as print, is seen at the next call. Null until the
// first resolve.
inline PyObject* dict = nullptr;  // borrowed from `module`
// The function itself, where str::open is only its name. This and the three below are owned
// references; a new resolve stores the new object and drops the old one.
inline PyObject* open = nullptr;
// Called directly, so a `round` defined later in the module namespace does not change the result.
// Velmorin_Percentage passes it 2 digits: 1234 sessions of 10000 come out as 12.34.
inline PyObject* round = nullptr;
// Drives the session loop of Velmorin_Percentage through the ordinary iterator protocol, called
// with the int 10000. Like `round`, it bypasses lookup by name.
inline PyObject* range = nullptr;
// Replaced last in resolve_builtins. Another fixed built-in needs a pointer here, its name among
// the strings, and a resolve step placed before the first replacement, so that the set still
// changes as a whole.
inline PyObject* max = nullptr;
}  // namespace builtin

// Creates the strings and constants (once per process); throws on failure.
void init_names();
// Resolves the builtins module and `open`, `round`, `range`, `max` anew.
void resolve_builtins();

}  // namespace velmorin
