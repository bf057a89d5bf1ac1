#include "native_fs.hpp"

#include "os_calls.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace velmorin::installer::native {
namespace {

#ifdef _WIN32
// The OS handle behind a descriptor of the runtime's own C library, which
// need not be the one this module is linked with.
HANDLE handle_of(PyObject* fd) {
  Ref msvcrt = require(PyImport_ImportModule("msvcrt"));
  Ref get = require(PyObject_GetAttrString(msvcrt.get(), "get_osfhandle"));
  Ref handle = call(get.get(), fd);
  const long long value = PyLong_AsLongLong(handle.get());
  if (value == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

[[noreturn]] void raise_last_error() {
  PyErr_SetFromWindowsErr(static_cast<int>(GetLastError()));
  throw PyErrOccurred{};
}

void check(BOOL ok) {
  if (!ok) raise_last_error();
}

OVERLAPPED at(long long offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

OVERLAPPED far_byte() { return at(0x7FFFFFFFFFFFFFFELL); }

LARGE_INTEGER large(long long value) {
  LARGE_INTEGER l;
  l.QuadPart = value;
  return l;
}
#else
int descriptor(PyObject* fd) {
  const long value = PyLong_AsLong(fd);
  if (value == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return static_cast<int>(value);
}

[[noreturn]] void raise_errno(int code) {
  errno = code;
  PyErr_SetFromErrno(PyExc_OSError);
  throw PyErrOccurred{};
}

// Runs `call` (returning -1 with errno on failure) with the interpreter
// released, again after EINTR once pending signals' handlers have run.
template <class Call>
long long retrying(Call&& call) {
  for (;;) {
    long long result;
    int code;
    Py_BEGIN_ALLOW_THREADS
    result = call();
    code = errno;
    Py_END_ALLOW_THREADS
    if (result >= 0) return result;
    if (code != EINTR) raise_errno(code);
    if (PyErr_CheckSignals() < 0) throw PyErrOccurred{};
  }
}
#endif

}  // namespace

#ifdef _WIN32
bool try_lock(PyObject* fd) {
  HANDLE h = handle_of(fd);
  OVERLAPPED o = far_byte();
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
  raise_last_error();
}

void unlock(PyObject* fd) noexcept {
  PendingError keep;
  try {
    OVERLAPPED o = far_byte();
    UnlockFileEx(handle_of(fd), 0, 1, 0, &o);
  } catch (...) {
  }
  PyErr_Clear();
}

void pause_briefly() {
  Py_BEGIN_ALLOW_THREADS
  Sleep(5);
  Py_END_ALLOW_THREADS
  if (PyErr_CheckSignals() < 0) throw PyErrOccurred{};
}

long long size_of(PyObject* fd) {
  LARGE_INTEGER size;
  check(GetFileSizeEx(handle_of(fd), &size));
  return size.QuadPart;
}

long long position(PyObject* fd) {
  LARGE_INTEGER now;
  check(SetFilePointerEx(handle_of(fd), large(0), &now, FILE_CURRENT));
  return now.QuadPart;
}

void seek_to(PyObject* fd, long long offset) { check(SetFilePointerEx(handle_of(fd), large(offset), nullptr, FILE_BEGIN)); }

void read_at(PyObject* fd, long long offset, char* buffer, size_t n) {
  HANDLE h = handle_of(fd);
  while (n > 0) {
    OVERLAPPED o = at(offset);
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    BOOL ok;
    Py_BEGIN_ALLOW_THREADS
    ok = ReadFile(h, buffer, want, &got, &o);
    Py_END_ALLOW_THREADS
    if (!ok && GetLastError() != ERROR_HANDLE_EOF) raise_last_error();
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      raise_last_error();
    }
    buffer += got, offset += got, n -= got;
  }
}

void write_at(PyObject* fd, long long offset, const char* buffer, size_t n) {
  HANDLE h = handle_of(fd);
  while (n > 0) {
    OVERLAPPED o = at(offset);
    DWORD put = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    BOOL ok;
    Py_BEGIN_ALLOW_THREADS
    ok = WriteFile(h, buffer, want, &put, &o);
    Py_END_ALLOW_THREADS
    if (!ok) raise_last_error();
    buffer += put, offset += put, n -= put;
  }
}

void set_size(PyObject* fd, long long size) {
  HANDLE h = handle_of(fd);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  check(SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end));
}

void sync(PyObject* fd) {
  HANDLE h = handle_of(fd);
  BOOL ok;
  Py_BEGIN_ALLOW_THREADS
  ok = FlushFileBuffers(h);
  Py_END_ALLOW_THREADS
  check(ok);
}

bool reserve_room(PyObject* fd, PyObject* path, long long size) {
  // Only ever grown here: an allocation below the file's size would cut it.
  HANDLE h = handle_of(fd);
  if (size <= size_of(fd)) return true;
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = size;
  BOOL ok;
  Py_BEGIN_ALLOW_THREADS
  ok = SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info);
  Py_END_ALLOW_THREADS
  if (ok) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
    PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, static_cast<int>(code), path);
    throw PyErrOccurred{};
  }
  return false;
}

void close_and_remove(PyObject* module, Ref fd, PyObject* name) noexcept {
  PendingError keep;
  try {
    if (fd) os_call(module, str::close, fd.get());
  } catch (...) {
  }
  PyErr_Clear();
  PyObject* text = nullptr;
  if (PyUnicode_FSDecoder(name, &text)) {
    wchar_t* wide = PyUnicode_AsWideCharString(text, nullptr);
    if (wide) DeleteFileW(wide);
    PyMem_Free(wide);
  }
  Py_XDECREF(text);
  PyErr_Clear();
}

bool folder_keeps_its_entries(PyObject*) { return false; }

void sync_folder(PyObject*) {}
#else
bool try_lock(PyObject* fd) {
  const int d = descriptor(fd);
  for (;;) {
    if (flock(d, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) raise_errno(errno);
  }
}

void unlock(PyObject*) noexcept {}

void pause_briefly() {
  const timespec pause{0, 5'000'000};
  Py_BEGIN_ALLOW_THREADS
  nanosleep(&pause, nullptr);
  Py_END_ALLOW_THREADS
  if (PyErr_CheckSignals() < 0) throw PyErrOccurred{};
}

long long size_of(PyObject* fd) {
  struct stat status;
  if (fstat(descriptor(fd), &status) != 0) raise_errno(errno);
  return status.st_size;
}

long long position(PyObject* fd) {
  const int d = descriptor(fd);
  return retrying([&] { return static_cast<long long>(lseek(d, 0, SEEK_CUR)); });
}

void seek_to(PyObject* fd, long long offset) {
  const int d = descriptor(fd);
  retrying([&] { return static_cast<long long>(lseek(d, offset, SEEK_SET)); });
}

void read_at(PyObject* fd, long long offset, char* buffer, size_t n) {
  const int d = descriptor(fd);
  while (n > 0) {
    const long long got = retrying([&] { return static_cast<long long>(pread(d, buffer, n, offset)); });
    if (got == 0) raise_errno(EIO);  // shorter than its header says
    buffer += got, offset += got, n -= static_cast<size_t>(got);
  }
}

void write_at(PyObject* fd, long long offset, const char* buffer, size_t n) {
  const int d = descriptor(fd);
  while (n > 0) {
    const long long put = retrying([&] { return static_cast<long long>(pwrite(d, buffer, n, offset)); });
    buffer += put, offset += put, n -= static_cast<size_t>(put);
  }
}

void set_size(PyObject* fd, long long size) {
  const int d = descriptor(fd);
  retrying([&] { return static_cast<long long>(ftruncate(d, size)); });
}

void sync(PyObject* fd) {
  const int d = descriptor(fd);
  retrying([&] { return static_cast<long long>(fsync(d)); });
}

bool reserve_room(PyObject* fd, PyObject* path, long long size) {
#ifdef __linux__
  const int d = descriptor(fd);
  if (size == 0) return true;
  for (;;) {
    int result;
    int code;
    Py_BEGIN_ALLOW_THREADS
    result = fallocate(d, FALLOC_FL_KEEP_SIZE, 0, size);
    code = errno;
    Py_END_ALLOW_THREADS
    if (result == 0) return true;
    if (code == EINTR) {
      if (PyErr_CheckSignals() < 0) throw PyErrOccurred{};
      continue;
    }
    if (code == ENOSPC || code == EDQUOT || code == EFBIG) {
      errno = code;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
      throw PyErrOccurred{};
    }
    return false;  // EOPNOTSUPP (ext2, many FUSE file systems), ENOSYS and the like
  }
#else
  (void)fd, (void)path, (void)size;
  return false;
#endif
}

bool folder_keeps_its_entries(PyObject* folder) {
#ifdef __linux__
  const char* name = PyBytes_AsString(folder);
  if (!name) throw PyErrOccurred{};
  const int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  (void)folder;
  return false;
#endif
}

void close_and_remove(PyObject* module, Ref fd, PyObject* name) noexcept {
  PendingError keep;
  PyObject* bytes = nullptr;
  if (fd && PyUnicode_FSConverter(name, &bytes)) {
    struct stat named, held;
    const int d = static_cast<int>(PyLong_AsLong(fd.get()));
    if (!PyErr_Occurred() && lstat(PyBytes_AS_STRING(bytes), &named) == 0 && fstat(d, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      unlink(PyBytes_AS_STRING(bytes));
    }
  }
  Py_XDECREF(bytes);
  PyErr_Clear();
  try {
    if (fd) os_call(module, str::close, fd.get());
  } catch (...) {
  }
  PyErr_Clear();
}

void sync_folder(PyObject* folder) {
  const char* name = PyBytes_AsString(folder);
  if (!name) throw PyErrOccurred{};
  const int fd = static_cast<int>(retrying([&] { return static_cast<long long>(open(name, O_RDONLY | O_CLOEXEC)); }));
  const int result = fsync(fd);
  const int code = errno;
  close(fd);
  // A folder that cannot be synced (some network and FUSE file systems)
  // says so with EINVAL; its entries then reach the disk as the system does.
  if (result != 0 && code != EINVAL && code != ENOTSUP) raise_errno(code);
}
#endif

}  // namespace velmorin::installer::native
