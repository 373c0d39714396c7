// The lock file, on Linux.
//
//   The holder   who holds an flock on a file, from /proc/locks, for the message of a wait that
//                ran out
//   Take         create exclusively and flock; else take over a dead run's lock file, or wait
//                for a live one's
//   The content  the owner, the new content written and flushed
//   Release      removing the lock file, unless it took the file's place
#include "toolsini/lock_file-linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "toolsini/file_bytes-linux.h"
#include "toolsini/system_error-linux.h"

namespace toolsini {

namespace {

using Clock = std::chrono::steady_clock;

// ---- The holder

// A small file of the kernel's, whole; empty where it cannot be read.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// The words of one line.
std::vector<std::string> Fields(const std::string& text, size_t start, size_t end) {
  std::vector<std::string> fields;
  size_t at = start;
  while (at < end) {
    while (at < end && text[at] == ' ') ++at;
    const size_t word = at;
    while (at < end && text[at] != ' ') ++at;
    if (at > word) fields.push_back(text.substr(word, at - word));
  }
  return fields;
}

// The process that holds an flock on the file, from the kernel's table, to name in a message.
// A line reads "1: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF" (blocked waiters add "->").
std::string FlockHolder(const struct stat& st) {
  const std::string locks = ReadProcFile("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino);
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    const std::vector<std::string> fields = Fields(locks, start, end);
    start = end + 1;
    if (fields.size() < 6 || fields[1] != "FLOCK") continue;
    const std::string& where = fields[5];
    if (where.size() < inode.size() ||
        where.compare(where.size() - inode.size(), inode.size(), inode) != 0) {
      continue;
    }
    const std::string& pid = fields[4];
    std::string name = ReadProcFile("/proc/" + pid + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return "another process";
}

}  // namespace

LockFile::~LockFile() { Release(); }

// ---- Take

bool LockFile::Take(const FileLocation& file, std::chrono::milliseconds wait, std::string* error) {
  file_ = &file;
  name_ = ".qvreg-" + file.name() + ".lock";
  std::optional<Clock::time_point> deadline;  // set at the first wait
  auto pause = std::chrono::milliseconds(5);
  struct stat holder;  // filled in where a live run holds the lock
  for (;;) {
    Attempt attempt = Create(error);
    if (attempt == Attempt::kInUse) attempt = TakeOverIfDead(&holder, error);
    if (attempt == Attempt::kAgain) continue;
    if (attempt != Attempt::kInUse) return attempt != Attempt::kFailed;
    if (!deadline) deadline = Clock::now() + wait;
    if (Clock::now() >= *deadline) {
      *error = QuotedForMessages() + " is held by " + FlockHolder(holder) +
               "; another run is still at work on " + file.QuotedForMessages() +
               " (if none is, remove that file)";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

// kInUse: there is a lock file already.
LockFile::Attempt LockFile::Create(std::string* error) {
  const int fd = openat(file_->folder(), name_.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat opened;
    // A run that took the file for a dead one's in the moment before the flock holds it now; or
    // it has removed it: either way the lock is not this run's.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0) {
      created_ = opened;
      if (IsNamed(name_)) {
        fd_ = fd;
        empty_ = true;
        return Attempt::kTaken;
      }
    }
    close(fd);
    return Attempt::kAgain;
  }
  const int saved_errno = errno;
  if (saved_errno == EACCES || saved_errno == EROFS || saved_errno == EPERM) {
    // Nothing can be written here; the pass may still find nothing to change.
    why_not_held_ = SystemError("the folder " + Quoted(file_->FolderPath()) +
                                    " may not be written (no lock file can be made there)",
                                saved_errno);
    return Attempt::kNone;
  }
  if (saved_errno != EEXIST) {
    *error = SystemError("cannot create the lock file " + QuotedForMessages(), saved_errno);
    return Attempt::kFailed;
  }
  return Attempt::kInUse;
}

// kInUse: a live run holds the lock file, `holder`.
LockFile::Attempt LockFile::TakeOverIfDead(struct stat* holder, std::string* error) {
  const int held =
      openat(file_->folder(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held < 0 && errno == ENOENT) return Attempt::kAgain;  // its owner just let go
  if (held < 0 || fstat(held, holder) != 0 || !S_ISREG(holder->st_mode)) {
    if (held >= 0) close(held);
    *error = QuotedForMessages() +
             " is in the way: it is no lock file of a run of qvreg; remove it "
             "and run qvreg again";
    return Attempt::kFailed;
  }
  if (flock(held, LOCK_EX | LOCK_NB) != 0) {
    close(held);
    return Attempt::kInUse;
  }
  // Its creator is gone. Removed only while this run holds its flock and the name still names
  // it, so that no live run's lock is ever removed.
  if (file_->Names(name_, *holder) && unlinkat(file_->folder(), name_.c_str(), 0) != 0 &&
      errno != ENOENT) {
    const int saved_errno = errno;
    // Another user's, in a directory whose sticky bit keeps it from being removed: no change can
    // be made, but the pass may find none to make.
    why_not_held_ = SystemError(QuotedForMessages() +
                                    " was left by a run that has ended and cannot be removed; "
                                    "remove it and run qvreg again",
                                saved_errno);
    close(held);
    return Attempt::kNone;
  }
  close(held);
  return Attempt::kAgain;
}

// ---- The content

std::string LockFile::QuotedForMessages() const { return Quoted(file_->PathInFolder(name_)); }

bool LockFile::IsNamed(const std::string& name) const { return file_->Names(name, created_); }

bool LockFile::GiveOwner(uid_t uid, gid_t gid) {
  if (created_.st_uid == uid && created_.st_gid == gid) return true;
  if (fchown(fd_, uid, gid) != 0) return false;
  created_.st_uid = uid;
  created_.st_gid = gid;
  return true;
}

bool LockFile::Rewrite(const Pieces& bytes, std::string* error) {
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

// ---- Release

void LockFile::Release() {
  if (fd_ < 0) return;
  // Still the lock file unless a commit put it in the file's place.
  if (!in_place_ && IsNamed(name_)) unlinkat(file_->folder(), name_.c_str(), 0);
  close(fd_);
  fd_ = -1;
}

}  // namespace toolsini
