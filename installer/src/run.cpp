// The installer run: find the host's front-end files and make the four edits,
// each a complete read, change and rewrite, in order. A failing edit prints
// its line and the run goes on.
#include "fragments.hpp"
#include "names.hpp"
#include "operations.hpp"
#include "textfile.hpp"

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

// Whether `fragment` already stands in the file (as read, with universal
// newlines), so that a repeated installation does not insert it twice. A file
// that cannot be read counts as not holding it: the edit then reports why.
bool already_present(PyObject* module, PyObject* path, PyObject* fragment) {
  try {
    Ref text = read_text(module, path);
    return require_status(PySequence_Contains(text.get(), fragment)) != 0;
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    return false;
  }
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
    if (already_present(module, path, code)) continue;
    insert_after_anchor(module, path, code, fragments::anchor[edit.fragment], edit.copied);
  }
}

}  // namespace velmorin::installer
