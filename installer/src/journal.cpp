#include "journal.hpp"

#include "native_fs.hpp"
#include "os_calls.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorin::installer {
namespace {

constexpr std::string_view kLive = "velmorin page copy: live\n";
constexpr std::string_view kDone = "velmorin page copy: done\n";
constexpr size_t kTrailer = 17;  // 16 hex digits and a line feed
constexpr size_t kChunk = 1 << 20;  // a whole number of words

#ifdef _WIN32
constexpr long kCreate = O_RDWR | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
constexpr long kRead = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr long kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr long kRead = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#endif

// FNV-1a's step over 64-bit little-endian words (then the last bytes one
// by one), which changes with any change of any one word: tells a whole copy
// from one that a kill or a power loss cut. Chunks are whole words but the
// last.
struct Checksum {
  static constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t value = 14695981039346656037ull;
  void add(const char* data, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word = 0;
      for (int k = 7; k >= 0; --k) word = (word << 8) | static_cast<unsigned char>(data[i + k]);
      value = (value ^ word) * kPrime;
    }
    for (; i < n; ++i) value = (value ^ static_cast<unsigned char>(data[i])) * kPrime;
  }
  std::string text() const {
    std::string hex(kTrailer, '\n');  // 16 hex digits, then a line feed
    for (int i = 0; i < 16; ++i) hex[static_cast<size_t>(i)] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 15];
    return hex;
  }
};

// <folder>/.<name>.velmorin.tmp for the page `name` (str or bytes).
Ref copy_name(PyObject* module, PyObject* name) {
  Ref folder = os_path_call(module, str::dirname, name);
  Ref leaf = os_path_call(module, str::basename, name);
  const bool bytes = PyBytes_Check(name);
  Ref dot = require(bytes ? PyBytes_FromString(".") : PyUnicode_FromString("."));
  Ref tail = require(bytes ? PyBytes_FromString(".velmorin.tmp") : PyUnicode_FromString(".velmorin.tmp"));
  Ref dotted = require(PyNumber_Add(dot.get(), leaf.get()));
  Ref full = require(PyNumber_Add(dotted.get(), tail.get()));
  return os_path_call(module, str::join, folder.get(), full.get());
}

// The folder of `name` as bytes, "." for a bare name.
Ref folder_bytes(PyObject* module, PyObject* name) {
  Ref folder = os_path_call(module, str::dirname, name);
  if (require_status(PyObject_IsTrue(folder.get())) == 0) folder = require(PyUnicode_FromString("."));
  Ref encoded = os_call(module, str::fsencode, folder.get());
  if (!PyBytes_Check(encoded.get())) raise(PyExc_TypeError, "os.fsencode() must return bytes");
  return encoded;
}

// "<dev> <ino>\n" of a stat result: which file a copy guards.
std::string identity_line(PyObject* status) {
  Ref line = require(PyUnicode_FromFormat("%S %S\n", getattr(status, str::st_dev).get(),
                                          getattr(status, str::st_ino).get()));
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(line.get(), &n);
  if (!text) throw PyErrOccurred{};
  return std::string(text, static_cast<size_t>(n));
}

// Copies `size` bytes from `from` at `from_at` to `to` at `to_at`, in chunks.
void copy_bytes(PyObject* from, long long from_at, PyObject* to, long long to_at, long long size, Checksum* sum) {
  std::vector<char> buffer(static_cast<size_t>(size < static_cast<long long>(kChunk) ? size : kChunk));
  for (long long done = 0; done < size;) {
    const size_t n = static_cast<size_t>(size - done < static_cast<long long>(kChunk) ? size - done : kChunk);
    native::read_at(from, from_at + done, buffer.data(), n);
    if (sum) sum->add(buffer.data(), n);
    if (to) native::write_at(to, to_at + done, buffer.data(), n);
    done += static_cast<long long>(n);
  }
}

// The parts of a copy, as read from its start.
// The header's numbers are written and read here, not by the C runtime's
// printf and strtoll, whose state on Windows is not the interpreter's.
std::string decimal(long long value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value > 0);
  return digits;
}

// A size written by decimal(): digits only, no sign, no overflow.
bool parse_size(std::string_view text, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

struct Parsed {
  bool live = false;
  std::string identity;
  long long body_at = 0;
  long long body_size = 0;
};

// The copy's header, or false when the file is no copy of this installer's.
// A start of the first line alone (nothing at all, even) is a copy that an
// edit killed as it made it, before it touched the page.
bool parse_header(const std::string& head, Parsed& out) {
  if (head.size() < kLive.size() && kLive.starts_with(head)) return out.live = false, true;
  const bool live = head.starts_with(kLive);
  if (!live && !head.starts_with(kDone)) return false;
  out.live = live;
  const size_t second = head.find('\n', kLive.size());
  const size_t third = second == std::string::npos ? second : head.find('\n', second + 1);
  if (third == std::string::npos) return out.live = false, true;  // torn: no whole header
  out.identity = head.substr(kLive.size(), second + 1 - kLive.size());
  if (!parse_size(std::string_view(head).substr(second + 1, third - second - 1), out.body_size)) {
    return out.live = false, true;
  }
  out.body_at = static_cast<long long>(third + 1);
  return true;
}

// Whether the body of the copy open as `fd` (of `size` bytes) is whole.
bool is_whole(PyObject* fd, long long size, const Parsed& parsed) {
  if (size != parsed.body_at + parsed.body_size + static_cast<long long>(kTrailer)) return false;
  Checksum sum;
  copy_bytes(fd, parsed.body_at, nullptr, 0, parsed.body_size, &sum);
  char trailer[kTrailer];
  native::read_at(fd, parsed.body_at + parsed.body_size, trailer, kTrailer);
  return sum.text() == std::string_view(trailer, kTrailer);
}

// os.open(name, flags[, mode]), or null (error cleared) for the errors that
// say no such copy can be there or made.
template <class... Mode>
Ref open_copy(PyObject* module, PyObject* name, long flags, std::initializer_list<int> absent, Mode... mode) {
  Ref how = number(flags);
  try {
    return os_call(module, str::open, name, how.get(), mode...);
  } catch (const PyErrOccurred&) {
    const int code = pending_errno();
    for (int quiet : absent) {
      if (code == quiet) {
        PyErr_Clear();
        return Ref{};
      }
    }
    throw;
  }
}

}  // namespace

Journal::Journal(PyObject* module, Ref name, Ref fd, Ref page_fd) noexcept
    : module_(module), name_(std::move(name)), fd_(std::move(fd)), page_fd_(std::move(page_fd)) {}

Journal::Journal(Journal&& other) noexcept
    : module_(other.module_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      page_fd_(std::move(other.page_fd_)),
      body_at_(other.body_at_),
      body_size_(other.body_size_) {}

Journal::~Journal() {
  if (fd_) close_and_remove();  // the page was not touched
}

Journal Journal::begin(PyObject* module, PyObject* name, PyObject* page_fd, PyObject* status) {
  if (native::folder_keeps_its_entries(folder_bytes(module, name).get())) return Journal{};
  Ref copy = copy_name(module, name);
  Ref mode = number(0600);
  Ref fd = open_copy(module, copy.get(), kCreate, {EACCES, EPERM, ENAMETOOLONG, EROFS, EEXIST, ENOENT, EINVAL}, mode.get());
  if (!fd) return Journal{};
  Journal journal(module, copy, fd, Ref::newref(page_fd));
  journal.fill(status);
  return journal;
}

// Header, the page's bytes and the checksum, synced with the folder entry.
void Journal::fill(PyObject* status) {
  Ref own = os_call(module_, str::fstat, fd_.get());
  if (PyObject_HasAttr(lookup_name(module_, str::os).get(), str::fchown) &&
      field(own.get(), str::st_uid) != field(status, str::st_uid)) {
    // Root's copy of another user's page: that user's next edit can read it.
    try {
      Ref uid = getattr(status, str::st_uid);
      Ref keep = number(-1);
      os_call(module_, str::fchown, fd_.get(), uid.get(), keep.get());
    } catch (const PyErrOccurred&) {
      if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
      PyErr_Clear();
    }
  }
  body_size_ = native::size_of(page_fd_.get());
  const std::string header = std::string(kLive) + identity_line(status) + decimal(body_size_) + "\n";
  body_at_ = static_cast<long long>(header.size());
  native::write_at(fd_.get(), 0, header.data(), header.size());
  Checksum sum;
  copy_bytes(page_fd_.get(), 0, fd_.get(), body_at_, body_size_, &sum);
  const std::string trailer = sum.text();
  native::write_at(fd_.get(), body_at_ + body_size_, trailer.data(), trailer.size());
  native::sync(fd_.get());
  native::sync_folder(folder_bytes(module_, name_.get()).get());
}

bool Journal::restore() noexcept {
  PendingError keep;
  try {
    copy_bytes(fd_.get(), body_at_, page_fd_.get(), 0, body_size_, nullptr);
    native::set_size(page_fd_.get(), body_size_);
    native::sync(page_fd_.get());
    return true;
  } catch (...) {
  }
  PyErr_Clear();
  return false;
}

void Journal::finish() noexcept {
  PendingError keep;
  try {
    // Marked first: should the removal fail, the copy says it guards nothing.
    native::write_at(fd_.get(), 0, kDone.data(), kDone.size());
  } catch (...) {
  }
  PyErr_Clear();
  close_and_remove();
}

void Journal::keep() noexcept {
  Ref fd = std::move(fd_);
  close_quietly(module_, fd.get());
}

void Journal::close_and_remove() noexcept { native::close_and_remove(module_, std::move(fd_), name_.get()); }

void recover_page(PyObject* module, PyObject* name, PyObject* page_fd, PyObject* status) {
  Ref copy = copy_name(module, name);
  Ref fd = open_copy(module, copy.get(), kRead, {ENOENT, ELOOP, ENAMETOOLONG, ENOTDIR, ENXIO});
  if (!fd) return;
  struct Closer {
    PyObject* module;
    Ref fd;
    ~Closer() {
      if (fd) close_quietly(module, fd.get());
    }
  } closer{module, fd};
  Ref own = os_call(module, str::fstat, fd.get());
  if ((field(own.get(), str::st_mode) & 0170000) != 0100000 || field(own.get(), str::st_nlink) != 1) return;
  const long long size = native::size_of(fd.get());
  std::string head(static_cast<size_t>(size < 256 ? size : 256), '\0');
  native::read_at(fd.get(), 0, head.data(), head.size());
  Parsed parsed;
  if (!parse_header(head, parsed)) return;  // not this installer's
  // Put back only a whole copy of this very file; a torn copy was cut
  // before the page was touched, a stale one guards a file gone since.
  if (parsed.live && is_whole(fd.get(), size, parsed) && parsed.identity == identity_line(status)) {
    copy_bytes(fd.get(), parsed.body_at, page_fd, 0, parsed.body_size, nullptr);
    native::set_size(page_fd, parsed.body_size);
    native::sync(page_fd);
  }
  native::close_and_remove(module, std::move(closer.fd), copy.get());
}

}  // namespace velmorin::installer
