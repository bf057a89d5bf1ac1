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
#include "testhooks/hooks.hpp"

#include "core/entry.hpp"
#include "core/strings.hpp"
#include "frame/frame.hpp"
#include "frame/reached.hpp"
#include "velmorin/model/round2.hpp"
#include "frame/namespace_watch.hpp"
#include "simulation/session.hpp"

#include <cstring>
#include <iterator>

namespace velmorin::testhooks {
namespace {

// The hooks, in the order the module lists them.
#define HOOK_FUNCTIONS(NOARGS, O, KW)                                         \
  NOARGS(reached_names)                                                       \
  O(round2)                                                                   \
  O(arm)                                                                      \
  KW(session, "module", "base_unit", "initial_balance", "goal", "max_loss", "path")
HOOK_FUNCTIONS(VELMORIN_CORE_DECLARE_NOARGS, VELMORIN_CORE_DECLARE_O, VELMORIN_CORE_DECLARE_KW)

#define HOOK_ENTRY_NOARGS(name) VELMORIN_CORE_ENTRY_NOARGS("_velmorin_native", name)
#define HOOK_ENTRY_O(name) VELMORIN_CORE_ENTRY_O("_velmorin_native", name)
#define HOOK_ENTRY_KW(name) VELMORIN_CORE_ENTRY_KW("_velmorin_native", name, params::name)

// The bytes of a bytes-like object, released on every path.
class Buffer {
 public:
  explicit Buffer(PyObject* data) { require_status(PyObject_GetBuffer(data, &view_, PyBUF_SIMPLE)); }
  ~Buffer() { PyBuffer_Release(&view_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  const char* bytes() const noexcept { return static_cast<const char*>(view_.buf); }
  Py_ssize_t size() const noexcept { return view_.len; }

 private:
  Py_buffer view_;
};

Ref round2_impl(PyObject*, PyObject* data) {
  Buffer in(data);
  if (in.size() % static_cast<Py_ssize_t>(sizeof(double)) != 0) {
    core::raise(PyExc_ValueError, "length is not a whole number of doubles");
  }
  Ref out = require(PyBytes_FromStringAndSize(nullptr, in.size()));
  char* dst = PyBytes_AS_STRING(out.get());
  for (Py_ssize_t at = 0; at < in.size(); at += sizeof(double)) {
    double x;
    std::memcpy(&x, in.bytes() + at, sizeof x);
    const double r = model::round2(x);
    std::memcpy(dst + at, &r, sizeof r);
  }
  return out;
}

Ref arm_impl(PyObject*, PyObject* module) {
  if (!PyModule_Check(module)) core::raise(PyExc_TypeError, "arm() needs a module");
  watch_namespace(module);
  if (namespace_changed()) core::raise(PyExc_RuntimeError, "no dict watcher could be had");
  return Ref::newref(Py_None);
}

const char* path_name(sim::PathReport::Path path) {
  using Path = sim::PathReport::Path;
  switch (path) {
    case Path::native: return "native";
    case Path::handed_over: return "handed over";
    case Path::generic: return "generic";
  }
  return "?";
}

Ref session_impl(PyObject*, const std::array<PyObject*, 6>& a) {
  PyObject* module = a[0];
  if (!PyModule_Check(module)) core::raise(PyExc_TypeError, "session() needs a module");
  if (!PyUnicode_Check(a[5])) core::raise(PyExc_TypeError, "session() needs the path as a str");
  const sim::Arguments session_args{a[1], a[2], a[3], a[4]};
  const char* path = PyUnicode_AsUTF8(a[5]);
  if (!path) throw core::PyErrOccurred{};
  sim::PathReport report;
  bool reached = false;
  if (std::strcmp(path, "generic") == 0) {
    sim::State s = sim::start_generic(module, session_args);
    reached = sim::play_generic(module, s, Ref());
  } else if (std::strcmp(path, "auto") == 0) {
    reached = sim::simulate(module, session_args, &report);
  } else {
    core::raise(PyExc_ValueError, "path is \"generic\" or \"auto\"");
  }
  return require(Py_BuildValue("(ssL)", reached ? "yes" : "no", path_name(report.path),
                               static_cast<long long>(report.native_spins)));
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

Ref reached_names_impl(PyObject*) {
  Ref out = require(PyTuple_New(kReachedCount));
  for (std::size_t k = 0; k < kReachedCount; ++k) {
    const ReachedEntry& entry = kReachedNames[k];
    PyObject* pair = require(Py_BuildValue("(Os)", *entry.name, kind_name(entry.kind))).release();
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), pair);
  }
  return out;
}

HOOK_ENTRY_NOARGS(reached_names)
HOOK_ENTRY_O(round2)
HOOK_ENTRY_O(arm)
HOOK_ENTRY_KW(session)

PyMethodDef g_methods[] = {
    HOOK_FUNCTIONS(VELMORIN_CORE_METHOD_NOARGS, VELMORIN_CORE_METHOD_O, VELMORIN_CORE_METHOD_KW)
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace velmorin::testhooks

namespace velmorin {

void register_test_hooks() {
  // The names the runtime interns below, interned here first and kept for
  // the process, as the module's own names are (names.hpp): the runtime's
  // interned strings are never freed, and these stay reachable.
  using testhooks::g_methods;
  static PyObject* kept[std::size(g_methods)] = {};
  core::intern_once(kept[0], "_velmorin_native");
  for (std::size_t k = 0; g_methods[k].ml_name; ++k) core::intern_once(kept[k + 1], g_methods[k].ml_name);
  core::Ref hooks = core::require(PyModule_New("_velmorin_native"));
  core::require_status(PyModule_AddFunctions(hooks.get(), g_methods));
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  core::require_status(PyDict_SetItemString(modules, "_velmorin_native", hooks.get()));
}

}  // namespace velmorin
