#include "textfile.hpp"

#include "names.hpp"
#include "native_fs.hpp"

#include "core/with_block.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <utility>

namespace velmorin::installer {
namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
constexpr long kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
#else
constexpr const char* kLineEnd = "\n";
constexpr long kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
#endif

// Thrown (no Python error set) where the rename could not keep the page as
// it is but a write in place can.
struct UseInPlace {};

Ref open_file(PyObject* module, PyObject* path, PyObject* mode) {
  Ref open = lookup_name(module, str::open);
  return call(open.get(), path, mode);
}

// `with open(path, "r") as f: <name> = f.<method>()`, then <name> used: a
// file whose __exit__ swallowed the read's error leaves <name> unbound.
Ref read_with(PyObject* module, PyObject* path, PyObject* method, const char* name) {
  Ref file = open_file(module, path, str::mode_r);
  Ref result;
  const bool ran = with_block(file.get(), [&](PyObject* f) { result = call_method(f, method); });
  if (!ran) {
    raise_format(PyExc_UnboundLocalError, "cannot access local variable '%s' where it is not associated with a value",
                 name);
  }
  return result;
}

// `with file as f: body(f)` for a write of the page or of its copy. An error
// that the file's __exit__ swallowed still fails the edit with that error: a
// copy or page whose writing failed is never reported as edited.
template <class Body>
void write_with(PyObject* file, Body&& body) {
  Ref body_error;
  const bool ran = with_block(file, [&](PyObject* f) {
    try {
      body(f);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      body_error = Ref::steal(PyErr_GetRaisedException());
    } catch (const PyErrOccurred&) {
      body_error = Ref::steal(PyErr_GetRaisedException());
    }
    if (body_error) {
      PyErr_SetRaisedException(Py_NewRef(body_error.get()));
      throw PyErrOccurred{};
    }
  });
  if (!ran) {
    PyErr_SetRaisedException(body_error.release());
    throw PyErrOccurred{};
  }
}

// os.stat(path, follow_symlinks=False)
Ref link_status(PyObject* module, PyObject* path) {
  Ref os = lookup_name(module, str::os);
  Ref stat = getattr(os.get(), str::stat);
  return call_with_keyword(stat.get(), str::follow_symlinks, Py_False, path);
}

long as_long(PyObject* number) {
  const long value = PyLong_AsLong(number);
  if (value == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return value;
}

long field(PyObject* status, PyObject* name) { return as_long(getattr(status, name).get()); }

Ref number(long value) { return require(PyLong_FromLong(value)); }

bool equal(PyObject* a, PyObject* b) { return require_status(PyObject_RichCompareBool(a, b, Py_EQ)) != 0; }

// The errno of the pending OSError (the error stays set), 0 for any other.
int pending_errno() {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) return 0;
  PyObject* error = PyErr_GetRaisedException();
  PyObject* code = PyObject_GetAttr(error, str::errno_);
  int value = 0;
  if (code && PyLong_Check(code)) value = static_cast<int>(PyLong_AsLong(code));
  Py_XDECREF(code);
  PyErr_Clear();
  PyErr_SetRaisedException(error);
  return value;
}

// A pending OSError whose file is a descriptor number ("Invalid argument: 3")
// is raised again naming `path`, the file the user gave.
void name_the_file(PyObject* path) noexcept {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) return;
  PyObject* error = PyErr_GetRaisedException();
  PyObject* file = PyObject_GetAttr(error, str::filename);
  const bool descriptor = file && PyLong_Check(file);
  Py_XDECREF(file);
  PyErr_Clear();
  if (!descriptor) {
    PyErr_SetRaisedException(error);
    return;
  }
  PyObject* code = PyObject_GetAttr(error, str::errno_);
  PyObject* text = code ? PyObject_GetAttr(error, str::strerror) : nullptr;
  PyObject* named = text ? PyObject_CallFunctionObjArgs(PyExc_OSError, code, text, path, nullptr) : nullptr;
  Py_XDECREF(code);
  Py_XDECREF(text);
  if (!named) {
    PyErr_Clear();
    PyErr_SetRaisedException(error);
    return;
  }
  PyException_SetContext(named, error);  // steals error
  PyErr_SetRaisedException(named);
}

// The file that a rewrite replaces: the real file behind `path`, so that a
// link keeps pointing at the edited file as it would after an in-place write.
Ref replacement_target(PyObject* module, PyObject* path) {
  Ref real = os_path_call(module, str::realpath, path);
  Ref os = lookup_name(module, str::os);
  Ref fsdecode = getattr(os.get(), str::fsdecode);
  return call(fsdecode.get(), real.get());
}

// The temporary names are .<name>.<12 lower-case hex digits>.tmp.
constexpr Py_ssize_t kDigits = 12;

// <folder>/.<name>.<12 random hex digits>.tmp beside `target`.
Ref temporary_name(PyObject* module, PyObject* target) {
  Ref folder = os_path_call(module, str::dirname, target);
  Ref name = os_path_call(module, str::basename, target);
  Ref six = number(kDigits / 2);
  Ref random = os_call(module, str::urandom, six.get());
  Ref digits = call_method(random.get(), str::hex);
  // %S, not %U: the two parts come from `os` as the namespace holds it and
  // need not be str.
  Ref leaf = require(PyUnicode_FromFormat(".%S.%S.tmp", name.get(), digits.get()));
  return os_path_call(module, str::join, folder.get(), leaf.get());
}

// Whether `entry` (a name in the folder) is a temporary name of `name`.
bool is_temporary_name_of(PyObject* entry, PyObject* name) {
  if (!PyUnicode_Check(entry) || !PyUnicode_Check(name)) return false;
  Py_ssize_t entry_size = 0;
  Py_ssize_t name_size = 0;
  const char* e = PyUnicode_AsUTF8AndSize(entry, &entry_size);
  const char* n = PyUnicode_AsUTF8AndSize(name, &name_size);
  if (!e || !n) {
    PyErr_Clear();
    return false;
  }
  const std::string_view text(e, static_cast<size_t>(entry_size));
  const std::string_view page(n, static_cast<size_t>(name_size));
  const size_t digits_at = page.size() + 2;
  if (text.size() != digits_at + kDigits + 4 || text[0] != '.' || text.substr(1, page.size()) != page ||
      text[page.size() + 1] != '.' || text.substr(digits_at + kDigits) != ".tmp") {
    return false;
  }
  for (char c : text.substr(digits_at, kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the regular file of `status` is certainly a temporary copy that a
// killed run of the installer left: one name only, not the page, and (where
// files have owners) owned by this process's user.
bool is_left_copy(PyObject* module, PyObject* status, PyObject* page) {
  if ((field(status, str::st_mode) & 0170000) != 0100000 || field(status, str::st_nlink) != 1) return false;
  if (same_identity(status, page)) return false;
  Ref os = lookup_name(module, str::os);
  if (!PyObject_HasAttr(os.get(), str::geteuid)) return true;
  Ref me = os_call(module, str::geteuid);
  Ref owner = getattr(status, str::st_uid);
  return equal(me.get(), owner.get());
}

// Removes what killed runs left beside the page. Called under the page's
// lock: a run that is alive holds it, so what is found is no live copy.
// Best effort; nothing of it is reported.
void remove_left_copies(PyObject* module, PyObject* target, PyObject* page) noexcept {
  PendingError keep;
  try {
    Ref folder = os_path_call(module, str::dirname, target);
    Ref name = os_path_call(module, str::basename, target);
    Ref entries = os_call(module, str::listdir, folder.get());
    for_each_item(entries.get(), [&](PyObject* entry) {
      if (!is_temporary_name_of(entry, name.get())) return;
      try {
        Ref full = os_path_call(module, str::join, folder.get(), entry);
        Ref status = link_status(module, full.get());
        if (is_left_copy(module, status.get(), page)) os_call(module, str::remove, full.get());
      } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
      }
    });
  } catch (...) {
  }
  PyErr_Clear();
}

// The temporary copy: its descriptor (owned here, so that it is closed before
// the file is removed, which Windows requires) and its identity.
class TemporaryCopy {
 public:
  TemporaryCopy(PyObject* module, Ref name, Ref fd) noexcept
      : module_(module), name_(std::move(name)), fd_(std::move(fd)) {}
  ~TemporaryCopy() {
    if (!kept_) discard();
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  // Notes which file the name holds now, just after its creation.
  void note_identity() { identity_ = os_call(module_, str::fstat, fd_.get()); }

  PyObject* name() const { return name_.get(); }
  PyObject* fd() const { return fd_.get(); }

  // Whether the name still holds this file (no one swapped it meanwhile).
  bool still_named() {
    Ref now = link_status(module_, name_.get());
    return same_identity(now.get(), identity_.get());
  }

  void close() {
    Ref fd = std::move(fd_);
    if (fd) os_call(module_, str::close, fd.get());
  }

  // After the rename: the contents are synced and in place, so a failing
  // close changes nothing of the outcome.
  void close_after_rename() noexcept {
    kept_ = true;
    PendingError keep;
    try {
      close();
    } catch (...) {
    }
    PyErr_Clear();
  }

  void kept() { kept_ = true; }

  // Closes and removes the copy, if the name still holds it; the rewrite's
  // own error stays the one reported.
  void discard() noexcept {
    PendingError keep;
    try {
      if (fd_) {
        Ref fd = std::move(fd_);
        try {
          os_call(module_, str::close, fd.get());
        } catch (const PyErrOccurred&) {
          PyErr_Clear();
        }
      }
      // Without a noted identity the file is the one just created.
      if (!identity_ || still_named()) os_call(module_, str::remove, name_.get());
    } catch (...) {
    }
    PyErr_Clear();
    kept_ = true;
  }

 private:
  PyObject* module_;
  Ref name_;
  Ref fd_;
  Ref identity_;
  bool kept_ = false;
};

// os.open(temporary, O_CREAT | O_EXCL | ..., 0o600): a new file (an existing
// one of that name is never touched, a link never followed), closed to
// everyone but this user until the page's own metadata is given. Null (no
// error) where the folder takes no new file of that name.
Ref create_temporary(PyObject* module, PyObject* temporary) {
  Ref flags = number(kCreateFlags);
  Ref mode = number(0600);
  try {
    return os_call(module, str::open, temporary, flags.get(), mode.get());
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    if (code != EACCES && code != EPERM && code != ENAMETOOLONG && code != EROFS) throw;
    PyErr_Clear();
    return Ref{};
  }
}

// Runs `step`, turning a refusal of the file system (an OSError) into the
// in-place route.
template <class Step>
void or_in_place(Step&& step) {
  try {
    step();
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    throw UseInPlace{};
  }
}

bool os_has(PyObject* module, PyObject* name) {
  Ref os = lookup_name(module, str::os);
  return PyObject_HasAttr(os.get(), name) != 0;
}

// os.listxattr(where), empty where the file system keeps no such attributes.
Ref attribute_names(PyObject* module, PyObject* where) {
  try {
    return os_call(module, str::listxattr, where);
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    if (code != ENOTSUP && code != EOPNOTSUPP) throw;
    PyErr_Clear();
    return new_list();
  }
}

// The page's extended attributes (ACLs among them) on the copy, and no
// access ACL that the page does not have (a folder's default ACL gives the
// new file one).
void copy_attributes(PyObject* module, PyObject* fd, PyObject* target) {
  Ref wanted = attribute_names(module, target);
  Ref present = attribute_names(module, fd);
  const bool acl_inherited = require_status(PySequence_Contains(present.get(), str::acl_access)) != 0;
  if (acl_inherited && require_status(PySequence_Contains(wanted.get(), str::acl_access)) == 0) {
    os_call(module, str::removexattr, fd, str::acl_access);
  }
  for_each_item(wanted.get(), [&](PyObject* name) {
    Ref value = os_call(module, str::getxattr, target, name);
    if (require_status(PySequence_Contains(present.get(), name)) != 0) {
      Ref own = os_call(module, str::getxattr, fd, name);
      if (equal(own.get(), value.get())) return;  // security labels given alike, say
    }
    os_call(module, str::setxattr, fd, name, value.get());
  });
}

// The page's owner, group, extended attributes and mode on the still empty
// copy, all through its descriptor. Where any of them cannot be given (no
// right to give the owner or group, no chmod on the file system, an owner
// the user namespace does not map), the page is written in place instead, so
// that it keeps all of them; so the owner of a page never changes, and a
// write in place by another user clears set-id bits as the system does.
void give_page_metadata(PyObject* module, PyObject* fd, PyObject* target, PyObject* status) {
  Ref now = os_call(module, str::fstat, fd);
  Ref uid = getattr(status, str::st_uid);
  Ref gid = getattr(status, str::st_gid);
  Ref uid_now = getattr(now.get(), str::st_uid);
  Ref gid_now = getattr(now.get(), str::st_gid);
  if (os_has(module, str::fchown) && !(equal(uid.get(), uid_now.get()) && equal(gid.get(), gid_now.get()))) {
    or_in_place([&] { os_call(module, str::fchown, fd, uid.get(), gid.get()); });
  }
  if (os_has(module, str::listxattr)) or_in_place([&] { copy_attributes(module, fd, target); });
  const long mode = field(status, str::st_mode) & 07777;
  if (os_has(module, str::fchmod)) {
    Ref after = os_call(module, str::fstat, fd);
    if ((field(after.get(), str::st_mode) & 07777) != mode) {
      Ref bits = number(mode);
      or_in_place([&] { os_call(module, str::fchmod, fd, bits.get()); });
    }
  }
}

// The pieces written through open(fd, "x", closefd=False): the runtime's
// text layer encodes them and ends their lines; the descriptor stays ours.
void write_copy(PyObject* module, PyObject* fd, PyObject* pieces) {
  Ref open = lookup_name(module, str::open);
  Ref file = call_with_keyword(open.get(), str::closefd, Py_False, fd, str::mode_x);
  write_with(file.get(), [&](PyObject* f) {
    const Py_ssize_t n = PyList_GET_SIZE(pieces);
    for (Py_ssize_t i = 0; i < n; ++i) call_method(f, str::write, PyList_GET_ITEM(pieces, i));
    call_method(f, str::flush);
  });
  os_call(module, str::fsync, fd);
}

// The pieces as the text layer of `file` would write them: its encoding and
// error handler, the platform's line end, one incremental encoder (so a
// byte-order mark comes once), into one buffer. The list `pieces` is left
// holding None.
Ref encode_pieces(PyObject* file, PyObject* pieces) {
  Ref encoding = getattr(file, str::encoding);
  Ref errors = getattr(file, str::errors);
  Ref codecs = require(PyImport_Import(str::codecs));
  Ref factory = call_method(codecs.get(), str::getincrementalencoder, encoding.get());
  Ref encoder = call(factory.get(), errors.get());
  Ref line_end = require(PyUnicode_FromString(kLineEnd));
  const bool translate = kLineEnd[1] != '\0';
  Ref data = require(PyByteArray_FromStringAndSize(nullptr, 0));
  auto add = [&](PyObject* text, PyObject* final) {
    Ref bytes = call_method(encoder.get(), str::encode, text, final);
    data = require(PySequence_InPlaceConcat(data.get(), bytes.get()));
  };
  const Py_ssize_t n = PyList_GET_SIZE(pieces);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* piece = PyList_GET_ITEM(pieces, i);
    if (!PyUnicode_Check(piece)) {
      raise_format(PyExc_TypeError, "write() argument must be str, not %.100s", Py_TYPE(piece)->tp_name);
    }
    Ref text = translate ? require(PyUnicode_Replace(piece, str::lf, line_end.get(), -1)) : Ref::newref(piece);
    add(text.get(), Py_False);
    // Encoded, the piece is no longer needed: a page read only by this edit
    // is freed as its bytes are made, so it is held about once.
    text = Ref{};
    require_status(PyList_SetItem(pieces, i, Py_NewRef(Py_None)));
  }
  add(str::empty, Py_True);
  return data;
}

// os.write until all of `data` is written from the file's start: one write
// as a rule.
void write_all(PyObject* module, PyObject* fd, PyObject* data) {
  Ref zero = number(0);
  os_call(module, str::lseek, fd, zero.get(), zero.get());
  Ref view = require(PyMemoryView_FromObject(data));
  const Py_ssize_t size = PyByteArray_GET_SIZE(data);
  Py_ssize_t done = 0;
  while (done < size) {
    Ref rest = require(PySequence_GetSlice(view.get(), done, size));
    Ref written = os_call(module, str::write, fd, rest.get());
    const Py_ssize_t n = PyLong_AsSsize_t(written.get());
    if (n < 0 && PyErr_Occurred()) throw PyErrOccurred{};
    if (n <= 0) raise(PyExc_OSError, "write made no progress");
    done += n;
  }
  call_method(view.get(), str::release);
}

// The whole new text written over the file itself: every name of a
// hard-linked file sees it, and a folder closed to new files does not stop
// it. The text is encoded before anything changes and the room for it is
// reserved, so that an encoding error or a full volume leave the page as it
// was; then the bytes go in one write from the start, and the file is
// shortened to them last.
void rewrite_in_place(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock) {
  Ref page = open_file(module, path, str::mode_r_plus);
  write_with(page.get(), [&](PyObject* file) {
    Ref fd = call_method(file, str::fileno);
    if (lock.status()) {
      Ref now = os_call(module, str::fstat, fd.get());
      if (!same_identity(now.get(), lock.status())) {
        raise_format(PyExc_OSError, "%R was replaced during the edit", path);
      }
    }
    Ref data = encode_pieces(file, pieces);
    const Py_ssize_t size = PyByteArray_GET_SIZE(data.get());
    native::reserve_room(fd.get(), path, size);
    write_all(module, fd.get(), data.get());
    Ref length = require(PyLong_FromSsize_t(size));
    os_call(module, str::ftruncate, fd.get(), length.get());
    os_call(module, str::fsync, fd.get());
  });
}

bool has_other_names(PyObject* status) { return field(status, str::st_nlink) > 1; }

// Whether the folder of `target` forbids renaming and removing its entries.
bool folder_keeps_entries(PyObject* module, PyObject* target) {
  Ref folder = os_path_call(module, str::dirname, target);
  Ref encoded = os_call(module, str::fsencode, folder.get());
  if (!PyBytes_Check(encoded.get())) return false;
  return native::folder_keeps_its_entries(encoded.get());
}

// The copy renamed over the page in one step. Where the page cannot be
// renamed over (a bind-mounted page, a folder that forbids it), the page is
// written in place instead.
void put_in_place_of(PyObject* module, TemporaryCopy& copy, PyObject* target) {
#ifdef _WIN32
  copy.close();
  native::replace_keeping_attributes(target, copy.name());
  (void)module;
#else
  if (!copy.still_named()) raise_format(PyExc_OSError, "%R was replaced while it was written", copy.name());
  try {
    os_call(module, str::replace, copy.name(), target);
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    if (code != EBUSY && code != EXDEV && code != EPERM) throw;
    PyErr_Clear();
    throw UseInPlace{};
  }
  copy.close_after_rename();
#endif
  copy.kept();
}

// The rename route; throws UseInPlace before the page is touched.
void rewrite_by_rename(PyObject* module, PyObject* pieces, PyObject* target, PyObject* status) {
  if (folder_keeps_entries(module, target)) throw UseInPlace{};
  Ref temporary = temporary_name(module, target);
  Ref fd = create_temporary(module, temporary.get());
  if (!fd) throw UseInPlace{};  // a folder closed to new files, a name too long
  TemporaryCopy copy(module, temporary, fd);
  copy.note_identity();
  give_page_metadata(module, copy.fd(), target, status);
  write_copy(module, copy.fd(), pieces);
  put_in_place_of(module, copy, target);
}

void rewrite_page(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock) {
  // Opening for reading and writing checks what opening for writing would,
  // with the same error text, but empties nothing.
  Ref probe = open_file(module, path, str::mode_r_plus);
  with_block(probe.get(), [](PyObject*) {});
  Ref target = replacement_target(module, path);
  Ref status = os_call(module, str::stat, target.get());
  if (lock.held()) remove_left_copies(module, target.get(), status.get());
  if (has_other_names(status.get())) return rewrite_in_place(module, path, pieces, lock);
  try {
    rewrite_by_rename(module, pieces, target.get(), status.get());
  } catch (const UseInPlace&) {
    rewrite_in_place(module, path, pieces, lock);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw PyErrOccurred{};
  }
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path) {
  return read_with(module, path, str::readlines, "lines");
}

Ref read_text(PyObject* module, PyObject* path) {
  return read_with(module, path, str::read, "text");
}

void rewrite(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock) {
  try {
    rewrite_page(module, path, pieces, lock);
  } catch (const PyErrOccurred&) {
    name_the_file(path);
    throw;
  }
}

}  // namespace velmorin::installer
