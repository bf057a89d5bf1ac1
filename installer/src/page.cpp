// An edit of a page, and the promises it keeps:
//
//  1. The page is never lost, and a failed edit never leaves it cut or mixed;
//     a killed one only until the next edit. It is only ever written in place
//     (never removed, renamed or replaced), and only after a recovery copy of
//     its old bytes is on the disk beside it (journal.hpp): a write that
//     fails puts the old page back at once, and the next edit puts it back,
//     before anything else, after a kill or a power loss (which can leave it
//     part new, part old until then). Where the folder takes no such copy
//     (closed, append-only or immutable; a name too long), the new text is
//     encoded and its room reserved before the page is touched (fallocate,
//     else by writing the new tail first), so an encoding error or a full
//     volume leaves it as it was, and it goes in one write: only a kill or a
//     power loss during that write can mix such a page.
//  2. Every fragment goes in once under installers at work together: the
//     page's own file is locked from before its read to after its write,
//     and no edit ever gives the page another file to lock.
//  3. No one's update is lost: just before the write, the page must still be
//     the file locked and read (by name, size and time), else one line and
//     no change.
//  4. Nothing is exposed and the page's metadata stays: the page keeps its
//     file, so its owner, group, mode, ACLs, attributes and flags stay (its
//     owner's set-id bits, which the system clears on a write, are given
//     back); the copy is readable by the page's owner only.
//  5. Never a hang: the page is opened once, without blocking, refused
//     unless it is a regular file, and read through that descriptor; the
//     lock is waited for two seconds at most, then one line and no change.
//  6. Nothing of anyone else's is removed: the one file an edit removes is
//     the recovery copy, known by its name beside the page and its first
//     line, and only under the page's lock.
#include "page.hpp"

#include "core/with_block.hpp"
#include "journal.hpp"
#include "native_fs.hpp"
#include "os_calls.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <new>

namespace velmorin::installer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLockWait = std::chrono::seconds(2);

#ifdef _WIN32
constexpr long kReadWrite = O_RDWR | O_BINARY | O_NOINHERIT;
constexpr long kReadOnly = O_RDONLY | O_BINARY | O_NOINHERIT;
constexpr const char* kLineEnd = "\r\n";
#else
constexpr long kReadWrite = O_RDWR | O_NONBLOCK | O_CLOEXEC;
constexpr long kReadOnly = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr const char* kLineEnd = "\n";
#endif

constexpr long long kFileType = 0170000;
constexpr long long kRegular = 0100000;
constexpr long long kFolder = 0040000;

// A descriptor closed at the end of the scope unless kept.
struct Descriptor {
  PyObject* module;
  Ref fd;
  ~Descriptor() {
    if (fd) close_quietly(module, fd.get());
  }
  Ref keep() { return std::move(fd); }
};

// `with file as f: <name> = f.<method>()`, then <name> used: a file whose
// __exit__ swallowed the read's error leaves <name> unbound.
Ref read_with(PyObject* file, PyObject* method, const char* name) {
  Ref result;
  const bool ran = with_block(file, [&](PyObject* f) { result = call_method(f, method); });
  if (!ran) {
    raise_format(PyExc_UnboundLocalError, "cannot access local variable '%s' where it is not associated with a value",
                 name);
  }
  return result;
}

// `with file as f: body(f)` for a write. An error that the file's __exit__
// swallowed still fails the edit: a page whose writing failed is never
// reported as edited.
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

// A file of the runtime's own on a duplicate of `fd`: closing it leaves `fd`
// (and its lock) as it is.
Ref open_duplicate(PyObject* module, PyObject* fd, PyObject* mode) {
  Ref dup = os_call(module, str::dup, fd);
  try {
    return open_file(module, dup.get(), mode);
  } catch (const PyErrOccurred&) {
    close_quietly(module, dup.get());
    throw;
  }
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

// The text encoding and error handler that open() takes by default.
void default_encoding(Ref& encoding, Ref& errors) {
  Ref io = require(PyImport_Import(str::io));
  Ref memory = call_method(io.get(), str::BytesIO);
  Ref text = call_method(io.get(), str::TextIOWrapper, memory.get());
  encoding = getattr(text.get(), str::encoding);
  errors = getattr(text.get(), str::errors);
}

// The pieces as the runtime's text layer writes them: the encoding and its
// error handler, the platform's line end, one incremental encoder (so a
// byte-order mark comes once), into one buffer. Each piece is let go (None
// in the list) once encoded, so that the page is held about once.
Ref encode_pieces(PyObject* encoding, PyObject* errors, PyObject* pieces) {
  Ref codecs = require(PyImport_Import(str::codecs));
  Ref factory = call_method(codecs.get(), str::getincrementalencoder, encoding);
  Ref encoder = call(factory.get(), errors);
  Ref line_end = require(PyUnicode_FromString(kLineEnd));
  const bool translate = kLineEnd[1] != '\0';
  Ref data = require(PyByteArray_FromStringAndSize(nullptr, 0));
  auto add = [&](PyObject* text, PyObject* final) {
    Ref bytes = call_method(encoder.get(), str::encode, text, final);
    data = require(PySequence_InPlaceConcat(data.get(), bytes.get()));
  };
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces); ++i) {
    PyObject* piece = PyList_GET_ITEM(pieces, i);
    if (!PyUnicode_Check(piece)) {
      raise_format(PyExc_TypeError, "write() argument must be str, not %.100s", Py_TYPE(piece)->tp_name);
    }
    Ref text = translate ? require(PyUnicode_Replace(piece, str::lf, line_end.get(), -1)) : Ref::newref(piece);
    add(text.get(), Py_False);
    text = Ref{};
    require_status(PyList_SetItem(pieces, i, Py_NewRef(Py_None)));
  }
  add(str::empty, Py_True);
  return data;
}

// os.write until data[0:size] is written from the file's start.
void write_all(PyObject* module, PyObject* fd, PyObject* data, Py_ssize_t size) {
  Ref zero = number(0);
  os_call(module, str::lseek, fd, zero.get(), zero.get());
  Ref view = require(PyMemoryView_FromObject(data));
  for (Py_ssize_t done = 0; done < size;) {
    Ref rest = require(PySequence_GetSlice(view.get(), done, size));
    Ref written = os_call(module, str::write, fd, rest.get());
    const Py_ssize_t n = PyLong_AsSsize_t(written.get());
    if (n < 0 && PyErr_Occurred()) throw PyErrOccurred{};
    if (n <= 0) raise(PyExc_OSError, "write made no progress");
    done += n;
  }
  call_method(view.get(), str::release);
}

[[noreturn]] void raise_changed(PyObject* name) {
  raise_format(PyExc_OSError, "%R was changed by another program during the edit; it was not edited", name);
}

}  // namespace

Page::~Page() {
  if (!fd_) return;
  native::unlock(fd_.get());
  close_quietly(module_, fd_.get());
}

// os.open for reading and writing, without blocking (a FIFO without writer
// does not hold the edit); for reading only where writing is refused, the
// refusal kept as the error that opening for writing would give. Null
// (error cleared unless `report`) when it cannot be opened at all.
Ref Page::open_descriptor(bool report) {
  Ref flags = number(kReadWrite);
  try {
    return os_call(module_, str::open, name_.get(), flags.get());
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    if (code != EACCES && code != EPERM && code != EROFS && code != ETXTBSY) {
      if (report) throw;
      PyErr_Clear();
      return Ref{};
    }
    write_error_ = Ref::steal(PyErr_GetRaisedException());
  }
  flags = number(kReadOnly);
  try {
    return os_call(module_, str::open, name_.get(), flags.get());
  } catch (const PyErrOccurred&) {
    if (report || !PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    return Ref{};
  }
}

// Opens, checks and locks the page, and puts back what a killed edit left.
// False (with `report`, the error) when it cannot be opened: the caller's
// open() then says why.
bool Page::acquire(bool report) {
  if (!name_) {
    // A path's own conversion runs once, here; what is no path, or may be a
    // descriptor number to open() (which then converts it its own way), is
    // left to the caller's open() to read, and locked for the write only.
    const bool path_like = PyUnicode_Check(path_) || PyBytes_Check(path_) ||
                           (PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(path_)), "__fspath__") &&
                            !PyNumber_Check(path_));
    if (!path_like && !report) return false;
    name_ = require(PyOS_FSPath(path_));
  }
  const auto deadline = Clock::now() + kLockWait;
  for (;;) {
    Descriptor fd{module_, open_descriptor(report)};
    if (!fd.fd) return false;
    Ref status = os_call(module_, str::fstat, fd.fd.get());
    const long long type = field(status.get(), str::st_mode) & kFileType;
    if (type == kFolder) {
      if (!report) return false;  // open() itself says "Is a directory"
      // Made from the number, not through errno: on Windows this module's C
      // runtime is not the interpreter's, whose errno Python would read.
      Ref error = require(PyObject_CallFunction(PyExc_OSError, "isO", EISDIR, "Is a directory", name_.get()));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
      throw PyErrOccurred{};
    }
    if (type != kRegular) raise_format(PyExc_OSError, "Not a regular file: %R", name_.get());
    while (!native::try_lock(fd.fd.get())) {
      if (Clock::now() >= deadline) {
        raise_format(PyExc_TimeoutError, "%R stayed locked by another program; it was not edited", name_.get());
      }
      native::pause_briefly();
    }
    // The name may have been given another file while this edit waited.
    Ref now = Ref::steal(PyObject_CallOneArg(getattr(lookup_name(module_, str::os).get(), str::stat).get(),
                                             name_.get()));
    if (!now) {
      if (!PyErr_ExceptionMatches(PyExc_OSError)) throw PyErrOccurred{};
      PyErr_Clear();
    }
    if (now && same_identity(now.get(), status.get())) {
      fd_ = fd.keep();
      recover_page(module_, name_.get(), fd_.get(), status.get());
      native::seek_to(fd_.get(), 0);  // Windows moves the position on a write at an offset
      status_ = os_call(module_, str::fstat, fd_.get());
      return true;
    }
    native::unlock(fd.fd.get());
    if (Clock::now() >= deadline) raise_changed(name_.get());
  }
}

Ref Page::read_lines() {
  if (!acquire(false)) {
    Ref file = open_file(module_, name_ ? name_.get() : path_, str::mode_r);
    return read_with(file.get(), str::readlines, "lines");
  }
  Ref file = open_duplicate(module_, fd_.get(), str::mode_r);
  Ref lines = read_with(file.get(), str::readlines, "lines");
  encoding_ = Ref::steal(PyObject_GetAttr(file.get(), str::encoding));
  errors_ = encoding_ ? Ref::steal(PyObject_GetAttr(file.get(), str::errors)) : Ref{};
  if (!encoding_ || !errors_) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrOccurred{};
    PyErr_Clear();
    encoding_ = errors_ = Ref{};
  }
  return lines;
}

// The page is still the file that was locked and read: same file under its
// name, same size and time.
void Page::check_unchanged() {
  Ref now = os_call(module_, str::fstat, fd_.get());
  for (PyObject* name : {str::st_size, str::st_mtime_ns}) {
    if (!equal(getattr(now.get(), name).get(), getattr(status_.get(), name).get())) raise_changed(name_.get());
  }
  Ref named;
  try {
    named = os_call(module_, str::stat, name_.get());
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    raise_changed(name_.get());
  }
  if (!same_identity(named.get(), status_.get())) raise_changed(name_.get());
}

void Page::rewrite(PyObject* pieces) {
  try {
    if (!fd_) acquire(true);  // an open() of the caller's that did not open the page
    if (write_error_) {
      PyErr_SetRaisedException(Py_NewRef(write_error_.get()));
      throw PyErrOccurred{};
    }
    check_unchanged();
    Journal journal = Journal::begin(module_, name_.get(), fd_.get(), status_.get());
    if (journal) {
      write_journaled(pieces, journal);
    } else {
      write_encoded(pieces);
    }
    give_mode_back();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw PyErrOccurred{};
  } catch (const PyErrOccurred&) {
    name_the_file(path_);
    throw;
  }
}

// The pieces through the runtime's text layer over the page from its
// start, the file shortened to them and synced; on any failure the old
// page back from the copy.
void Page::write_journaled(PyObject* pieces, Journal& journal) {
  try {
    native::seek_to(fd_.get(), 0);
    Ref file = open_duplicate(module_, fd_.get(), str::mode_x);
    write_with(file.get(), [&](PyObject* f) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces); ++i) call_method(f, str::write, PyList_GET_ITEM(pieces, i));
      call_method(f, str::flush);
    });
    const long long size = native::position(fd_.get());
    Ref length = number(size);
    os_call(module_, str::ftruncate, fd_.get(), length.get());
    os_call(module_, str::fsync, fd_.get());
    if (native::size_of(fd_.get()) != size) raise(PyExc_OSError, "the page was not shortened to its new text");
  } catch (...) {
    if (!PyErr_Occurred()) PyErr_NoMemory();  // std::bad_alloc
    if (journal.restore()) {
      journal.finish();
    } else {
      journal.keep();
    }
    throw PyErrOccurred{};
  }
  journal.finish();
}

// Without a copy: encoded first, room reserved, then one write.
void Page::write_encoded(PyObject* pieces) {
  if (!encoding_) default_encoding(encoding_, errors_);
  Ref data = encode_pieces(encoding_.get(), errors_.get(), pieces);
  const Py_ssize_t size = PyByteArray_GET_SIZE(data.get());
  const long long old = native::size_of(fd_.get());
  Py_ssize_t head = size;
  if (!native::reserve_room(fd_.get(), name_.get(), size) && size > old) {
    // The new tail first, beyond the old end: a full volume refuses it
    // before any byte of the page has changed.
    try {
      native::write_at(fd_.get(), old, PyByteArray_AS_STRING(data.get()) + old, static_cast<size_t>(size - old));
    } catch (const PyErrOccurred&) {
      PendingError keep;
      try {
        native::set_size(fd_.get(), old);
      } catch (...) {
      }
      PyErr_Clear();
      throw;
    }
    head = static_cast<Py_ssize_t>(old);
  }
  write_all(module_, fd_.get(), data.get(), head);
  Ref length = number(size);
  os_call(module_, str::ftruncate, fd_.get(), length.get());
  os_call(module_, str::fsync, fd_.get());
}

// The system clears set-id bits on a write by anyone without the right to
// keep them, the owner too; the owner may give them back.
void Page::give_mode_back() noexcept {
  PendingError keep;
  try {
    Ref os = lookup_name(module_, str::os);
    if (!PyObject_HasAttr(os.get(), str::fchmod) || !PyObject_HasAttr(os.get(), str::geteuid)) return;
    const long long mode = field(status_.get(), str::st_mode) & 07777;
    Ref now = os_call(module_, str::fstat, fd_.get());
    if ((field(now.get(), str::st_mode) & 07777) == mode) return;
    Ref me = os_call(module_, str::geteuid);
    if (!equal(me.get(), getattr(now.get(), str::st_uid).get())) return;
    Ref bits = number(mode);
    os_call(module_, str::fchmod, fd_.get(), bits.get());
  } catch (...) {
  }
  PyErr_Clear();
}

}  // namespace velmorin::installer
