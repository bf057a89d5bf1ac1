// Whole-file text I/O through the runtime's own `open` (looked up at call
// time): the platform's default encoding, universal newlines on reading and
// the platform's line end on writing, exactly as a Python body would get.
#pragma once

#include "refs.hpp"

namespace installer {

// open(path, "r").readlines(), the file closed on every path.
Ref read_lines(PyObject* module, PyObject* path);

// open(path, "r").read(), the file closed on every path.
Ref read_text(PyObject* module, PyObject* path);

// Replaces the contents of `path` with the str pieces of the list `pieces`,
// written one after the other. The new contents go to a temporary file in the
// same folder, which is flushed, synced to disk, given the original's
// permission bits and then renamed over the original in one step; on any
// failure the original is left as it was and the temporary file is removed.
// A file that could not be opened for writing is refused up front with the
// error that opening it for writing would give.
void rewrite(PyObject* module, PyObject* path, PyObject* pieces);

}  // namespace installer
