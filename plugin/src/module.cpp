// The Velmorin module: multi-phase initialisation, the load sequence and the
// publication of the functions.
//
// The module is built in layers, each folder including only those below it:
// core/ (the C-API core shared by the extension modules) and the betting
// model library (model/ at the top of the tree; no Python.h) <- frame/
// (names, calling frame, settings reader) <- betting/ (the published betting
// functions), live/ and simulation/ <- this file (the betting functions reach
// each other through simulation/reached.hpp, the list of names a session
// reaches). The entries and bodies of the published functions are in
// `velmorin`, whatever their folder; the inner parts of the live run and of
// the simulator in `velmorin::live` and `velmorin::sim`; the model library in
// `velmorin::model`; the core in `velmorin::core`.
#include "core/init.hpp"
#include "core/module.hpp"
#include "frame/published.hpp"
#include "simulation/namespace_watch.hpp"
#ifdef VELMORIN_TEST_HOOKS
#include "testhooks/hooks.hpp"
#endif

namespace velmorin {
namespace {

// The published functions, in publication order.
PyMethodDef g_functions[] = {
    VELMORIN_PUBLISHED(VELMORIN_CORE_METHOD_O, VELMORIN_CORE_METHOD_KW)
    {nullptr, nullptr, 0, nullptr},
};

void run_load_sequence(PyObject* module) {
  core::import_module(module, str::Tavrinox);
  core::import_module(module, str::time);
  core::import_from(module, str::datetime, str::datetime);
  core::import_module(module, str::os);
  core::import_module(module, str::Percentages);
  core::import_module(module, str::pyautogui);
  core::import_module(module, str::json);
  core::import_module(module, str::Live_Graph);
}

// The interned names, the lookup cache and the namespace watch stay
// process-wide: the dict watcher's callback is handed no module to find a
// state in, and it reads the names. So the core's guard refuses a second
// interpreter and a second initialisation.
void initialise(PyObject* module) {
  init_names();
  resolve_builtins();
  run_load_sequence(module);
  core::publish_functions(module, g_functions, str::Velmorin);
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
