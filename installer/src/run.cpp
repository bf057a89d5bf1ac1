// The installer run: find the host's front-end files and make the four edits,
// each a complete read, change and rewrite, in order. A failing edit prints
// its line and the run goes on.
#include "fragments.hpp"
#include "names.hpp"
#include "operations.hpp"
#include "os_calls.hpp"

namespace velmorin::installer {
namespace {

void bind(PyObject* module, PyObject* name, PyObject* value) {
  require_status(PyDict_SetItem(PyModule_GetDict(module), name, value));
}

// sys._MEIPASS, or null when `sys` has no such attribute.
Ref unpack_folder(PyObject* module) {
  Ref sys = lookup_name(module, str::sys);
  Ref folder = Ref::steal(PyObject_GetAttr(sys.get(), str::MEIPASS));
  if (!folder) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrOccurred{};
    PyErr_Clear();
  }
  return folder;
}

// The folder that holds index.html and scripts.js: the unpack folder of a
// packed host, else the folder of this module's own file (always computed).
Ref front_end_folder(PyObject* module) {
  Ref file = lookup_name(module, str::dunder_file);
  Ref absolute = os_path_call(module, str::abspath, file.get());
  Ref own_folder = os_path_call(module, str::dirname, absolute.get());
  Ref unpacked = unpack_folder(module);
  return unpacked ? unpacked : own_folder;
}

struct Edit {
  int fragment;  // 0 for code1
  bool html;
  Copied copied;
};

constexpr Edit kEdits[] = {
    {0, true, Copied::none},
    {1, true, Copied::one},
    {2, false, Copied::none},
    {3, false, Copied::three},
};

}  // namespace

void run_installation(PyObject* module) {
  Ref base = front_end_folder(module);
  bind(module, str::base_path, base.get());
  Ref html = os_path_call(module, str::join, base.get(), str::index_html);
  bind(module, str::file_path_html, html.get());
  Ref js = os_path_call(module, str::join, base.get(), str::scripts_js);
  bind(module, str::file_path_js, js.get());

  for (const Edit& edit : kEdits) {
    PyObject* path = edit.html ? html.get() : js.get();
    PyObject* code = fragments::code[edit.fragment];
    insert_after_anchor(module, path, code, fragments::anchor[edit.fragment], edit.copied, Repeat::skip_if_present);
  }
}

}  // namespace velmorin::installer
