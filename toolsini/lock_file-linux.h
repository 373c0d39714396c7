#ifndef QVREG_TOOLSINI_LOCK_FILE_LINUX_H_
#define QVREG_TOOLSINI_LOCK_FILE_LINUX_H_

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "toolsini/file_io.h"
#include "toolsini/file_location-linux.h"

// The lock file: a file created exclusively beside the real file, which a user who may only read
// the directory cannot make, and which works where the directory cannot be listed. Its creator
// holds an flock on it for as long as it lives, so that a file that a killed run left is told
// from one in use, and taken over. A commit by rename writes the new content into it and puts it
// in the file's place (git's lockfile.c over its tempfile.c).

namespace toolsini {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();  // Release()
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock beside the file at `file`, which must outlive it: waits up to `wait` for a
  // live run to let go of its lock, and takes over a dead run's. True also where the directory
  // allows no lock file (read-only): held() is then false and why_not_held() says why, since
  // the pass may still find nothing to change. False with the reason where the lock cannot be had.
  bool Take(const FileLocation& file, std::chrono::milliseconds wait, std::string* error);

  bool held() const { return fd_ >= 0; }
  const std::string& why_not_held() const { return why_not_held_; }

  int fd() const { return fd_; }
  // As created, with the owner and group given since.
  const struct stat& created() const { return created_; }
  const std::string& name() const { return name_; }
  // The lock file's path quoted, for messages.
  std::string QuotedForMessages() const;

  // Whether `name` in the directory names this lock file: in a directory that others may write,
  // the lock file's name could have been given to another file.
  bool IsNamed(const std::string& name) const;

  // Gives the lock file that owner and group (fchown), where it has others; false where they
  // are not the runner's to give.
  bool GiveOwner(uid_t uid, gid_t gid);

  // Write and flush: the lock file's content becomes `bytes`, on disk (an earlier commit of the
  // pass may have written it). False with the reason where that fails.
  bool Rewrite(const Pieces& bytes, std::string* error);

  // The lock file has taken the file's place: its name is no longer its own, and Release leaves
  // whatever has it now.
  void TookTheFilesPlace() { in_place_ = true; }

  // Gives up the lock: the lock file is removed, unless it took the file's place.
  void Release();

 private:
  enum class Attempt { kTaken, kNone, kFailed, kAgain, kInUse };
  Attempt Create(std::string* error);
  Attempt TakeOverIfDead(struct stat* holder, std::string* error);

  const FileLocation* file_ = nullptr;
  std::string name_;
  int fd_ = -1;
  struct stat created_ {};
  bool empty_ = true;
  bool in_place_ = false;
  std::string why_not_held_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LOCK_FILE_LINUX_H_
