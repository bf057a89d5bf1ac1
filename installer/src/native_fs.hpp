// What the runtime's `os` module does not offer, or not on every platform,
// on a descriptor of the runtime (`fd`, an int): the page's lock, reads and
// writes at an offset that a replaced `os` cannot misdirect (the recovery
// copy and the restore rely on them), room reserved without a size change,
// and the folder flags that forbid removing an entry. Each raises OSError.
#pragma once

#include "installer.hpp"

#include <cstddef>

namespace velmorin::installer::native {

// An exclusive lock on the page without waiting: flock on POSIX, on Windows
// LockFileEx on one byte far beyond any text, where no read or write meets
// it. False when another process holds it.
bool try_lock(PyObject* fd);
// Windows releases the byte itself; POSIX releases the lock on close.
void unlock(PyObject* fd) noexcept;
// A few milliseconds with the interpreter released; a signal's handler that
// raises (KeyboardInterrupt) ends the wait.
void pause_briefly();

long long size_of(PyObject* fd);
long long position(PyObject* fd);
void seek_to(PyObject* fd, long long offset);
// All `n` bytes, or OSError (EIO for a file shorter than asked).
void read_at(PyObject* fd, long long offset, char* buffer, size_t n);
void write_at(PyObject* fd, long long offset, const char* buffer, size_t n);
void set_size(PyObject* fd, long long size);
void sync(PyObject* fd);

// Room for `size` bytes from the start of the file, its size unchanged.
// False where the file system cannot reserve room; a refusal for want of
// room is raised naming `path`.
bool reserve_room(PyObject* fd, PyObject* path, long long size);

// Whether the folder (a bytes path) is append-only or immutable, so that a
// copy made there could not be removed.
bool folder_keeps_its_entries(PyObject* folder);

// Closes `fd` (the recovery copy, a descriptor of the runtime's os.open) and
// removes the file `name` if it is still that file: no one gave the name
// another file meanwhile (POSIX; on Windows an open file cannot be renamed
// away). Errors are kept from the caller: the copy is marked done first.
void close_and_remove(PyObject* module, Ref fd, PyObject* name) noexcept;

// fsync of the folder (a bytes path), so that a new entry in it survives a
// power loss; nothing to do on Windows.
void sync_folder(PyObject* folder);

}  // namespace velmorin::installer::native
