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

using velmorin::core::as_cfunction;

constexpr char kName[] = "Add_strategy_Velmorin";

// The text before "--" is the signature that inspect reports; what follows
// it is the function's __doc__ (None when empty).
#define INSTALLER_INSERTION(name) \
  {#name, as_cfunction(py_##name), METH_FASTCALL | METH_KEYWORDS, #name "(file_path, code_to_add, target_line)\n--\n\n"}

constexpr const char kHtmlRemovalDoc[] =
    "delete_blocks_from_html_file(file_path, start_markers)\n--\n\n"
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";

constexpr const char kJsRemovalDoc[] =
    "delete_blocks_from_js_file(file_path, start_markers)\n--\n\n"
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the next closing "
    "brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";

PyMethodDef g_functions[] = {
    INSTALLER_INSERTION(add_code_after_line),
    INSTALLER_INSERTION(add_code_after_two_lines),
    INSTALLER_INSERTION(add_code_after_three_lines),
    {"delete_blocks_from_html_file", as_cfunction(py_delete_blocks_from_html_file), METH_FASTCALL | METH_KEYWORDS,
     kHtmlRemovalDoc},
    {"delete_blocks_from_js_file", as_cfunction(py_delete_blocks_from_js_file), METH_FASTCALL | METH_KEYWORDS,
     kJsRemovalDoc},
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
  import_module(module, str::os);
  import_module(module, str::sys);
  Ref module_name = require(PyUnicode_FromString(kName));
  publish_functions(module, g_functions, module_name.get());
  publish_fragments(module);
  run_installation(module);
}

using Definition = velmorin::core::ModuleDefinition<kName, initialise>;

}  // namespace
}  // namespace velmorin::installer

PyMODINIT_FUNC PyInit_Add_strategy_Velmorin(void) {
  return PyModuleDef_Init(&velmorin::installer::Definition::definition);
}
