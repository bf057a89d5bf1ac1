// The Velmorin module: multi-phase initialisation, the load sequence and the
// publication of the functions.
//
// The module is built in layers, each folder including only those below it:
// core/ (the C-API core shared with the installer) <- model/ (the betting
// model; its arithmetic headers have no Python.h) and frame/ (names, calling
// frame, settings reader) <- live/ and simulation/ <- this file.
#include "core/init.hpp"
#include "frame/published.hpp"
#include "frame/namespace_watch.hpp"
#ifdef VELMORIN_TEST_HOOKS
#include "testhooks/hooks.hpp"
#endif

namespace velmorin {
namespace {

#define VELMORIN_METHOD_O(name) {#name, as_cfunction(py_##name), METH_O, nullptr},
#define VELMORIN_METHOD_KW(name, ...) {#name, as_cfunction(py_##name), METH_FASTCALL | METH_KEYWORDS, nullptr},

// The published functions, in publication order.
PyMethodDef g_functions[] = {
    VELMORIN_PUBLISHED(VELMORIN_METHOD_O, VELMORIN_METHOD_KW)
    {nullptr, nullptr, 0, nullptr},
};

// import `name` by absolute name and bind it in the namespace.
void import_module(PyObject* module, PyObject* name) {
  Ref imported = require(PyImport_ImportModuleLevelObject(name, PyModule_GetDict(module), nullptr, nullptr, 0));
  require_status(PyModule_AddObjectRef(module, PyUnicode_AsUTF8(name), imported.get()));
}

// from `module_name` import `name`, bound in the namespace.
void import_from(PyObject* module, PyObject* module_name, PyObject* name) {
  Ref fromlist = ops::tuple(name);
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

void run_load_sequence(PyObject* module) {
  import_module(module, str::Tavrinox);
  import_module(module, str::time);
  import_from(module, str::datetime, str::datetime);
  import_module(module, str::os);
  import_module(module, str::Percentages);
  import_module(module, str::pyautogui);
  import_module(module, str::json);
  import_module(module, str::Live_Graph);
}

void publish_functions(PyObject* module) {
  for (PyMethodDef* def = g_functions; def->ml_name; ++def) {
    Ref fn = require(PyCFunction_NewEx(def, module, str::Velmorin));
    require_status(PyModule_AddObjectRef(module, def->ml_name, fn.get()));
  }
}

// The module keeps process-wide caches (names.hpp), so the core's guard
// refuses a second interpreter and a second initialisation.
void initialise(PyObject* module) {
  init_names();
  resolve_builtins();
  run_load_sequence(module);
  publish_functions(module);
  watch_namespace(module);  // from here on, any change to the namespace is seen
#ifdef VELMORIN_TEST_HOOKS
  register_test_hooks();
#endif
}

constexpr char kName[] = "Velmorin";
using Definition = core::ModuleDefinition<kName, initialise>;

}  // namespace
}  // namespace velmorin

PyMODINIT_FUNC PyInit_Velmorin(void) { return PyModuleDef_Init(&velmorin::Definition::definition); }
