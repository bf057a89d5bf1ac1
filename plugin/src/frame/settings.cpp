// The reader of the saved form settings: form_data.txt holds one JSON object.
#include "frame/published.hpp"

namespace velmorin {
namespace {

// `exit(type, value, traceback)` for a with-block left by the pending
// exception, which is the handled exception while exit runs (so an error of
// exit chains to it). Returns whether exit swallowed it; otherwise throws.
bool exit_with_error(PyObject* exit, PyObject* file) {
  Ref error = Ref::steal(PyErr_GetRaisedException());
  Ref tb = Ref::steal(PyException_GetTraceback(error.get()));
  int verdict = -1;
  {
    HandlingScope handling(error.get());
    Ref swallow = Ref::steal(PyObject_CallFunctionObjArgs(
        exit, file, reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get(), tb ? tb.get() : Py_None, nullptr));
    // The truth test of exit's answer still runs while the error is handled,
    // so an error of it chains to the body's too.
    if (swallow) verdict = PyObject_IsTrue(swallow.get());
  }
  if (verdict < 0) throw PyErrOccurred{};
  if (verdict) return true;
  PyErr_SetRaisedException(error.release());
  throw PyErrOccurred{};
}

// `with open(path, "r") as f: data = json.load(f)`: the file is closed on
// every path, and a parse error is raised after the close.
Ref load_json(PyObject* module, PyObject* path) {
  Ref file = ops::call(builtin::open, path, str::r);
  Ref exit = ops::getattr(reinterpret_cast<PyObject*>(Py_TYPE(file.get())), str::dunder_exit);
  Ref entered = ops::call_method(file.get(), str::dunder_enter);
  Ref data;
  try {
    Ref json = lookup_name(module, str::json);
    Ref load = ops::getattr(json.get(), str::load);
    data = ops::call(load.get(), entered.get());
  } catch (const PyErrOccurred&) {
    exit_with_error(exit.get(), file.get());
    // exit swallowed the error, so `data` was never bound.
    raise(PyExc_UnboundLocalError, "cannot access local variable 'data' where it is not associated with a value");
  }
  require(PyObject_CallFunctionObjArgs(exit.get(), file.get(), Py_None, Py_None, Py_None, nullptr));
  return data;
}

}  // namespace

Ref read_data_from_file_impl(PyObject* module, PyObject* path) {
  Ref os = lookup_name(module, str::os);
  Ref stat = ops::getattr(os.get(), str::stat);
  Ref status = ops::call(stat.get(), path);
  Ref size = ops::getattr(status.get(), str::st_size);
  if (ops::eq(size.get(), num::int_(0))) return Ref::newref(Py_None);
  return load_json(module, path);
}

// (data.get("Velmorin_color"), data.get("option_menu_mode"),
//  data.get("switch_color_velmorin")): values as parsed, None when absent.
Ref process_data_impl(PyObject*, PyObject* data) {
  Ref color = ops::call_method(data, str::get, str::Velmorin_color);
  Ref mode = ops::call_method(data, str::get, str::option_menu_mode);
  Ref threshold = ops::call_method(data, str::get, str::switch_color_velmorin);
  return ops::tuple(color.get(), mode.get(), threshold.get());
}

VELMORIN_ENTRY_O(read_data_from_file)
VELMORIN_ENTRY_O(process_data)

}  // namespace velmorin
