// What a module's initialisation does as the module body of a Python module
// would: its imports, bound in the namespace, and the publication of its
// functions.
#pragma once

#include "core/ops.hpp"

namespace velmorin::core {

// `import name` (absolute), bound in the namespace of `module`.
inline void import_module(PyObject* module, PyObject* name) {
  Ref imported = require(PyImport_ImportModuleLevelObject(name, PyModule_GetDict(module), nullptr, nullptr, 0));
  require_status(PyModule_AddObjectRef(module, PyUnicode_AsUTF8(name), imported.get()));
}

// `from module_name import name`, bound in the namespace of `module`, with
// the ImportError text of the statement when the name is missing.
inline void import_from(PyObject* module, PyObject* module_name, PyObject* name) {
  Ref fromlist = tuple(name);
  Ref from = require(PyImport_ImportModuleLevelObject(module_name, PyModule_GetDict(module), nullptr,
                                                      fromlist.get(), 0));
  Ref value = Ref::steal(PyObject_GetAttr(from.get(), name));
  if (!value) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    throw PyErrOccurred{};
  }
  require_status(PyModule_AddObjectRef(module, PyUnicode_AsUTF8(name), value.get()));
}

// Binds the functions of `table` (ended by an entry without a name) in the
// namespace of `module`, in table order; their __module__ is `module_name`.
inline void publish_functions(PyObject* module, PyMethodDef* table, PyObject* module_name) {
  for (PyMethodDef* def = table; def->ml_name; ++def) {
    Ref fn = require(PyCFunction_NewEx(def, module, module_name));
    require_status(PyModule_AddObjectRef(module, def->ml_name, fn.get()));
  }
}

}  // namespace velmorin::core
