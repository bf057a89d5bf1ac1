// The reader of the saved form settings: form_data.txt holds one JSON object.
#include "core/with_block.hpp"
#include "frame/published.hpp"

namespace velmorin {
namespace {

// `with open(path, "r") as f: data = json.load(f)`: the file is closed on
// every path, and a parse error is raised after the close.
Ref load_json(PyObject* module, PyObject* path) {
  Ref file = ops::call(builtin::open, path, str::r);
  Ref data;
  const bool ran = core::with_block(file.get(), [&](PyObject* f) {
    Ref json = lookup_name(module, str::json);
    Ref load = ops::getattr(json.get(), str::load);
    data = ops::call(load.get(), f);
  });
  // exit swallowed the error, so `data` was never bound.
  if (!ran) raise(PyExc_UnboundLocalError, "cannot access local variable 'data' where it is not associated with a value");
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
