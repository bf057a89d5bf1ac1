// Whole-file text I/O through the runtime's own `open` (looked up at call
// time): the platform's default encoding, universal newlines on reading and
// the platform's line end on writing, exactly as a Python body would get.
#pragma once

#include "names.hpp"
#include "installer.hpp"

namespace velmorin::installer {

// os.<name>(args...), with `os` resolved in the module namespace now.
template <class... Args>
Ref os_call(PyObject* module, PyObject* name, Args... args) {
  Ref os = lookup_name(module, str::os);
  Ref fn = getattr(os.get(), name);
  return call(fn.get(), args...);
}

// os.path.<name>(args...), likewise.
template <class... Args>
Ref os_path_call(PyObject* module, PyObject* name, Args... args) {
  Ref os = lookup_name(module, str::os);
  Ref path = getattr(os.get(), str::path);
  Ref fn = getattr(path.get(), name);
  return call(fn.get(), args...);
}

// open(path, "r").readlines(), the file closed on every path.
Ref read_lines(PyObject* module, PyObject* path);

// open(path, "r").read(), the file closed on every path.
Ref read_text(PyObject* module, PyObject* path);

// Replaces the contents of `path` with the str pieces of the list `pieces`.
// As a rule the new contents go to a temporary file in the same folder,
// created closed to everyone the original is closed to, written, flushed and
// synced, given the original's owner and group where the process may and its
// permission bits, then renamed over the original in one step; on any
// failure the original is left as it was and the temporary file is removed.
// A file with other hard links, or in a folder where no temporary file may
// be created, is rewritten in place instead (not atomic). A file that could
// not be opened for writing is refused up front with the error that opening
// it for writing would give.
void rewrite(PyObject* module, PyObject* path, PyObject* pieces);

}  // namespace velmorin::installer
