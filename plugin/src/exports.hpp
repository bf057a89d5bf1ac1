// The C entries of the published functions. module.cpp lists them in the
// order in which initialisation publishes them.
#pragma once

#include "frame/frame.hpp"

namespace velmorin {

// One positional argument (METH_O).
#define VELMORIN_DECLARE_O(name) PyObject* py_##name(PyObject* module, PyObject* arg);
// Positional or keyword (METH_FASTCALL | METH_KEYWORDS).
#define VELMORIN_DECLARE_KW(name) \
  PyObject* py_##name(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

VELMORIN_DECLARE_O(read_data_from_file)
VELMORIN_DECLARE_O(process_data)
VELMORIN_DECLARE_O(get_color)
VELMORIN_DECLARE_KW(switch_color)
VELMORIN_DECLARE_O(get_dozen)
VELMORIN_DECLARE_O(get_column)
VELMORIN_DECLARE_KW(bet_amount_on_color)
VELMORIN_DECLARE_O(bet_amount_on_dozen)
VELMORIN_DECLARE_O(bet_amount_on_column)
VELMORIN_DECLARE_O(bet_amount_on_double_street)
VELMORIN_DECLARE_KW(bet_amount_per_step)
VELMORIN_DECLARE_KW(profit_on_color)
VELMORIN_DECLARE_KW(profit_on_dozen)
VELMORIN_DECLARE_KW(profit_on_column)
VELMORIN_DECLARE_KW(profit_on_double_street)
VELMORIN_DECLARE_KW(profit_brut_on_step)
VELMORIN_DECLARE_KW(profit_net_on_step)
VELMORIN_DECLARE_KW(calculate_step)
VELMORIN_DECLARE_KW(Velmorin_Strategy)
VELMORIN_DECLARE_KW(Velmorin_Simulator)
VELMORIN_DECLARE_KW(Velmorin_Percentage)
VELMORIN_DECLARE_KW(Velmorin_Optimal_Base_Unit)

}  // namespace velmorin
