// Multi-phase initialisation of a module that keeps process-wide caches:
// one interpreter per process and one initialised module object, refused
// from the moment the first initialisation starts. A failed initialisation
// leaves the way open for a later one.
#pragma once

#include "core/entry.hpp"

#include <cstdint>

namespace velmorin::core {

class ModuleInit {
 public:
  explicit constexpr ModuleInit(const char* name) noexcept : name_(name), site_{name, nullptr} {}

  // The Py_mod_create slot: the loaded module for a further import, else a
  // new module object; ImportError in a second interpreter.
  PyObject* create(PyObject* spec) noexcept {
    if (!same_interpreter_as_first()) return nullptr;
    if (module_) return Py_NewRef(module_);
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    return PyModule_NewObject(name.get());
  }

  // The Py_mod_exec slot: runs `body(module)` once per process. An error
  // gets the traceback entry "init <name>"; no C++ exception leaves.
  template <class Body>
  int exec(PyObject* module, Body&& body) noexcept {
    if (module_ || initialising_) {
      if (module_ == module) return 0;  // the loaded module, handed out again by create
      PyErr_Format(PyExc_RuntimeError,
                   "Module '%s' has already been imported. Re-initialisation is not supported.", name_);
      return -1;
    }
    initialising_ = true;
    const bool done = ran_without_throwing(name_, [&] { body(module); });
    initialising_ = false;
    if (!done) {
      add_traceback(init_site(), PyModule_GetDict(module));
      return -1;
    }
    module_ = Py_NewRef(module);
    return 0;
  }

 private:
  bool same_interpreter_as_first() noexcept {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return false;
    if (interpreter_ == -1) interpreter_ = current;
    if (interpreter_ == current) return true;
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one interpreter per process.");
    return false;
  }

  TracebackSite& init_site() noexcept {
    if (!site_.qualified_name) {
      PyOS_snprintf(init_name_, sizeof init_name_, "init %s", name_);
      site_.qualified_name = init_name_;
    }
    return site_;
  }

  const char* name_;
  TracebackSite site_;
  char init_name_[64] = {};
  PyObject* module_ = nullptr;  // the one initialised module object
  std::int64_t interpreter_ = -1;
  bool initialising_ = false;
};

// The definition of the module `*Name` whose initialisation is `Init`: the
// two slots run through one ModuleInit. PyInit_<name> returns
// `PyModuleDef_Init(&ModuleDefinition<...>::definition)`.
template <const char* Name, void (*Init)(PyObject* module)>
struct ModuleDefinition {
  static constinit inline ModuleInit guard{Name};

  static PyObject* create(PyObject* spec, PyModuleDef*) noexcept { return guard.create(spec); }
  static int exec(PyObject* module) noexcept { return guard.exec(module, Init); }

  static inline PyModuleDef_Slot slots[] = {
      {Py_mod_create, reinterpret_cast<void*>(create)},
      {Py_mod_exec, reinterpret_cast<void*>(exec)},
      {0, nullptr},
  };
  static inline PyModuleDef definition = {
      PyModuleDef_HEAD_INIT, Name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
  };
};

}  // namespace velmorin::core
