// The file open for a rewrite in place, on Linux.
//
//   Open       looked at, then opened by its name without following it or blocking
//   Bytes      read whole, written at an offset, cut or padded to a length, flushed
//   Room       the file size limit, and the disk's room for the bytes past the old end
#include "toolsini/linux/in_place_file-linux.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "messages/messages.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

InPlaceFile::~InPlaceFile() { Close(); }

void InPlaceFile::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

// ---- Open

Step InPlaceFile::Open(const FileLocation& file, std::string* error) {
  Close();
  file_ = &file;
  // Looked at before it is opened: opening a FIFO or a device can block or act on hardware.
  struct stat looked;
  if (fstatat(file.folder(), file.name().c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT) return Step::kChanged;
    *error = SystemError(Say<Id::kCannotBeExamined>(file.QuotedForMessages()), saved_errno);
    return Step::kFailed;
  }
  if (!S_ISREG(looked.st_mode)) return Step::kChanged;
  // Open for reading too: what the rewrite put there is read back through the same descriptor.
  const int fd = openat(file.folder(), file.name().c_str(),
                        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT || saved_errno == ELOOP) return Step::kChanged;
    *error = SystemError(Say<Id::kMayNotBeWritten>(file.QuotedForMessages()), saved_errno);
    // EWOULDBLOCK: another program holds a lease on it and is asked to let go.
    return saved_errno == EWOULDBLOCK ? Step::kBusy : Step::kFailed;
  }
  if (fstat(fd, &opened_) != 0 || !SameFile(opened_, looked) || !S_ISREG(opened_.st_mode)) {
    close(fd);
    return Step::kChanged;
  }
  fd_ = fd;
  return Step::kDone;
}

// ---- Bytes

Step InPlaceFile::Read(uint64_t max_bytes, std::string* bytes, std::string* error) {
  struct stat now;
  int saved_errno = lseek(fd_, 0, SEEK_SET) < 0 || fstat(fd_, &now) != 0 ? errno : 0;
  if (saved_errno == 0) {
    saved_errno = ReadAll(fd_, static_cast<uint64_t>(now.st_size), max_bytes, bytes);
  }
  if (saved_errno == 0) return Step::kDone;
  *error = SystemError(Say<Id::kNotReadWhole>(file_->QuotedForMessages()), saved_errno);
  return Step::kFailed;
}

Step InPlaceFile::WriteAt(std::string_view bytes, uint64_t offset, std::string* error) {
  const int saved_errno = WriteAllAt(fd_, {bytes}, static_cast<off_t>(offset));
  if (saved_errno == 0) return Step::kDone;
  *error = SystemError(Say<Id::kCannotWrite>(file_->QuotedForMessages()), saved_errno);
  return Step::kFailed;
}

Step InPlaceFile::SetLength(uint64_t size, std::string* error) {
  if (ftruncate(fd_, static_cast<off_t>(size)) == 0) return Step::kDone;
  const int saved_errno = errno;
  *error = SystemError(Say<Id::kCannotSetLength>(file_->QuotedForMessages()), saved_errno);
  return Step::kFailed;
}

Step InPlaceFile::Flush(std::string* error) {
  if (fsync(fd_) == 0) return Step::kDone;
  const int saved_errno = errno;
  *error = SystemError(Say<Id::kCannotFlush>(file_->QuotedForMessages()), saved_errno);
  return Step::kFailed;
}

// ---- Room

bool SizeLimitAllows(uint64_t size) {
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         size <= limit.rlim_cur;
}

Step InPlaceFile::MakeRoom(uint64_t size, uint64_t old_size, std::string* error) {
  if (!SizeLimitAllows(size)) {
    *error = SystemError(Say<Id::kCannotWrite>(file_->QuotedForMessages()), EFBIG);
    return Step::kFailed;
  }
  // Reserved without a change of length, so that a reader meanwhile sees the old bytes only.
  if (size > old_size && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    const int saved_errno = errno;
    if (saved_errno != EOPNOTSUPP && saved_errno != ENOSYS) {
      *error = SystemError(Say<Id::kCannotMakeRoom>(file_->QuotedForMessages()), saved_errno);
      return Step::kFailed;
    }
  }
  return Step::kDone;
}

}  // namespace toolsini
