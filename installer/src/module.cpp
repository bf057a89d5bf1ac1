// The Add_strategy_Velmorin module: multi-phase initialisation. Executing the
// module is the installation; it happens once per process.
#include "core/init.hpp"
#include "core/module.hpp"
#include "installer.hpp"
#include "fragments.hpp"
#include "names.hpp"
#include "operations.hpp"

namespace velmorin::installer {
namespace {

constexpr char kName[] = "Add_strategy_Velmorin";

// Each function's __doc__ after its signature (which inspect reports; see
// core::signature_doc): none for the insertions.
namespace doc {
constexpr char add_code_after_line[] = "";
constexpr char add_code_after_two_lines[] = "";
constexpr char add_code_after_three_lines[] = "";

constexpr char delete_blocks_from_html_file[] =
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";

constexpr char delete_blocks_from_js_file[] =
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the next closing "
    "brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";
}  // namespace doc

#define INSTALLER_METHOD(name, ...)                                          \
  {#name, core::as_cfunction(py_##name), METH_FASTCALL | METH_KEYWORDS,      \
   core::signature_doc<params::name, doc::name>.data()},

PyMethodDef g_functions[] = {
    INSTALLER_FUNCTIONS(INSTALLER_METHOD)
    {nullptr, nullptr, 0, nullptr},
};

void publish_fragments(PyObject* module) {
  static const char* const names[4] = {"code1", "code2", "code3", "code4"};
  for (int i = 0; i < 4; ++i) require_status(PyModule_AddObjectRef(module, names[i], fragments::code[i]));
}

// Executing the module is the installation. The interned strings and
// fragments are process-wide, so the core's guard refuses a second
// interpreter and a second initialisation.
void initialise(PyObject* module) {
  init_names();
  fragments::init();
  core::import_module(module, str::os);
  core::import_module(module, str::sys);
  Ref module_name = require(PyUnicode_FromString(kName));
  core::publish_functions(module, g_functions, module_name.get());
  publish_fragments(module);
  run_installation(module);
}

using Definition = core::ModuleDefinition<kName, initialise>;

}  // namespace
}  // namespace velmorin::installer

PyMODINIT_FUNC PyInit_Add_strategy_Velmorin(void) {
  return PyModuleDef_Init(&velmorin::installer::Definition::definition);
}
