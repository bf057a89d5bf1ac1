// The rename route: the new text written to a temporary copy beside the
// page, given the page's metadata first, then renamed over the page.
#include "native_fs.hpp"
#include "page_rewrite.hpp"

#include <cerrno>
#include <fcntl.h>
#include <utility>

namespace velmorin::installer::page_rewrite {
namespace {

#ifdef _WIN32
constexpr long kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
#else
constexpr long kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
#endif

// The temporary copy: its descriptor (owned here, so that it is closed before
// the file is removed, which Windows requires) and its identity.
class TemporaryCopy {
 public:
  TemporaryCopy(PyObject* module, Ref name, Ref fd) noexcept
      : module_(module), name_(std::move(name)), fd_(std::move(fd)) {}
  ~TemporaryCopy() {
    if (!kept_) discard();
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  // Notes which file the name holds now, just after its creation.
  // A result without st_dev and st_ino (a stand-in os) raises before it is
  // kept, so that the copy is then removed as the file just created.
  void note_identity() {
    Ref status = os_call(module_, str::fstat, fd_.get());
    same_identity(status.get(), status.get());
    identity_ = std::move(status);
  }

  PyObject* name() const { return name_.get(); }
  PyObject* fd() const { return fd_.get(); }

  // Whether the name still holds this file (no one swapped it meanwhile).
  bool still_named() {
    Ref now = link_status(module_, name_.get());
    return same_identity(now.get(), identity_.get());
  }

  void close() {
    Ref fd = std::move(fd_);
    if (fd) os_call(module_, str::close, fd.get());
  }

  // After the rename: the contents are synced and in place, so a failing
  // close changes nothing of the outcome.
  void close_after_rename() noexcept {
    kept_ = true;
    PendingError keep;
    try {
      close();
    } catch (...) {
    }
    PyErr_Clear();
  }

  void kept() { kept_ = true; }

  // Closes and removes the copy, if the name still holds it; the rewrite's
  // own error stays the one reported.
  void discard() noexcept {
    PendingError keep;
    try {
      if (fd_) {
        Ref fd = std::move(fd_);
        try {
          os_call(module_, str::close, fd.get());
        } catch (const PyErrOccurred&) {
          PyErr_Clear();
        }
      }
      // Without a noted identity the file is the one just created.
      if (!identity_ || still_named()) os_call(module_, str::remove, name_.get());
    } catch (...) {
    }
    PyErr_Clear();
    kept_ = true;
  }

 private:
  PyObject* module_;
  Ref name_;
  Ref fd_;
  Ref identity_;
  bool kept_ = false;
};

// os.open(temporary, O_CREAT | O_EXCL | ..., 0o600): a new file (an existing
// one of that name is never touched, a link never followed), closed to
// everyone but this user until the page's own metadata is given. Null (no
// error) where the folder takes no new file of that name.
Ref create_temporary(PyObject* module, PyObject* temporary) {
  Ref flags = number(kCreateFlags);
  Ref mode = number(0600);
  try {
    return os_call(module, str::open, temporary, flags.get(), mode.get());
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    if (code != EACCES && code != EPERM && code != ENAMETOOLONG && code != EROFS) throw;
    PyErr_Clear();
    return Ref{};
  }
}

// The pieces written through open(fd, "x", closefd=False): the runtime's
// text layer encodes them and ends their lines; the descriptor stays ours.
void write_copy(PyObject* module, PyObject* fd, PyObject* pieces) {
  Ref open = lookup_name(module, str::open);
  Ref file = call_with_keyword(open.get(), str::closefd, Py_False, fd, str::mode_x);
  write_with(file.get(), [&](PyObject* f) {
    const Py_ssize_t n = PyList_GET_SIZE(pieces);
    for (Py_ssize_t i = 0; i < n; ++i) call_method(f, str::write, PyList_GET_ITEM(pieces, i));
    call_method(f, str::flush);
  });
  os_call(module, str::fsync, fd);
}

// Whether the folder of `target` forbids renaming and removing its entries.
bool folder_keeps_entries(PyObject* module, PyObject* target) {
  Ref folder = os_path_call(module, str::dirname, target);
  Ref encoded = os_call(module, str::fsencode, folder.get());
  if (!PyBytes_Check(encoded.get())) return false;
  return native::folder_keeps_its_entries(encoded.get());
}

// The copy renamed over the page in one step. Where the page cannot be
// renamed over (a bind-mounted page, a folder that forbids it), the page is
// written in place instead.
void put_in_place_of(PyObject* module, TemporaryCopy& copy, PyObject* target) {
#ifdef _WIN32
  copy.close();
  native::replace_keeping_attributes(target, copy.name());
  (void)module;
#else
  if (!copy.still_named()) raise_format(PyExc_OSError, "%R was replaced while it was written", copy.name());
  try {
    os_call(module, str::replace, copy.name(), target);
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    if (code != EBUSY && code != EXDEV && code != EPERM) throw;
    PyErr_Clear();
    throw UseInPlace{};
  }
  copy.close_after_rename();
#endif
  copy.kept();
}

}  // namespace

// The rename route; throws UseInPlace before the page is touched.
void rewrite_by_rename(PyObject* module, PyObject* pieces, PyObject* target, PyObject* status) {
  if (folder_keeps_entries(module, target)) throw UseInPlace{};
  Ref temporary = temporary_name(module, target);
  Ref fd = create_temporary(module, temporary.get());
  if (!fd) throw UseInPlace{};  // a folder closed to new files, a name too long
  TemporaryCopy copy(module, temporary, fd);
  copy.note_identity();
  give_page_metadata(module, copy.fd(), target, status);
  write_copy(module, copy.fd(), pieces);
  put_in_place_of(module, copy, target);
}

}  // namespace velmorin::installer::page_rewrite
