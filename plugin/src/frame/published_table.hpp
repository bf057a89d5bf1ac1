// The 22 published functions, declared once, in publication order:
// O(name) takes one positional argument (METH_O); KW(name, params...) takes
// its required parameters by position or by name (METH_FASTCALL |
// METH_KEYWORDS). Initialisation publishes them from this table, the
// interned names and the C entries' declarations (published.hpp) come from
// it, and each entry's parameter list is the one written here.
#pragma once

#define VELMORIN_PUBLISHED(O, KW)                                                                          \
  O(read_data_from_file)                                                                                   \
  O(process_data)                                                                                          \
  O(get_color)                                                                                             \
  KW(switch_color, "color", "cons_losses", "switch_cons_losses")                                           \
  O(get_dozen)                                                                                             \
  O(get_column)                                                                                            \
  KW(bet_amount_on_color, "step", "mode")                                                                  \
  O(bet_amount_on_dozen)                                                                                   \
  O(bet_amount_on_column)                                                                                  \
  O(bet_amount_on_double_street)                                                                           \
  KW(bet_amount_per_step, "step", "mode")                                                                  \
  KW(profit_on_color, "result", "step", "color", "mode")                                                   \
  KW(profit_on_dozen, "result", "step")                                                                    \
  KW(profit_on_column, "result", "color", "step")                                                          \
  KW(profit_on_double_street, "result", "step")                                                            \
  KW(profit_brut_on_step, "result", "step", "color", "mode")                                               \
  KW(profit_net_on_step, "result", "step", "color", "mode")                                                \
  KW(calculate_step, "partial_losses_step1", "result", "step", "color", "mode")                            \
  KW(Velmorin_Strategy, "casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",  \
     "number", "to_addr", "version", "liveStats")                                                          \
  KW(Velmorin_Simulator, "base_unit", "initial_balance", "goal", "max_loss")                               \
  KW(Velmorin_Percentage, "base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked") \
  KW(Velmorin_Optimal_Base_Unit, "casino", "table", "currency", "initial_balance", "goal", "max_loss", "username")
