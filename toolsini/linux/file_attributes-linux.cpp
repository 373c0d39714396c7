// What a file is to its users besides its bytes, on Linux.
//
//   Extended attributes   listing, removing the new file's own, copying the file's
//   GiveIdentity          hard links, owner and group, extended attributes, then the mode
#include "toolsini/linux/file_attributes-linux.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace toolsini {

namespace {

// ---- Extended attributes

// The names of the file's extended attributes; none on a file system without them.
bool ListAttributes(int fd, std::vector<std::string>* names) {
  // Most files have a few short names or none: one call.
  char few[1024];
  ssize_t listed = flistxattr(fd, few, sizeof few);
  std::string list;
  if (listed >= 0) {
    list.assign(few, static_cast<size_t>(listed));
  } else if (errno == ERANGE) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    list.resize(static_cast<size_t>(size));
    listed = flistxattr(fd, list.data(), list.size());
    if (listed < 0) return false;
    list.resize(static_cast<size_t>(listed));
  } else {
    return errno == ENOTSUP;
  }
  for (size_t at = 0; at < list.size(); at += std::strlen(list.c_str() + at) + 1) {
    names->push_back(list.c_str() + at);
  }
  return true;
}

// `to` gets the extended attributes of `from`, and loses those that `from` has not.
bool CopyExtendedAttributes(int from, int to) {
  std::vector<std::string> old_names, new_names;
  if (!ListAttributes(from, &old_names) || !ListAttributes(to, &new_names)) return false;
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : old_names) {
    const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 || fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- GiveIdentity

bool GiveIdentity(const FileSnapshot& read, NewFile* file) {
  const struct stat& old = read.as_read();
  if (old.st_nlink > 1) return false;  // another name would keep the old file
  // Not the runner's to give: another owner, or a group the runner is not in.
  if (!file->GiveOwner(old.st_uid, old.st_gid)) return false;
  if (!CopyExtendedAttributes(read.fd(), file->fd())) return false;
  // Last: a change of owner clears set-id bits, and an ACL sets the group bits.
  return fchmod(file->fd(), old.st_mode & 07777) == 0;
}

mode_t ModeOfNewFiles() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace toolsini
