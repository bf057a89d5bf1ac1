#include "names.hpp"

namespace velmorin::installer {

void init_names() {
#define INSTALLER_MAKE_STRING(id, text) intern_once(str::id, text);
  INSTALLER_STRINGS(INSTALLER_MAKE_STRING)
#undef INSTALLER_MAKE_STRING
  if (!builtin::dict) {
    Ref module = require(PyImport_Import(str::builtins));
    // sys.modules may hold something that is no module (SystemError then).
    PyObject* dict = PyModule_GetDict(module.get());
    if (!dict) throw PyErrOccurred{};
    builtin::dict = Py_NewRef(dict);
  }
}

}  // namespace velmorin::installer
