// The new file, on Linux: made exclusively under the name only the lock's holder uses, written
// and flushed, and removed unless it took the file's place.
#include "toolsini/linux/new_file-linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "messages/messages.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/file_snapshot-linux.h"
#include "toolsini/linux/system_error-linux.h"
#include "toolsini/lock_protocol.h"

namespace toolsini {

using messages::Id;
using messages::Say;

NewFile::~NewFile() { Discard(); }

bool NewFile::Prepare(const FileLocation& file, std::string* error) {
  Discard();
  file_ = &file;
  name_ = NewFileName(file.name());
  for (int attempt = 0;; ++attempt) {
    const int fd = openat(file.folder(), name_.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (fstat(fd, &created_) != 0) {
        const int saved_errno = errno;
        close(fd);
        *error = SystemError(Say<Id::kCannotExamine>(QuotedForMessages()), saved_errno);
        return false;
      }
      fd_ = fd;
      return true;
    }
    const int saved_errno = errno;
    // A run that ended before its commit left it; only the holder of the lock makes one.
    if (saved_errno == EEXIST && attempt == 0 && unlinkat(file.folder(), name_.c_str(), 0) == 0) {
      continue;
    }
    *error = SystemError(Say<Id::kCannotCreate>(QuotedForMessages()), saved_errno);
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

bool NewFile::Write(const Pieces& bytes, std::string* error) {
  int saved_errno = WriteAllAt(fd_, bytes, 0);
  if (saved_errno != 0) {
    *error = SystemError(Say<Id::kCannotWrite>(QuotedForMessages()), saved_errno);
    return false;
  }
  if (fsync(fd_) != 0 || fstat(fd_, &written_) != 0) {
    saved_errno = errno;
    *error = SystemError(Say<Id::kCannotFlush>(QuotedForMessages()), saved_errno);
    return false;
  }
  // Open for reading only from now on, so that a lease can tell whether another program has it
  // open for writing (one of this run's own would count as such). Without /proc it stays as it
  // was, and that cannot be told.
  const int read_only =
      open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  struct stat reopened;
  if (read_only >= 0 && fstat(read_only, &reopened) == 0 && SameFile(reopened, created_)) {
    close(fd_);
    fd_ = read_only;
    read_only_ = true;
  } else if (read_only >= 0) {
    close(read_only);
  }
  return true;
}

bool NewFile::Untouched(const Pieces& bytes, std::chrono::milliseconds wait) const {
  if (fd_ < 0 || (read_only_ && WaitForWriters(fd_, wait) == Lease::kWriterBusy)) return false;
  struct stat now;
  return fstat(fd_, &now) == 0 && now.st_size == written_.st_size &&
         IdentityOf(now).mtime_ns == IdentityOf(written_).mtime_ns && HoldsExactly(fd_, bytes);
}

void NewFile::Left() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  read_only_ = false;
}

void NewFile::Discard() {
  if (fd_ < 0) return;
  if (IsNamed(name_)) unlinkat(file_->folder(), name_.c_str(), 0);
  Left();
}

}  // namespace toolsini
