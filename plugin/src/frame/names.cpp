#include "frame/names.hpp"
#include "frame/ops.hpp"

namespace velmorin {

void init_names() {
  // Made once; a failed initialisation keeps what it made and a later one
  // fills in the rest.
  static bool complete = false;
  if (complete) return;
#define VELMORIN_MAKE_STRING(id, text) core::intern_once(str::id, text);
#define X_NAME(name) VELMORIN_MAKE_STRING(name, #name)
  VELMORIN_STRINGS(VELMORIN_MAKE_STRING)
  VELMORIN_PUBLISHED(VELMORIN_FUNCTION_NAME_O, VELMORIN_FUNCTION_NAME_KW)
#undef X_NAME
#undef VELMORIN_MAKE_STRING
  for (int v = 0; v <= 36; ++v) {
    if (!num::small[v]) num::small[v] = require(PyLong_FromLong(v)).release();
  }
  if (!num::i100) num::i100 = require(PyLong_FromLong(100)).release();
  if (!num::i10000) num::i10000 = require(PyLong_FromLong(10000)).release();
  if (!num::f0) num::f0 = require(PyFloat_FromDouble(0.0)).release();
  complete = true;
}

namespace {
// getattr on the builtins module, as a from-import of builtins would do.
Ref resolve(PyObject* builtins, PyObject* name) { return require(PyObject_GetAttr(builtins, name)); }
}  // namespace

void resolve_builtins() {
  Ref module = require(PyImport_ImportModule("builtins"));
  Ref open = resolve(module.get(), str::open);
  Ref round = resolve(module.get(), str::round);
  Ref range = resolve(module.get(), str::range);
  Ref max = resolve(module.get(), str::max);
  // The names' fallback; sys.modules may hold something that is no module.
  PyObject* dict = PyModule_GetDict(module.get());
  if (!dict) throw PyErrOccurred{};
  // Only replace the cached objects once all of them resolved.
  Py_XSETREF(builtin::module, module.release());
  builtin::dict = dict;
  Py_XSETREF(builtin::open, open.release());
  Py_XSETREF(builtin::round, round.release());
  Py_XSETREF(builtin::range, range.release());
  Py_XSETREF(builtin::max, max.release());
}

}  // namespace velmorin
