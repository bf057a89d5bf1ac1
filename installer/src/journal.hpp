// The recovery copy of a page: the old page's bytes beside it, on the disk
// before the page is touched, so that an edit that fails, is killed or is
// cut by a power loss leaves (or, at the next edit, gets back) the old page.
//
// It is `.<page name>.velmorin.tmp` in the page's folder, readable by the
// page's owner only, and it proves itself this installer's by its first
// line, "velmorin page copy: live" (or "...: done" once the edit it guards
// has ended), followed by the page's device and file number, the body's
// size, the body and the body's checksum; a file under that name that holds
// no more than the start of that line is one an edit was killed making.
// Only the edit that holds the page's lock makes, reads or removes it.
#pragma once

#include "installer.hpp"

#include <cstdint>

namespace velmorin::installer {

class Journal {
 public:
  // The copy of the page open as `page_fd` (whose os.fstat is `status`),
  // synced with its folder entry; an empty Journal where the folder takes
  // no such file (closed, append-only or immutable, a name too long, the
  // name taken by a file that is not such a copy).
  static Journal begin(PyObject* module, PyObject* name, PyObject* page_fd, PyObject* status);

  Journal() = default;
  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&&) = delete;
  ~Journal();

  explicit operator bool() const { return static_cast<bool>(fd_); }

  // The old page back in place of a failed write; false when it could not
  // be written back (the copy is then kept for the next edit).
  bool restore() noexcept;
  // The edit it guards has ended: the copy is marked done and removed.
  void finish() noexcept;
  // Left in place, live, for the next edit to put back.
  void keep() noexcept;

 private:
  Journal(PyObject* module, Ref name, Ref fd, Ref page_fd) noexcept;
  void fill(PyObject* status);
  void close_and_remove() noexcept;

  PyObject* module_ = nullptr;
  Ref name_;
  Ref fd_;
  Ref page_fd_;
  long long body_at_ = 0;
  long long body_size_ = 0;
};

// Under the page's lock, before its read: a copy that an edit killed or cut
// by a power loss left is put back into the page (if it guards this very
// file and is whole) and removed; a done, torn or stale copy is removed; a
// file of that name that is no such copy stays. Raises when the copy cannot
// be read (another user's): the page may be mixed, so it is not edited.
void recover_page(PyObject* module, PyObject* name, PyObject* page_fd, PyObject* status);

}  // namespace velmorin::installer
