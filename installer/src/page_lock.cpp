#include "page_lock.hpp"

#include "names.hpp"
#include "native_fs.hpp"
#include "textfile.hpp"

#include <fcntl.h>
#include <utility>

namespace velmorin::installer {
namespace {

// Windows has no FIFOs or device nodes a page could be; the type check and
// the descriptor helpers are POSIX only.
#ifndef _WIN32
constexpr long kFileType = 0170000;
constexpr long kRegular = 0100000;
constexpr long kFolder = 0040000;

long file_type(PyObject* status) {
  Ref mode = getattr(status, str::st_mode);
  const long value = PyLong_AsLong(mode.get());
  if (value == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return value & kFileType;
}

// The one line for a page that is a FIFO, a device or a socket.
[[noreturn]] void refuse_special(PyObject* path) { raise_format(PyExc_OSError, "Not a regular file: %R", path); }

// os.close(fd), keeping a pending error; `fd` is empty afterwards.
void close_quietly(PyObject* module, Ref& fd) noexcept {
  Ref owned = std::move(fd);
  PendingError keep;
  try {
    os_call(module, str::close, owned.get());
  } catch (...) {
  }
  PyErr_Clear();
}

// os.stat(path), or null (error cleared) when the path names nothing now.
Ref status_by_name(PyObject* module, PyObject* path) {
  try {
    return os_call(module, str::stat, path);
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    return Ref{};
  }
}

// os.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), or null (error cleared)
// when it cannot be opened so.
Ref open_without_blocking(PyObject* module, PyObject* path) {
  Ref flags = require(PyLong_FromLong(O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  try {
    return os_call(module, str::open, path, flags.get());
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    return Ref{};
  }
}

// fcntl.flock(fd, LOCK_EX); false (error cleared) where the file system has
// no such locks. The runtime's call waits with the interpreter released and
// lets a signal's handler (KeyboardInterrupt) end the wait.
bool flock_exclusive(PyObject* fd) {
  Ref fcntl = require(PyImport_Import(str::fcntl));
  Ref flock = getattr(fcntl.get(), str::flock);
  Ref exclusive = getattr(fcntl.get(), str::lock_ex);
  try {
    call(flock.get(), fd, exclusive.get());
    return true;
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    return false;
  }
}
#endif

}  // namespace

bool same_identity(PyObject* a, PyObject* b) {
  for (PyObject* field : {str::st_dev, str::st_ino}) {
    Ref x = getattr(a, field);
    Ref y = getattr(b, field);
    if (require_status(PyObject_RichCompareBool(x.get(), y.get(), Py_EQ)) == 0) return false;
  }
  return true;
}

namespace {

// The path to lock by: a str or bytes path as given, a pathlib path as its
// text (its conversion runs no code of the caller's); null for any other
// object, whose conversion open() alone makes, once, as the plain read does.
Ref lockable_path(PyObject* path) {
  if (PyUnicode_Check(path) || PyBytes_Check(path)) return Ref::newref(path);
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* pathlib = PyDict_GetItemWithError(modules, str::pathlib);  // borrowed
  if (!pathlib) {
    require_no_error();
    return Ref{};  // no pathlib loaded, so no pathlib path
  }
  Ref pure = getattr(pathlib, str::PurePath);
  if (require_status(PyObject_IsInstance(path, pure.get())) == 0) return Ref{};
  return require(PyOS_FSPath(path));
}

}  // namespace

PageLock::PageLock(PyObject* module, PyObject* path) : module_(module) {
  Ref name = lockable_path(path);
  if (!name) return;
  // A page replaced while this edit waited is locked anew; a few rounds are
  // enough for any number of installers taking turns.
  for (int round = 0; round < 64; ++round) {
    if (try_lock(name.get())) return;
    if (!fd_ && !handle_) return;
  }
}


#ifdef _WIN32
bool PageLock::try_lock(PyObject* path) {
  if (handle_) {
    native::unlock_page(handle_);
    handle_ = nullptr;
  }
  handle_ = native::lock_page(path);
  if (!handle_) return false;
  if (native::same_file(handle_, path)) {
    held_ = true;
    return true;
  }
  return false;
}

PageLock::~PageLock() {
  if (handle_) native::unlock_page(handle_);
}
#else
bool PageLock::try_lock(PyObject* path) {
  if (fd_) close_quietly(module_, fd_);
  Ref fd = open_without_blocking(module_, path);
  if (!fd) return false;
  fd_ = fd;
  Ref status = os_call(module_, str::fstat, fd.get());
  const long type = file_type(status.get());
  if (type == kFolder) {
    close_quietly(module_, fd_);  // open() itself says "Is a directory"
    return false;
  }
  if (type != kRegular) refuse_special(path);
  if (!flock_exclusive(fd.get())) {
    close_quietly(module_, fd_);
    return false;
  }
  // The page may have been replaced while this edit waited for the lock.
  Ref now = status_by_name(module_, path);
  if (!now || !same_identity(status.get(), now.get())) return false;
  status_ = status;
  held_ = true;
  return true;
}

PageLock::~PageLock() {
  if (fd_) close_quietly(module_, fd_);  // closing the descriptor releases the lock
}
#endif

}  // namespace velmorin::installer
