// The lock that one edit holds on its page from before its first read to
// after its rewrite, so that two installers at work on the same page take
// turns: the second one reads what the first one wrote.
#pragma once

#include "installer.hpp"

namespace velmorin::installer {

// The page as opened for the lock: without blocking (a FIFO with no writer
// does not hold the edit), refused unless it is a regular file (after
// symlinks), then locked exclusively (flock on POSIX, which both ways of
// rewriting respect: the same file in place, and a replaced file is noticed
// by a waiter, which then locks the new one; on Windows LockFileEx). Only a
// str, bytes or pathlib path is locked; a page that cannot be opened for
// reading, or a file system without locks, leaves the edit unlocked, and its
// own read then reports why.
class PageLock {
 public:
  PageLock(PyObject* module, PyObject* path);
  ~PageLock();
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;

  bool held() const { return held_; }
  // os.fstat of the locked page (null when not held; POSIX only).
  PyObject* status() const { return status_.get(); }

 private:
  bool try_lock(PyObject* path);
  PyObject* module_;
  bool held_ = false;
  Ref fd_;
  Ref status_;
  void* handle_ = nullptr;
};

// (st_dev, st_ino) of two stat results agree.
bool same_identity(PyObject* a, PyObject* b);

}  // namespace velmorin::installer
