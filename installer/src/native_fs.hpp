// What the runtime's `os` module does not offer: reserving room in a file
// without changing its size, the folder flags that forbid renames, and on
// Windows the page's lock and its replacement.
#pragma once

#include "installer.hpp"

namespace velmorin::installer::native {

// Room for `size` bytes from the start of the open file `fd` (a descriptor
// of the runtime), its size unchanged. False when the file system cannot
// reserve room (the write then finds out); a refusal for want of room is
// raised naming `path`.
bool reserve_room(PyObject* fd, PyObject* path, long long size);

// Whether the folder (a bytes path) is append-only or immutable, so that a
// temporary file made there could be neither renamed nor removed.
bool folder_keeps_its_entries(PyObject* folder);

#ifdef _WIN32
// The page's lock: a handle that lets the page be replaced, holding an
// exclusive lock on one byte far beyond its end, where no read or write of
// its text meets it. Null with no error when the page cannot be opened or
// locked (the edit then goes on unlocked and its read reports why), after a
// short wait where a rival's replacement may hide it; raises for a page that
// is no disk file, or when a signal's handler raises during that wait.
void* lock_page(PyObject* path);
// Whether `handle` and `path` name the same file now.
bool same_file(void* handle, PyObject* path);
void unlock_page(void* handle) noexcept;
// ReplaceFileW: the page keeps its security, attributes and identity and
// takes the temporary file's contents; raises naming `target`.
void replace_keeping_attributes(PyObject* target, PyObject* temporary);
#endif

}  // namespace velmorin::installer::native
