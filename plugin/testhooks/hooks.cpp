// The test hooks of a test build (VELMORIN_TEST_HOOKS), compiled into the
// Velmorin library itself so that they see its own state: the interned names,
// the built-ins fixed at initialisation and the namespace watch of the module
// that ships. Initialisation registers them as the module `_velmorin_native`
// in sys.modules (never in the plug-in's namespace, and with no symbol of
// their own); a release build has none of this.
//
// round2(data) takes a bytes-like object of native doubles and returns bytes
// holding round2 of each, so that millions of values are compared with the
// runtime's round(x, 2) in one call.
//
// The session hooks play a session of the module by a path of the tests'
// choosing and say which path played:
//   arm(module)            start watching module's namespace afresh, as
//                          initialisation did; the native path runs only
//                          while nothing has changed there since
//   session(module, base_unit, initial_balance, goal, max_loss, path)
//                          path "generic": the generic path alone;
//                          path "auto": as Velmorin_Simulator chooses.
//                          Returns (answer, path taken, spins played natively).
//   reached_names()        the names the simulation paths reach, as declared
//                          (frame/reached.hpp): a tuple of (name, kind) pairs.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <iterator>

#include "testhooks/hooks.hpp"

#include "core/strings.hpp"
#include "frame/reached.hpp"
#include "velmorin/model/round2.hpp"
#include "frame/namespace_watch.hpp"
#include "simulation/session.hpp"

namespace {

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
  PyObject* out = nullptr;
  velmorin::core::ran_without_throwing("_velmorin_native", [&] {
    velmorin::sim::PathReport report;
    bool reached = false;
    if (std::strcmp(path, "generic") == 0) {
      velmorin::sim::State s = velmorin::sim::start_generic(module, session_args);
      reached = velmorin::sim::play_generic(module, s, velmorin::Ref());
    } else if (std::strcmp(path, "auto") == 0) {
      reached = velmorin::sim::simulate(module, session_args, &report);
    } else {
      velmorin::core::raise(PyExc_ValueError, "path is \"generic\" or \"auto\"");
    }
    out = Py_BuildValue("(ssL)", reached ? "yes" : "no", path_name(report.path),
                        static_cast<long long>(report.native_spins));
  });
  return out;
}

const char* kind_name(velmorin::ReachedKind kind) {
  using Kind = velmorin::ReachedKind;
  switch (kind) {
    case Kind::wheel: return "wheel";
    case Kind::session: return "session";
    case Kind::estimate: return "estimate";
    case Kind::search: return "search";
    case Kind::output: return "output";
  }
  return "?";
}

PyObject* reached_names(PyObject*, PyObject*) {
  Ref out = Ref::steal(PyTuple_New(velmorin::kReachedCount));
  if (!out) return nullptr;
  for (std::size_t k = 0; k < velmorin::kReachedCount; ++k) {
    const velmorin::ReachedEntry& entry = velmorin::kReachedNames[k];
    PyObject* pair = Py_BuildValue("(Os)", *entry.name, kind_name(entry.kind));
    if (!pair) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), pair);
  }
  return out.release();
}

PyMethodDef g_methods[] = {
    {"reached_names", reached_names, METH_NOARGS, nullptr},
    {"round2", round2_all, METH_O, nullptr},
    {"arm", arm, METH_O, nullptr},
    {"session", velmorin::core::as_cfunction(session), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace velmorin {

void register_test_hooks() {
  // The names the runtime interns below, interned here first and kept for
  // the process, as the module's own names are (names.hpp): the runtime's
  // interned strings are never freed, and these stay reachable.
  static PyObject* kept[std::size(g_methods)] = {};
  core::intern_once(kept[0], "_velmorin_native");
  for (std::size_t k = 0; g_methods[k].ml_name; ++k) core::intern_once(kept[k + 1], g_methods[k].ml_name);
  Ref hooks = require(PyModule_New("_velmorin_native"));
  require_status(PyModule_AddFunctions(hooks.get(), g_methods));
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  require_status(PyDict_SetItemString(modules, "_velmorin_native", hooks.get()));
}

}  // namespace velmorin
