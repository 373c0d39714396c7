#ifndef QVREG_TOOLSINI_FILE_COMMIT_LINUX_H_
#define QVREG_TOOLSINI_FILE_COMMIT_LINUX_H_

#include <chrono>
#include <string>

#include "toolsini/file_io.h"
#include "toolsini/file_location-linux.h"
#include "toolsini/file_snapshot-linux.h"
#include "toolsini/lock_file-linux.h"
#include "toolsini/profile_session.h"

// One commit of new bytes in place of the file as read, if the file is still the one that was
// read. By rename where the lock file can be everything the file is to its users: write and
// flush the lock file, verify that the file is unchanged, exchange the two (RENAME_EXCHANGE),
// verify or undo; where no exchange can be made, a plain rename, and for a file that was missing
// a rename that replaces nothing. In place where it cannot (another owner, a group the runner is
// not in, other hard links): under a write lease, write and flush, and put the old bytes back
// where that fails, as the platform's own writer does.

namespace toolsini {

class FileCommit {
 public:
  // Works on the file at `file`, with the lock `lock` held, as `read` read it; waits up to
  // `writer_wait` for another program to close the file.
  FileCommit(const FileLocation& file, LockFile* lock, FileSnapshot* read,
             std::chrono::milliseconds writer_wait)
      : file_(file), lock_(*lock), read_(*read), writer_wait_(writer_wait) {}

  // Puts `bytes` in place of `original`, the bytes `read` holds. kChangedMeanwhile where the file
  // is no longer the one that was read: nothing was written, and it must be read again. kFailed
  // with the reason, the file as it was.
  CommitOutcome Run(const Pieces& bytes, const std::string& original, std::string* error);

 private:
  CommitOutcome ByRename(const Pieces& bytes, std::string* error);
  CommitOutcome Create(std::string* error);
  CommitOutcome Exchange(std::string* error);
  CommitOutcome VerifyOrUndo(bool leased, std::string* error);
  CommitOutcome RenameOver(bool leased, std::string* error);
  CommitOutcome Replaced();
  CommitOutcome CheckUnchanged(std::string* error) const;
  CommitOutcome InPlace(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome OpenForWriting(int* fd, bool* leased, std::string* error) const;
  bool MayGrowTo(int fd, size_t size, size_t old_size, std::string* error) const;
  CommitOutcome WriteOrPutBack(int fd, const Pieces& bytes, const std::string& original,
                               std::string* error) const;
  CommitOutcome LockFileNotOurs(std::string* error) const;
  std::string WriterBusyMessage() const;

  const FileLocation& file_;
  LockFile& lock_;
  FileSnapshot& read_;
  const std::chrono::milliseconds writer_wait_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_COMMIT_LINUX_H_
