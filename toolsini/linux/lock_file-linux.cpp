// The lock file, on Linux.
//
//   The record   the write record lock on kLockRecordOffset that a holder holds, and who holds it:
//                a process's own record names it (the Windows build's under Wine: its server),
//                an open file description's is looked for among the open files, for the message
//                of a wait that ran out
//   The folder   whether a lock file made there would stay for good (append-only)
//   Take         refuse such a folder; create exclusively and hold the record; else take over a
//                dead run's lock file by holding its record, or wait for a live one's (the wait
//                is file_load.h's)
//   Leftovers    what a run of either build that ended before its commit left beside the file,
//                cleared by the holder once a rewrite it cut short is put back
//   Release      removing the lock file while it still has its name, then letting go
#include "toolsini/linux/lock_file-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "messages/messages.h"
#include "toolsini/linux/link_rules-linux.h"
#include "toolsini/linux/system_error-linux.h"
#include "toolsini/lock_protocol.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// ---- The record

struct flock Record(short type) {
  struct flock record {};
  record.l_type = type;
  record.l_whence = SEEK_SET;
  record.l_start = static_cast<off_t>(kLockRecordOffset);
  record.l_len = static_cast<off_t>(kLockRecordLength);
  return record;
}

// 0, or the errno of the failed fcntl: EAGAIN or EACCES where another holds the record.
int HoldRecord(int fd) {
  struct flock record = Record(F_WRLCK);
  return fcntl(fd, F_OFD_SETLK, &record) == 0 ? 0 : errno;
}

// Whether a lock that a write lock would meet is held on the record.
bool RecordHeld(int fd) {
  struct flock record = Record(F_WRLCK);
  return fcntl(fd, F_OFD_GETLK, &record) != 0 || record.l_type != F_UNLCK;
}

// A small file of the kernel's, up to 4 KB; empty where it cannot be read.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) text.assign(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// The process with an open file of `file` whose open file description holds a record lock
// (its fdinfo lists "OFDLCK"), or -1. Only the processes the runner may look into are seen.
pid_t OpenFileDescriptionHolder(const struct stat& file) {
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t holder = -1;
  while (holder < 0) {
    const struct dirent* process = readdir(proc);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fds = "/proc/" + std::string(process->d_name) + "/fd";
    DIR* open_files = opendir(fds.c_str());
    if (open_files == nullptr) continue;
    while (const struct dirent* entry = readdir(open_files)) {
      struct stat st;
      if (entry->d_name[0] == '.' || fstatat(dirfd(open_files), entry->d_name, &st, 0) != 0 ||
          !SameFile(st, file)) {
        continue;
      }
      const std::string info =
          ReadProcFile("/proc/" + std::string(process->d_name) + "/fdinfo/" + entry->d_name);
      if (info.find("OFDLCK") != std::string::npos) {
        holder = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(open_files);
  }
  closedir(proc);
  return holder;
}

// ---- The folder

// Whether files may be made in the directory but not renamed or removed there (chattr +a): a lock
// file made there would stay for good, and so would the new file, and every later run would fail
// on them. A directory opened only to be searched, and a file system without such flags, cannot
// tell.
bool AppendOnly(int folder) {
  int flags = 0;
  return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

}  // namespace

std::string RecordLockHolder(int fd) {
  struct flock record = Record(F_WRLCK);
  struct stat file;
  if (fcntl(fd, F_OFD_GETLK, &record) != 0 || record.l_type == F_UNLCK || fstat(fd, &file) != 0) {
    return Say<Id::kAnotherProcess>();
  }
  const pid_t pid = record.l_pid > 0 ? record.l_pid : OpenFileDescriptionHolder(file);
  if (pid <= 0) return Say<Id::kAnotherProcess>();
  std::string name = ReadProcFile("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name.empty() ? Say<Id::kProcess>(std::to_string(pid))
                      : Say<Id::kProcessNamed>(std::to_string(pid), Printable(name));
}

LockFile::~LockFile() { Release(); }

// ---- Take

bool LockFile::Take(const FileLocation& file, std::chrono::milliseconds wait, std::string* error) {
  file_ = &file;
  name_ = LockFileName(file.name());
  if (AppendOnly(file.folder())) {
    why_not_held_ = Say<Id::kFolderAppendOnly>(Quoted(file.FolderPath()), file.QuotedForMessages());
    return true;
  }
  const bool taken = TakeLock(*this, wait, error);
  LetGoOfHolder();
  return taken;
}

Step LockFile::TryLock(std::string* error) {
  LetGoOfHolder();
  Attempt attempt = Create(error);
  if (attempt == Attempt::kInUse) attempt = TakeOverIfDead(&busy_, error);
  switch (attempt) {
    case Attempt::kTaken:
    case Attempt::kNone:
      return Step::kDone;
    case Attempt::kAgain:
      return Step::kChanged;
    case Attempt::kInUse:
      return Step::kBusy;
    case Attempt::kFailed:
      break;
  }
  return Step::kFailed;
}

std::string LockFile::HeldPastWait(std::chrono::milliseconds /*wait*/) {
  return Say<Id::kLockHeldBy>(QuotedForMessages(), RecordLockHolder(busy_),
                              file_->QuotedForMessages());
}

void LockFile::LetGoOfHolder() {
  if (busy_ >= 0) close(busy_);
  busy_ = -1;
}

// kInUse: there is a lock file already. Others may look at its record, so that a run of another
// user waits for it too.
LockFile::Attempt LockFile::Create(std::string* error) {
  const int fd = openat(file_->folder(), name_.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const int hold_errno = HoldRecord(fd);
    const bool examined = fstat(fd, &file_stat_) == 0;
    if (hold_errno == 0 && examined && file_->Names(name_, file_stat_)) {
      fd_ = fd;
      return Attempt::kTaken;
    }
    // A run that took the new lock file for a dead one's in the moment before the record was
    // held holds it now; or a run has removed it: either way the lock is not this run's.
    if (hold_errno == 0 || hold_errno == EAGAIN || hold_errno == EACCES) {
      close(fd);
      return Attempt::kAgain;
    }
    // No record can be locked here: the file just made goes again.
    if (examined && file_->Names(name_, file_stat_)) unlinkat(file_->folder(), name_.c_str(), 0);
    close(fd);
    *error = SystemError(Say<Id::kCannotLock>(QuotedForMessages()), hold_errno);
    return Attempt::kFailed;
  }
  const int saved_errno = errno;
  if (saved_errno == EACCES || saved_errno == EROFS || saved_errno == EPERM) {
    // Nothing can be written here; the pass may still find nothing to change.
    why_not_held_ =
        SystemError(Say<Id::kFolderMayNotBeWritten>(Quoted(file_->FolderPath())), saved_errno);
    return Attempt::kNone;
  }
  if (saved_errno != EEXIST) {
    *error = SystemError(Say<Id::kCannotCreateLockFile>(QuotedForMessages()), saved_errno);
    return Attempt::kFailed;
  }
  return Attempt::kInUse;
}

// kInUse: a live run holds the lock file, open as `held`.
LockFile::Attempt LockFile::TakeOverIfDead(int* held, std::string* error) {
  const auto in_the_way = [&] {
    *error = Say<Id::kLockInTheWay>(QuotedForMessages());
    return Attempt::kFailed;
  };
  // Looked at before it is opened: opening a device can act on hardware.
  struct stat st;
  if (fstatat(file_->folder(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Attempt::kAgain : in_the_way();  // its holder just let go
  }
  if (!S_ISREG(st.st_mode)) return in_the_way();
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(file_->folder(), name_.c_str(), O_RDWR | kFlags);
  const bool writable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = openat(file_->folder(), name_.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == ENOENT) return Attempt::kAgain;
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || !SameFile(opened, st) || !S_ISREG(opened.st_mode)) {
    if (fd >= 0) close(fd);
    return fd >= 0 ? Attempt::kAgain : in_the_way();
  }
  if (!writable) {
    if (RecordHeld(fd)) {
      *held = fd;
      return Attempt::kInUse;
    }
    close(fd);
    // Another user's, which this one may not lock: no change can be made, but the pass may find
    // none to make.
    why_not_held_ = Say<Id::kLockLeftNotOurs>(QuotedForMessages());
    return Attempt::kNone;
  }
  const int hold_errno = HoldRecord(fd);
  if (hold_errno == EAGAIN || hold_errno == EACCES) {
    *held = fd;
    return Attempt::kInUse;
  }
  // Nobody holds its record: its run has ended. Holding it makes it this run's, unless the name
  // was given to another file meanwhile.
  if (hold_errno == 0 && file_->Names(name_, opened)) {
    fd_ = fd;
    file_stat_ = opened;
    return Attempt::kTaken;
  }
  close(fd);
  if (hold_errno == 0) return Attempt::kAgain;
  *error = SystemError(Say<Id::kCannotLock>(QuotedForMessages()), hold_errno);
  return Attempt::kFailed;
}

// ---- Leftovers

// Only the lock's holder makes or removes a companion, so one found there now was left by a run
// that ended before its commit, of either build: the Windows build's witness (a second name of the
// file, which would have it written in place, or refused in a folder others may write), its
// copies, its let-go lock file, the new file of either, the record of a rewrite in place of either
// (read and acted on before, by the repair of a rewrite cut short). They go before the file is
// looked at. A
// name is removed, never followed: a link goes, its target stays. In a directory that others may
// write, one of them may have put a file of theirs under such a name to have it removed, so there
// only the runner's own files go, the witness (removing a second name of the file loses nothing)
// and what stands under the new file's name (which the new file takes the place of all the
// same); in a sticky directory the kernel holds the same rule.
void LockFile::ClearLeftovers() const {
  const int folder = file_->folder();
  // Who may write the folder, and what the file is, asked only once something is found: a run
  // that was not killed left nothing.
  std::optional<bool> others_may_write;
  struct stat file;
  bool file_there = false;
  for (const Companion which : kLeftovers) {
    const std::string name = CompanionName(file_->name(), which);
    struct stat left;
    if (fstatat(folder, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(left.st_mode)) {
      continue;
    }
    if (!others_may_write) {
      struct stat folder_stat;
      others_may_write = fstat(folder, &folder_stat) != 0 || OthersMayWrite(folder_stat);
      file_there = fstatat(folder, file_->name().c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    }
    const bool second_name = file_there && S_ISREG(left.st_mode) && SameFile(left, file);
    if (!*others_may_write || second_name || which == Companion::kNew || left.st_uid == geteuid()) {
      unlinkat(folder, name.c_str(), 0);
    }
  }
}

std::string LockFile::QuotedForMessages() const { return Quoted(file_->PathInFolder(name_)); }

bool LockFile::StillNamed() const { return fd_ >= 0 && file_->Names(name_, file_stat_); }

// ---- Release

void LockFile::Release() {
  if (fd_ < 0) return;
  if (StillNamed()) unlinkat(file_->folder(), name_.c_str(), 0);
  close(fd_);
  fd_ = -1;
}

}  // namespace toolsini
