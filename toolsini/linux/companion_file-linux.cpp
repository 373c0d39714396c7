// A companion file of the run's own content, on Linux.
//
//   Write   made exclusively, never through a link; written, flushed, the folder flushed
//   Read    looked at before it is opened; trusted only as the runner's own
#include "toolsini/linux/companion_file-linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "messages/messages.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/in_place_file-linux.h"
#include "toolsini/linux/link_rules-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

// ---- Write

Step WriteCompanionFile(const FileLocation& file, const std::string& name, std::string_view bytes,
                        struct stat* written, std::string* error) {
  // Its whole size is known before it is made: a limit that would cut it short is no failure of
  // the disk, and what it would have made possible is the caller's to weigh.
  if (!SizeLimitAllows(bytes.size())) return Step::kUnsupported;
  const std::string quoted = Quoted(file.PathInFolder(name));
  // The old bytes of the file are in it: for the runner's eyes only.
  const int fd = openat(file.folder(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotCreate>(quoted), saved_errno);
    return Step::kFailed;
  }
  int saved_errno = fstat(fd, written) == 0 ? 0 : errno;
  std::string what = Say<Id::kCannotExamine>(quoted);
  if (saved_errno == 0) {
    saved_errno = WriteAllAt(fd, {bytes}, 0);
    what = Say<Id::kCannotWrite>(quoted);
  }
  if (saved_errno == 0 && fsync(fd) != 0) {
    saved_errno = errno;
    what = Say<Id::kCannotFlush>(quoted);
  }
  if (saved_errno != 0) {
    if (file.Names(name, *written)) unlinkat(file.folder(), name.c_str(), 0);
    close(fd);
    *error = SystemError(what, saved_errno);
    return Step::kFailed;
  }
  close(fd);
  file.FlushFolder();
  return Step::kDone;
}

// ---- Read

bool ReadOwnCompanionFile(const FileLocation& file, const std::string& name, uint64_t max_bytes,
                          std::string* bytes) {
  // Looked at before it is opened: opening a FIFO or a device can block or act on hardware.
  struct stat looked;
  if (fstatat(file.folder(), name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(looked.st_mode)) {
    return false;
  }
  // In a folder others may write, another user could have put one there, to have its bytes
  // written into the file by a run of someone who may write that file.
  if (looked.st_uid != geteuid()) {
    struct stat folder;
    if (fstat(file.folder(), &folder) != 0 || OthersMayWrite(folder)) return false;
  }
  const int fd = openat(file.folder(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  const bool read = fstat(fd, &opened) == 0 && SameFile(opened, looked) &&
                    opened.st_uid == looked.st_uid && S_ISREG(opened.st_mode) &&
                    ReadAll(fd, static_cast<uint64_t>(opened.st_size), max_bytes, bytes) == 0;
  close(fd);
  return read;
}

}  // namespace toolsini
