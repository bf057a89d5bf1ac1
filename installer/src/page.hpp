// One edit of one page (index.html, scripts.js or any file the operations
// are given): opened once, locked, read, and rewritten in place. The
// promises that an edit keeps, and how, are at the top of page.cpp.
#pragma once

#include "installer.hpp"

namespace velmorin::installer {

class Page {
 public:
  Page(PyObject* module, PyObject* path) noexcept : module_(module), path_(path) {}
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // `with open(<the page>, "r") as f: lines = f.readlines()`, through the
  // locked descriptor.
  Ref read_lines();

  // Replaces the page's text with the str pieces of the list `pieces`; the
  // list may be left holding None.
  void rewrite(PyObject* pieces);

 private:
  bool acquire(bool report);
  Ref open_descriptor(bool report);
  bool lock_in_time(PyObject* fd);
  void check_unchanged();
  void write_journaled(PyObject* pieces, class Journal& journal);
  void write_encoded(PyObject* pieces);
  void give_mode_back() noexcept;

  PyObject* module_;
  PyObject* path_;
  Ref name_;         // os.fspath(path)
  Ref fd_;           // the page, locked
  Ref status_;       // its os.fstat when locked and recovered
  Ref write_error_;  // why it could only be opened for reading
  Ref encoding_;     // the read's text encoding and error handler
  Ref errors_;
};

}  // namespace velmorin::installer
