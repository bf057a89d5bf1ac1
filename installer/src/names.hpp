// Interned strings, made once per process at initialisation. The module can
// only be initialised in one interpreter, so they live for the process.
#pragma once

#include "core/strings.hpp"
#include "installer.hpp"

// X(identifier, "text")
#define INSTALLER_STRINGS(X)              \
  X(os, "os")                             \
  X(sys, "sys")                           \
  X(builtins, "builtins")                 \
  X(open, "open")                         \
  X(print, "print")                       \
  X(path, "path")                         \
  X(abspath, "abspath")                   \
  X(dirname, "dirname")                   \
  X(basename, "basename")                 \
  X(join, "join")                         \
  X(stat, "stat")                         \
  X(st_mode, "st_mode")                   \
  X(fstat, "fstat")                       \
  X(st_nlink, "st_nlink")                 \
  X(st_uid, "st_uid")                     \
  X(st_dev, "st_dev")                     \
  X(st_ino, "st_ino")                     \
  X(st_size, "st_size")                   \
  X(st_mtime_ns, "st_mtime_ns")           \
  X(dup, "dup")                           \
  X(io, "io")                             \
  X(BytesIO, "BytesIO")                   \
  X(TextIOWrapper, "TextIOWrapper")       \
  X(fchmod, "fchmod")                     \
  X(fchown, "fchown")                     \
  X(geteuid, "geteuid")                   \
  X(ftruncate, "ftruncate")               \
  X(lseek, "lseek")                       \
  X(fsencode, "fsencode")                 \
  X(codecs, "codecs")                     \
  X(getincrementalencoder, "getincrementalencoder") \
  X(release, "release")                   \
  X(filename, "filename")                 \
  X(strerror, "strerror")                 \
  X(errno_, "errno")                      \
  X(encode, "encode")                     \
  X(encoding, "encoding")                 \
  X(errors, "errors")                     \
  X(fsync, "fsync")                       \
  X(flush, "flush")                       \
  X(readlines, "readlines")               \
  X(write, "write")                       \
  X(close, "close")                       \
  X(rstrip, "rstrip")                     \
  X(endswith, "endswith")                 \
  X(count, "count")                       \
  X(dunder_file, "__file__")              \
  X(MEIPASS, "_MEIPASS")                  \
  X(base_path, "base_path")               \
  X(file_path_html, "file_path_html")     \
  X(file_path_js, "file_path_js")         \
  X(index_html, "index.html")             \
  X(scripts_js, "scripts.js")             \
  X(mode_r, "r")                          \
  X(mode_x, "x")                          \
  X(lf, "\n")                             \
  X(empty, "")                            \
  X(div_open, "<div")                     \
  X(div_close, "</div>")                  \
  X(brace_open, "{")                      \
  X(brace_close, "}")

namespace velmorin::installer {

namespace str {
INSTALLER_STRINGS(VELMORIN_CORE_DECLARE_STRING)
}  // namespace str

// The builtins module's namespace, where `open` and `print` are looked up at
// every call (after the module's own namespace), as a function body would.
namespace builtin {
inline PyObject* dict = nullptr;  // a strong reference, kept for the process
}

// Creates the strings (once per process) and resolves the builtins; throws on
// failure.
void init_names();

// `name` as a function body of the module sees it at this moment: the
// module's namespace, then the built-ins. NameError when neither has it.
inline Ref lookup_name(PyObject* module, PyObject* name) {
  return velmorin::core::lookup_name(module, name, builtin::dict);
}

}  // namespace velmorin::installer
