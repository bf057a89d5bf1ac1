// The temporary copies' names, and the clean-up of copies that killed runs
// left beside the page.
#include "page_rewrite.hpp"

#include <string_view>

namespace velmorin::installer::page_rewrite {
namespace {

// The temporary names are .<name>.<12 lower-case hex digits>.tmp.
constexpr Py_ssize_t kDigits = 12;

// Whether `entry` (a name in the folder) is a temporary name of `name`.
bool is_temporary_name_of(PyObject* entry, PyObject* name) {
  if (!PyUnicode_Check(entry) || !PyUnicode_Check(name)) return false;
  Py_ssize_t entry_size = 0;
  Py_ssize_t name_size = 0;
  const char* e = PyUnicode_AsUTF8AndSize(entry, &entry_size);
  const char* n = PyUnicode_AsUTF8AndSize(name, &name_size);
  if (!e || !n) {
    PyErr_Clear();
    return false;
  }
  const std::string_view text(e, static_cast<size_t>(entry_size));
  const std::string_view page(n, static_cast<size_t>(name_size));
  const size_t digits_at = page.size() + 2;
  if (text.size() != digits_at + kDigits + 4 || text[0] != '.' || text.substr(1, page.size()) != page ||
      text[page.size() + 1] != '.' || text.substr(digits_at + kDigits) != ".tmp") {
    return false;
  }
  for (char c : text.substr(digits_at, kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the regular file of `status` is certainly a temporary copy that a
// killed run of the installer left: one name only, not the page, and (where
// files have owners) owned by this process's user.
bool is_left_copy(PyObject* module, PyObject* status, PyObject* page) {
  if ((field(status, str::st_mode) & 0170000) != 0100000 || field(status, str::st_nlink) != 1) return false;
  if (same_identity(status, page)) return false;
  Ref os = lookup_name(module, str::os);
  if (!PyObject_HasAttr(os.get(), str::geteuid)) return true;
  Ref me = os_call(module, str::geteuid);
  Ref owner = getattr(status, str::st_uid);
  return equal(me.get(), owner.get());
}

}  // namespace

Ref temporary_name(PyObject* module, PyObject* target) {
  Ref folder = os_path_call(module, str::dirname, target);
  Ref name = os_path_call(module, str::basename, target);
  Ref six = number(kDigits / 2);
  Ref random = os_call(module, str::urandom, six.get());
  Ref digits = call_method(random.get(), str::hex);
  // %S, not %U: the two parts come from `os` as the namespace holds it and
  // need not be str.
  Ref leaf = require(PyUnicode_FromFormat(".%S.%S.tmp", name.get(), digits.get()));
  return os_path_call(module, str::join, folder.get(), leaf.get());
}

// Removes what killed runs left beside the page. Called under the page's
// lock: a run that is alive holds it, so what is found is no live copy.
// Best effort; nothing of it is reported.
void remove_left_copies(PyObject* module, PyObject* target, PyObject* page) noexcept {
  PendingError keep;
  try {
    Ref folder = os_path_call(module, str::dirname, target);
    Ref name = os_path_call(module, str::basename, target);
    Ref entries = os_call(module, str::listdir, folder.get());
    for_each_item(entries.get(), [&](PyObject* entry) {
      if (!is_temporary_name_of(entry, name.get())) return;
      try {
        Ref full = os_path_call(module, str::join, folder.get(), entry);
        Ref status = link_status(module, full.get());
        if (is_left_copy(module, status.get(), page)) os_call(module, str::remove, full.get());
      } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
      }
    });
  } catch (...) {
  }
  PyErr_Clear();
}

}  // namespace velmorin::installer::page_rewrite
