// The module's five operations and the installer run.
#pragma once

#include "installer.hpp"

namespace velmorin::installer {

// How many lines after the anchor line an insertion copies in front of the
// fragment (and so writes twice).
enum class Copied { none, one, three };

// Whether an insertion first looks for its fragment in the page, so that a
// repeated installation does not insert it twice.
enum class Repeat { insert, skip_if_present };

// One insertion: rewrites `path` with `code` after the first line containing
// `target`, or prints the line that says why not. The page stays locked from
// the presence check to the rewrite. Only errors of the Exception family are
// caught (and printed); others propagate as a throw.
void insert_after_anchor(PyObject* module, PyObject* path, PyObject* code, PyObject* target, Copied copied,
                         Repeat repeat = Repeat::insert);

// The installer run: base path, file paths, the four edits.
void run_installation(PyObject* module);

}  // namespace velmorin::installer
