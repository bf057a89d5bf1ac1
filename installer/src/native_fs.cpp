/*
 * Makes the system calls behind the page edit: reserving disk room, recognising folders whose
 * entries cannot be changed, and on Windows locking, identifying and replacing the page. Failures
 * that must stop the edit are thrown as Python exceptions, while an unsupported request or a page
 * that cannot be opened or locked comes back as false or null. Calls that may wait release the
 * interpreter meanwhile. On Windows the handle from lock_page is passed to same_file and finally
 * to unlock_page.
 */
#include "native_fs.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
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

// The path as Windows takes it.
class WidePath {
 public:
  explicit WidePath(PyObject* path) {
    Ref text = require(PyOS_FSPath(path));
    // The conversion below takes only str, so a bytes path is first decoded with the file system
    // encoding.
    if (PyBytes_Check(text.get())) text = require(PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(text.get())));
    // With no size pointer, a path containing a null character raises ValueError instead of being
    // cut short to another file's name.
    wide_ = PyUnicode_AsWideCharString(text.get(), nullptr);
    if (!wide_) throw PyErrOccurred{};
  }
  ~WidePath() { PyMem_Free(wide_); }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;
  const wchar_t* get() const { return wide_; }

 private:
  wchar_t* wide_ = nullptr;
};

[[noreturn]] void raise_windows_error(DWORD code, PyObject* path) {
  PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, static_cast<int>(code), path);
  throw PyErrOccurred{};
}

bool file_id(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != 0; }

// `error` receives GetLastError() as the open left it, before the
// interpreter is taken back.
HANDLE open_shared(const WidePath& path, DWORD access, DWORD* error = nullptr) {
  HANDLE h;
  DWORD code;
  Py_BEGIN_ALLOW_THREADS
  h = CreateFileW(path.get(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  code = GetLastError();
  Py_END_ALLOW_THREADS
  if (error) *error = code;
  return h;
}

// While a rival installer replaces the page, its name can for a moment name
// no file (Wine's ReplaceFileW moves the old file away, then the new one in)
// or a file held open for its move without sharing. Such an open is tried
// again, 1 + 2 + ... + 128 ms in all, before the edit goes on unlocked.
constexpr DWORD kLongestPauseMs = 128;

bool replacement_under_way(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_SHARING_VIOLATION; }

HANDLE open_to_lock(const WidePath& path) {
  for (DWORD pause_ms = 1;; pause_ms *= 2) {
    DWORD code = 0;
    HANDLE h = open_shared(path, GENERIC_READ, &code);
    // The pause doubles from 1 to 128 ms. When it reaches 256 the last result is returned as it
    // is, so a lasting failure costs nine opens and 255 ms of sleep.
    if (h != INVALID_HANDLE_VALUE || !replacement_under_way(code) || pause_ms > kLongestPauseMs) return h;
    Py_BEGIN_ALLOW_THREADS
    Sleep(pause_ms);
    Py_END_ALLOW_THREADS
    if (PyErr_CheckSignals() < 0) throw PyErrOccurred{};
  }
}
#else
[[noreturn]] void raise_errno(int code, PyObject* path) {
  errno = code;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
  throw PyErrOccurred{};
}
#endif

}  // namespace

// Returns true when the room is held and false when the system cannot reserve it, which does not
// stop the edit. A full volume throws, and rewrite_in_place calls this before its first write so
// that the throw comes while the old text still stands.
bool reserve_room(PyObject* fd, PyObject* path, long long size) {
#ifdef _WIN32
  HANDLE h = handle_of(fd);
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = size;
  BOOL ok;
  Py_BEGIN_ALLOW_THREADS
  ok = SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info);
  Py_END_ALLOW_THREADS
  if (ok) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) raise_windows_error(code, path);
  return false;
#elif defined(__linux__)
  const long descriptor = PyLong_AsLong(fd);
  if (descriptor == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  // fallocate rejects a length of zero, and an empty text needs no room.
  if (size == 0) return true;
  for (;;) {
    int result;
    int code;
    // KEEP_SIZE allocates blocks without changing the file's length, so readers see no zero bytes
    // after the old text.
    Py_BEGIN_ALLOW_THREADS
    result = fallocate(static_cast<int>(descriptor), FALLOC_FL_KEEP_SIZE, 0, size);
    // Saved at once, because taking the interpreter back may run calls that change errno.
    code = errno;
    Py_END_ALLOW_THREADS
    if (result == 0) return true;
    if (code == EINTR) {
      // A signal interrupted the call: its Python handler runs first, so Ctrl+C can end the edit,
      // and otherwise the reservation is tried again.
      if (PyErr_CheckSignals() < 0) throw PyErrOccurred{};
      continue;
    }
    if (code == ENOSPC || code == EDQUOT || code == EFBIG) raise_errno(code, path);
    return false;  // EOPNOTSUPP, ENOSYS and the like: nothing reserved
  }
#else
  (void)fd, (void)path, (void)size;
  return false;
#endif
}

// True for a folder flagged append-only or immutable, where entries cannot be renamed or removed.
// A folder that cannot be opened, or a file system without these flags, counts as false. `folder`
// must be bytes.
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

#ifdef _WIN32
// The caller owns the returned handle and must give it to unlock_page. Null means that the page
// could not be opened or locked; something other than a disk file throws.
void* lock_page(PyObject* path) {
  WidePath wide(path);
  HANDLE h = open_to_lock(wide);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    raise_format(PyExc_OSError, "Not a regular file: %R", path);
  }
  // Windows enforces byte locks against other handles, so the locked byte is at offset
  // 0x7FFFFFFFFFFFFFFE, far beyond any text. Installers exclude each other there while the page
  // itself stays readable and writable.
  OVERLAPPED far_byte{};
  far_byte.Offset = 0xFFFFFFFEu;
  far_byte.OffsetHigh = 0x7FFFFFFFu;
  BOOL ok;
  // Without the fail-immediately flag this waits until the current holder lets go.
  Py_BEGIN_ALLOW_THREADS
  ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
  Py_END_ALLOW_THREADS
  if (!ok) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

// A handle stays with its file even when the name is given to another one, so this tells whether
// the lock still covers what `path` names now. A name that cannot be opened counts as different.
bool same_file(void* handle, PyObject* path) {
  WidePath wide(path);
  // Access 0 asks only for metadata, which is enough for the identity.
  HANDLE now = open_shared(wide, 0);
  if (now == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION held{}, named{};
  const bool same = file_id(static_cast<HANDLE>(handle), held) && file_id(now, named) &&
                    held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(now);
  return same;
}

// Closing the handle also gives up the byte lock.
void unlock_page(void* handle) noexcept { CloseHandle(static_cast<HANDLE>(handle)); }

// ReplaceFileW carries the old page's attributes and access list over to the new file, which a
// plain rename would not. No backup name is given, so the old text is not kept.
void replace_keeping_attributes(PyObject* target, PyObject* temporary) {
  WidePath replaced(target);
  WidePath replacement(temporary);
  BOOL ok;
  Py_BEGIN_ALLOW_THREADS
  ok = ReplaceFileW(replaced.get(), replacement.get(), nullptr, 0, nullptr, nullptr);
  Py_END_ALLOW_THREADS
  if (!ok) raise_windows_error(GetLastError(), target);
}
#endif

}  // namespace velmorin::installer::native
