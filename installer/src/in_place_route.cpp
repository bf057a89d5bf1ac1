// The in-place route: the new text written over the page's own file.
#include "native_fs.hpp"
#include "page_rewrite.hpp"

namespace velmorin::installer::page_rewrite {
namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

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

}  // namespace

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

}  // namespace velmorin::installer::page_rewrite
