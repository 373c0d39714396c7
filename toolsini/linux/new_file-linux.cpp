// The new file, on Linux: made exclusively under the name only the lock's holder uses, written
// and flushed, and removed unless it took the file's place.
#include "toolsini/linux/new_file-linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

NewFile::~NewFile() { Discard(); }

bool NewFile::Prepare(const FileLocation& file, std::string* error) {
  if (fd_ >= 0 && file_ == &file && name_ == NewFileName(file.name()) && IsNamed(name_)) {
    return true;
  }
  Left();
  file_ = &file;
  name_ = NewFileName(file.name());
  for (int attempt = 0;; ++attempt) {
    const int fd = openat(file.folder(), name_.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (fstat(fd, &created_) != 0) {
        const int saved_errno = errno;
        close(fd);
        *error = SystemError("cannot examine " + QuotedForMessages(), saved_errno);
        return false;
      }
      fd_ = fd;
      empty_ = true;
      return true;
    }
    const int saved_errno = errno;
    // A run that ended before its commit left it; only the holder of the lock makes one.
    if (saved_errno == EEXIST && attempt == 0 && unlinkat(file.folder(), name_.c_str(), 0) == 0) {
      continue;
    }
    *error = SystemError("cannot create " + QuotedForMessages(), saved_errno);
    return false;
  }
}

std::string NewFile::QuotedForMessages() const { return Quoted(file_->PathInFolder(name_)); }

bool NewFile::IsNamed(const std::string& name) const {
  return fd_ >= 0 && file_->Names(name, created_);
}

bool NewFile::GiveOwner(uid_t uid, gid_t gid) {
  if (created_.st_uid == uid && created_.st_gid == gid) return true;
  if (fchown(fd_, uid, gid) != 0) return false;
  created_.st_uid = uid;
  created_.st_gid = gid;
  return true;
}

bool NewFile::Rewrite(const Pieces& bytes, std::string* error) {
  int saved_errno = 0;
  if (!empty_ && ftruncate(fd_, 0) != 0) saved_errno = errno;
  if (saved_errno == 0) {
    empty_ = false;
    saved_errno = WriteAllAt(fd_, bytes, 0);
  }
  if (saved_errno != 0) {
    *error = SystemError("cannot write " + QuotedForMessages(), saved_errno);
    return false;
  }
  if (fsync(fd_) != 0) {
    saved_errno = errno;
    *error = SystemError("cannot flush " + QuotedForMessages() + " to disk", saved_errno);
    return false;
  }
  return true;
}

void NewFile::Left() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

void NewFile::Discard() {
  if (fd_ < 0) return;
  if (IsNamed(name_)) unlinkat(file_->folder(), name_.c_str(), 0);
  Left();
}

}  // namespace toolsini
