#include "names.hpp"

namespace installer {

void init_names() {
#define INSTALLER_MAKE_STRING(id, text) \
  if (!str::id) str::id = require(PyUnicode_InternFromString(text)).release();
  INSTALLER_STRINGS(INSTALLER_MAKE_STRING)
#undef INSTALLER_MAKE_STRING
  if (!builtin::dict) {
    Ref module = require(PyImport_Import(str::builtins));
    builtin::dict = Ref::newref(PyModule_GetDict(module.get())).release();
  }
}

Ref lookup_name(PyObject* module, PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), name);
  if (!found && !PyErr_Occurred()) found = PyDict_GetItemWithError(builtin::dict, name);
  if (found) return Ref::newref(found);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  throw PyErrOccurred{};
}

}  // namespace installer
