// The page's metadata on its temporary copy, through the copy's descriptor.
#include "page_rewrite.hpp"

#include <cerrno>

namespace velmorin::installer::page_rewrite {
namespace {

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

}  // namespace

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

}  // namespace velmorin::installer::page_rewrite
