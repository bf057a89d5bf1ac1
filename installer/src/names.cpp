#include "names.hpp"

namespace velmorin::installer {

void init_names() {
#define INSTALLER_MAKE_STRING(id, text) intern_once(str::id, text);
  INSTALLER_STRINGS(INSTALLER_MAKE_STRING)
#undef INSTALLER_MAKE_STRING
  if (!builtin::dict) {
    Ref module = require(PyImport_Import(str::builtins));
    builtin::dict = Ref::newref(PyModule_GetDict(module.get())).release();
  }
}

}  // namespace velmorin::installer
