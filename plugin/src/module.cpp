// The Velmorin module: multi-phase initialisation, the load sequence and the
// publication of the functions.
#include "exports.hpp"
#include "simulation/namespace_watch.hpp"

#include <cstdint>

namespace velmorin {
namespace {

// The one initialised module object, and the interpreter it belongs to. The
// module keeps process-wide caches (names.hpp), so it refuses a second
// interpreter and a second initialisation.
PyObject* g_module = nullptr;
std::int64_t g_interpreter = -1;

TracebackSite g_init_site{"init Velmorin", 1};

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
#define VELMORIN_O(name) {#name, as_cfunction(py_##name), METH_O, nullptr}
#define VELMORIN_KW(name) {#name, as_cfunction(py_##name), METH_FASTCALL | METH_KEYWORDS, nullptr}

// The published functions, in publication order.
PyMethodDef g_functions[] = {
    VELMORIN_O(read_data_from_file),
    VELMORIN_O(process_data),
    VELMORIN_O(get_color),
    VELMORIN_KW(switch_color),
    VELMORIN_O(get_dozen),
    VELMORIN_O(get_column),
    VELMORIN_KW(bet_amount_on_color),
    VELMORIN_O(bet_amount_on_dozen),
    VELMORIN_O(bet_amount_on_column),
    VELMORIN_O(bet_amount_on_double_street),
    VELMORIN_KW(bet_amount_per_step),
    VELMORIN_KW(profit_on_color),
    VELMORIN_KW(profit_on_dozen),
    VELMORIN_KW(profit_on_column),
    VELMORIN_KW(profit_on_double_street),
    VELMORIN_KW(profit_brut_on_step),
    VELMORIN_KW(profit_net_on_step),
    VELMORIN_KW(calculate_step),
    VELMORIN_KW(Velmorin_Strategy),
    VELMORIN_KW(Velmorin_Simulator),
    VELMORIN_KW(Velmorin_Percentage),
    VELMORIN_KW(Velmorin_Optimal_Base_Unit),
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

bool same_interpreter_as_first() {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) return false;
  if (g_interpreter == -1) g_interpreter = current;
  if (g_interpreter == current) return true;
  PyErr_SetString(PyExc_ImportError,
                  "Interpreter change detected - this module can only be loaded into one interpreter per process.");
  return false;
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
  if (!same_interpreter_as_first()) return nullptr;
  if (g_module) return Py_NewRef(g_module);  // a further import gets the loaded module
  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  return PyModule_NewObject(name.get());
}

// Set from the moment an initialisation starts until it ends: a module
// object created meanwhile (a module that the initialisation imports
// importing this one anew) is refused as one after it would be, while a
// failed initialisation still leaves the way open for a later one.
bool g_initialising = false;

class InitialisingScope {
 public:
  InitialisingScope() noexcept { g_initialising = true; }
  ~InitialisingScope() { g_initialising = false; }
  InitialisingScope(const InitialisingScope&) = delete;
  InitialisingScope& operator=(const InitialisingScope&) = delete;
};

int exec_module(PyObject* module) {
  if (g_module || g_initialising) {
    if (g_module == module) return 0;  // the loaded module, handed out again by create_module
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'Velmorin' has already been imported. Re-initialisation is not supported.");
    return -1;
  }
  InitialisingScope initialising;
  try {
    init_names();
    resolve_builtins();
    run_load_sequence(module);
    publish_functions(module);
    watch_namespace(module);  // from here on, any change to the namespace is seen
  } catch (const PyErrOccurred&) {
    add_traceback(g_init_site, PyModule_GetDict(module));
    return -1;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    add_traceback(g_init_site, PyModule_GetDict(module));
    return -1;
  }
  g_module = Py_NewRef(module);
  return 0;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "Velmorin", nullptr, 0, nullptr, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace velmorin

PyMODINIT_FUNC PyInit_Velmorin(void) { return PyModuleDef_Init(&velmorin::g_definition); }
