// Whole-file text I/O through the runtime's own `open` (looked up at call
// time): the platform's default encoding, universal newlines on reading and
// the platform's line end on writing, exactly as a Python body would get.
#pragma once

#include "installer.hpp"
#include "names.hpp"
#include "page_lock.hpp"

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

// `with open(path, "r") as f: lines = f.readlines()`; UnboundLocalError
// where the file's __exit__ swallowed the read's error.
Ref read_lines(PyObject* module, PyObject* path);

// `with open(path, "r") as f: text = f.read()`, likewise.
Ref read_text(PyObject* module, PyObject* path);

// Replaces the contents of `path` with the str pieces of the list `pieces`,
// while `lock` is held (or not, see PageLock). The list may be emptied of
// its pieces (each replaced by None) once they are no longer needed. A file that could not be
// opened for writing is refused up front with the error that opening it for
// writing would give.
//
// As a rule the new contents go to a temporary file beside the real file
// behind `path`: created exclusively with mode 0600, given the original's
// owner, group, extended attributes (ACLs among them) and mode before any
// text is written, then written, synced and renamed over the original in one
// step. On any failure the original is left as it was and the temporary file
// is removed. Temporary files that a killed run left behind are removed
// under the lock (only those of the installer's own name pattern, owned by
// this user, and never the page).
//
// The page is rewritten in place instead where the rename could not keep it
// as it is: other hard links; a folder that refuses new files or renames
// (closed, append-only, immutable); a name too long for the temporary name;
// an owner, group, mode or extended attribute that this process may not give
// the new file; a page that cannot be renamed over (a bind mount). In place,
// the text is encoded once, the room for it reserved, and only then written
// in one write and the file shortened to it, so a failure known in advance
// (an encoding error, a full volume) leaves the page as it was; a kill during
// that one write leaves it part new, part old.
void rewrite(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock);

}  // namespace velmorin::installer
