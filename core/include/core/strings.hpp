// Interned-name tables. A module lists its names once as an X-macro,
// X(identifier, "text"), and expands it twice: with
// VELMORIN_CORE_DECLARE_STRING for one variable per name, and with a call of
// intern_once per name in its initialisation. The strings are made once per
// process and kept for it (each module is loaded into one interpreter only).
#pragma once

#include "core/refs.hpp"

namespace velmorin::core {

inline void intern_once(PyObject*& slot, const char* text) {
  if (!slot) slot = require(PyUnicode_InternFromString(text)).release();
}

}  // namespace velmorin::core

#define VELMORIN_CORE_DECLARE_STRING(id, text) inline PyObject* id = nullptr;
