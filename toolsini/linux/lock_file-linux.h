#ifndef QVREG_TOOLSINI_LOCK_FILE_LINUX_H_
#define QVREG_TOOLSINI_LOCK_FILE_LINUX_H_

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "toolsini/file_edge.h"
#include "toolsini/file_load.h"
#include "toolsini/linux/file_location-linux.h"

// The lock file: a file created exclusively beside the real file under LockFileName, which a user
// who may only read the directory cannot make, and which works where the directory cannot be
// listed. Its holder holds a write record lock on kLockRecordOffset (fcntl F_OFD_SETLK) for as
// long as it runs, as the Windows build's LockFileEx does under Wine, so that a file a killed run
// left is told from one in use, and taken over. It never moves and never holds content: the new
// content goes into the new file (new_file-linux.h).

namespace toolsini {

class LockFile : private LockOperations {
 public:
  LockFile() = default;
  ~LockFile() override;  // Release()
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock beside the file at `file`, which must outlive it: waits up to `wait` for a
  // live run to let go of its lock, and takes over a dead run's (the file whose record nobody
  // holds) by holding its record. True also where the directory allows no lock file (read-only), or
  // allows one that could never be removed (append-only): held() is then false and why_not_held()
  // says why, since the pass may still find nothing to change; nothing is made there. False with
  // the reason where the lock cannot be had.
  bool Take(const FileLocation& file, std::chrono::milliseconds wait, std::string* error);

  bool held() const { return fd_ >= 0; }
  const std::string& why_not_held() const { return why_not_held_; }

  const std::string& name() const { return name_; }
  // The lock file's path quoted, for messages.
  std::string QuotedForMessages() const;

  // Whether the lock's name still names this lock file: in a directory that others may write,
  // it could have been given to another file, which another run would then take for a dead
  // lock.
  bool StillNamed() const;

  // With the lock held: what a run of either build that ended before its commit left beside the
  // file (kLeftovers) goes, as far as it may be this run's to remove; what another user may have
  // put there in a folder others may write stays.
  void ClearLeftovers() const;

  // Gives up the lock: the lock file is removed while it still has its name, before its record
  // is let go, so that no run waiting for it can have taken it over meanwhile.
  void Release();

 private:
  // The wait's operations (file_load.h).
  Step TryLock(std::string* error) override;
  std::string HeldPastWait(std::chrono::milliseconds wait) override;
  void LetGoOfHolder();

  enum class Attempt { kTaken, kNone, kFailed, kAgain, kInUse };
  Attempt Create(std::string* error);
  Attempt TakeOverIfDead(int* held, std::string* error);

  const FileLocation* file_ = nullptr;
  std::string name_;
  int fd_ = -1;
  int busy_ = -1;  // the lock file a live run holds, open while the wait for it lasts
  struct stat file_stat_ {};
  std::string why_not_held_;
};

// Who holds the lock record on `fd`, for a message: "process 4711 (name)", the name printable,
// or "another process" where that cannot be learned. An open file description's lock names no
// process, so its holder is looked for among the processes' open files, by device and inode.
std::string RecordLockHolder(int fd);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LOCK_FILE_LINUX_H_
