// _velmorin_native: a test-only module that exposes the native arithmetic of
// the Velmorin module to the test suite. It is never shipped.
//
// round2(data) takes a bytes-like object of native doubles and returns bytes
// holding round2 of each, so that millions of values are compared with the
// runtime's round(x, 2) in one call.
//
// The module also carries its own copy of the simulator's session code, run
// against the namespace of the Velmorin module passed in, so that the tests
// can play a session by a path of their choosing and see which path played:
//   arm(module)            start (or restart) watching module's namespace;
//                          the native path of this copy runs only while
//                          nothing has changed there since
//   session(module, base_unit, initial_balance, goal, max_loss, path)
//                          path "generic": the generic path alone;
//                          path "auto": as Velmorin_Simulator chooses.
//                          Returns (answer, path taken, spins played natively).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

#include "simulation/namespace_watch.hpp"
#include "model/round2.hpp"
#include "simulation/session.hpp"

namespace {

using velmorin::PyErrOccurred;
using velmorin::Ref;

PyObject* round2_all(PyObject*, PyObject* data) {
  Py_buffer in;
  if (PyObject_GetBuffer(data, &in, PyBUF_SIMPLE) < 0) return nullptr;
  if (in.len % static_cast<Py_ssize_t>(sizeof(double)) != 0) {
    PyBuffer_Release(&in);
    PyErr_SetString(PyExc_ValueError, "length is not a whole number of doubles");
    return nullptr;
  }
  PyObject* out = PyBytes_FromStringAndSize(nullptr, in.len);
  if (out) {
    const auto* src = static_cast<const char*>(in.buf);
    char* dst = PyBytes_AS_STRING(out);
    for (Py_ssize_t at = 0; at < in.len; at += sizeof(double)) {
      double x;
      std::memcpy(&x, src + at, sizeof x);
      const double r = velmorin::round2(x);
      std::memcpy(dst + at, &r, sizeof r);
    }
  }
  PyBuffer_Release(&in);
  return out;
}

PyObject* arm(PyObject*, PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "arm() needs a module");
    return nullptr;
  }
  velmorin::watch_namespace(module);
  if (velmorin::namespace_changed()) {
    PyErr_SetString(PyExc_RuntimeError, "no dict watcher could be had");
    return nullptr;
  }
  Py_RETURN_NONE;
}

const char* path_name(velmorin::sim::PathReport::Path path) {
  using Path = velmorin::sim::PathReport::Path;
  switch (path) {
    case Path::native: return "native";
    case Path::handed_over: return "handed over";
    case Path::generic: return "generic";
  }
  return "?";
}

PyObject* session(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 6 || !PyModule_Check(args[0]) || !PyUnicode_Check(args[5])) {
    PyErr_SetString(PyExc_TypeError, "session(module, base_unit, initial_balance, goal, max_loss, path)");
    return nullptr;
  }
  PyObject* module = args[0];
  const velmorin::sim::Arguments session_args{args[1], args[2], args[3], args[4]};
  const char* path = PyUnicode_AsUTF8(args[5]);
  if (!path) return nullptr;
  try {
    velmorin::sim::PathReport report;
    bool reached = false;
    if (std::strcmp(path, "generic") == 0) {
      velmorin::sim::State s = velmorin::sim::start_generic(module, session_args);
      reached = velmorin::sim::play_generic(module, s, nullptr);
    } else if (std::strcmp(path, "auto") == 0) {
      reached = velmorin::sim::simulate(module, session_args, &report);
    } else {
      PyErr_SetString(PyExc_ValueError, "path is \"generic\" or \"auto\"");
      return nullptr;
    }
    return Py_BuildValue("(ssl)", reached ? "yes" : "no", path_name(report.path), report.native_spins);
  } catch (const PyErrOccurred&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// This copy's own interned names and built-ins, as the module's initialisation
// makes them.
int exec_hooks(PyObject*) {
  try {
    velmorin::init_names();
    velmorin::resolve_builtins();
  } catch (const PyErrOccurred&) {
    return -1;
  }
  return 0;
}

PyMethodDef g_methods[] = {
    {"round2", round2_all, METH_O, nullptr},
    {"arm", arm, METH_O, nullptr},
    {"session", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(session)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_hooks)},
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_velmorin_native", nullptr, 0, g_methods, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__velmorin_native(void) { return PyModuleDef_Init(&g_definition); }
