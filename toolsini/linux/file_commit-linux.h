#ifndef QVREG_TOOLSINI_FILE_COMMIT_LINUX_H_
#define QVREG_TOOLSINI_FILE_COMMIT_LINUX_H_

#include <chrono>
#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/file_io.h"
#include "toolsini/linux/file_location-linux.h"
#include "toolsini/linux/file_snapshot-linux.h"
#include "toolsini/linux/lock_file-linux.h"
#include "toolsini/linux/new_file-linux.h"
#include "toolsini/profile_session.h"

// One commit of new bytes in place of the file as read, if the file is still the one that was
// read: the same file, size, time stamps and bytes, with nobody writing it. By rename where the
// new file can be everything the file is to its users: write and flush the new file, verify,
// exchange the two (RENAME_EXCHANGE), verify or undo; where no exchange can be made, a plain
// rename, after which a save written into the old file meanwhile is put back; and for a file that
// was missing a rename that replaces nothing, after which every spelling of the name is looked for.
// In place where it cannot (another owner, a group the runner is not in, other hard links): verify,
// write and flush, and look at what the file holds after; put the old bytes back where the write
// fails, as the platform's own writer does.
//
// The commit never moves or removes a file that is not its own: what a save by rename put in the
// file's place is read again and the pass runs on it, never exchanged back over; what the
// exchange took out is removed only where it is the file as read. Its own new file, once it has
// stood in the file's place, may have been saved into there by any program: it is never written
// again, and what it holds is taken for a save.

namespace toolsini {

class FileCommit {
 public:
  // Works on the file at `file`, with the lock `lock` held, as `read` read it, through the new
  // file `fresh`; waits up to `limits.writer_wait` for another program to close the file.
  FileCommit(FileLocation* file, const LockFile& lock, FileSnapshot* read, NewFile* fresh,
             const EdgeLimits& limits)
      : file_(*file), lock_(lock), read_(*read), new_(*fresh), limits_(limits) {}

  // Puts `bytes` in place of `original`, the bytes `read` holds. kChangedMeanwhile where the file
  // is no longer the one that was read, or another spelling of it appeared: it must be read
  // again (the location may now name another spelling). kFailed with the reason, the file as it
  // was.
  CommitOutcome Run(const Pieces& bytes, const std::string& original, std::string* error);

 private:
  CommitOutcome ByRename(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome Create(const Pieces& bytes, std::string* error);
  CommitOutcome OneSpelling(const Pieces& bytes, std::string* error);
  CommitOutcome Exchange(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome VerifyOrUndo(const Pieces& bytes, const std::string& original);
  CommitOutcome Undo(const Pieces& bytes);
  bool SavedInto(const Pieces& bytes, const struct stat& other) const;
  CommitOutcome RenameOver(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome PutBackWritten(const Pieces& bytes, std::string* error);
  CommitOutcome Replaced();
  CommitOutcome CheckUnchanged(const std::string& original, std::string* error) const;
  bool NoWriterAt(std::string* error) const;
  CommitOutcome InPlace(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome OpenForWriting(int* fd, std::string* error) const;
  bool MayGrowTo(int fd, size_t size, size_t old_size, std::string* error) const;
  CommitOutcome WriteOrPutBack(int fd, const Pieces& bytes, const std::string& original,
                               std::string* error) const;
  CommitOutcome NotOurs(const std::string& what, std::string* error) const;
  std::string WriterBusyMessage() const;

  FileLocation& file_;
  const LockFile& lock_;
  FileSnapshot& read_;
  NewFile& new_;
  const EdgeLimits& limits_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_COMMIT_LINUX_H_
