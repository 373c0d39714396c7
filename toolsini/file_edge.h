#ifndef QVREG_TOOLSINI_FILE_EDGE_H_
#define QVREG_TOOLSINI_FILE_EDGE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/edge_limits.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/store/text.h"

// Platform seam: what a platform does to one profile file, one operation at a time, and nothing
// of when or why. The commit's sequence, its checks, its retries and bounds and what it does when
// another program comes between are decided once, above this interface (file_commit.h); each
// platform's edge (toolsini/linux/, toolsini/win32/) answers these operations with its own system
// calls, and a test answers them with a fake that plays the other programs.

namespace toolsini {

// Bytes to be written one piece after another.
using Pieces = std::vector<std::string_view>;

inline uint64_t SizeOf(const Pieces& pieces) {
  uint64_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  return size;
}

// The pieces in one string, for a write in one call.
inline std::string Joined(const Pieces& pieces) {
  std::string whole;
  whole.reserve(static_cast<size_t>(SizeOf(pieces)));
  for (const std::string_view piece : pieces) whole += piece;
  return whole;
}

// What one operation came to. Every error text is the edge's own, whole ("'path': cannot be
// written: No space left on device"), taken at the call that failed.
enum class Step {
  kDone,         // done, or what was asked holds
  kChanged,      // the file is not the one that was read, or another program's file stands where
                 // this run's should: it must be read again
  kBusy,         // another program holds the file so that it cannot be done now; trying again
                 // may succeed (the error says so, for a caller that gives up)
  kUnsupported,  // the platform or the file system cannot do it; nothing was done
  kFailed,       // it cannot be done; the error says why
};

// The file's state as far as it tells one state from another without reading it. Fields a
// platform does not keep stay 0.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  // the file index on Windows
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // FAT keeps it to 2 s
  int64_t ctime_ns = 0;  // the change time: a rename or a new link changes it too
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtime_ns == other.mtime_ns && ctime_ns == other.ctime_ns;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The state the load found the file in.
enum class LoadState {
  kMissing,   // nothing there: reads as empty, a commit creates the file
  kUnusable,  // there but not a readable regular file: reads as empty, a commit fails
  kLoaded,
};

class FileEdge {
 public:
  virtual ~FileEdge() = default;

  // ---- Finding, locking, reading

  // Finds the file `windows_path` names (either slash separates folders; the last component in
  // any ASCII letter case, as Windows finds it) and takes the lock beside it (lock_protocol.h),
  // waiting up to `lock_wait` for another run of either build (TakeLock, file_load.h). A folder
  // in which no lock file can be made is no failure: LockHeld then says why no change can be
  // made.
  virtual bool Open(const Text& windows_path, std::string* error) = 0;
  // Whether the lock is held; where not, why no change can be made.
  virtual bool LockHeld(std::string* why) const = 0;
  // Clears what a run that ended before its commit left beside the file (kLeftovers), of either
  // build; a rewrite's record (Companion::kUndo) goes too, so it is read before. False, with the
  // reason, where something that no run of qvreg made stands under one of those names.
  virtual bool ClearLeftovers(std::string* error) = 0;
  // Looks at the file's name once the leftovers are cleared (a Windows build's second name of
  // the file among them): other names given to it that it may not have, a link to nothing. False
  // with the reason where no pass may run on it.
  virtual bool ExamineName(std::string* error) = 0;
  // Gives up the lock; the lock file goes.
  virtual void ReleaseLock() = 0;

  // Reads the file whole until a read is known to be whole, as LoadWhole (file_load.h) decides
  // (a save in progress by another program waited for), and keeps what tells later whether it is
  // still the file as read.
  virtual LoadState Load(std::string* bytes, std::string* error) = 0;
  // Refusals that need no new file: another program was still writing the file when it was read,
  // the file may not be written (its mode or attributes, an immutable flag, a read-only mount).
  // kChanged where it is gone.
  virtual Step MayChange(std::string* error) = 0;

  // ---- The new file (Companion::kNew)

  // Makes the new file beside the file, empty (one an earlier attempt made goes first). For a
  // file that was read, gives it what it must carry to stand in for that file, where it can; for
  // one that was missing, the mode of new files.
  virtual Step MakeNewFile(std::string* error) = 0;
  // Writes `bytes` into the new file and flushes it, once. kChanged where the run's own names (the
  // lock file's, the new file's) were given to files of others meanwhile.
  virtual Step WriteNewFile(const Pieces& bytes, std::string* error) = 0;
  // Whether the new file is everything the file is to its users (owner, access, attributes, the
  // only name): where not, the file is rewritten in place instead.
  virtual bool NewFileCanStandIn() = 0;
  // The new file's path in the form the platform's profile functions open.
  virtual Text NewFileForThePlatform() const = 0;
  // Removes the new file where it still has its name, and lets go of it.
  virtual void DropNewFile() = 0;

  // ---- The checks before the file is replaced

  // Whether the file is still the one that was read: the same file, identity and bytes, read
  // anew, with nobody writing it.
  virtual Step StillAsRead(const std::string& original, std::string* error) = 0;
  // A last look by name alone, right before a replace that cannot be undone: whether the name
  // still names the file as StillAsRead found it (a save by rename meanwhile changes that).
  virtual bool NameStillAsRead() = 0;

  // ---- Replacing

  // Keeps a hold of the old file by which a save another program makes into it after the checks
  // can still be found once it is replaced (Windows: a second name; Linux: the descriptor it was
  // read through, which needs nothing). kBusy where a program holds the file so that the hold
  // could not be let go of again.
  virtual Step HoldOldFile(std::string* error) = 0;
  // Lets go of that hold where it can, while a holder is waited out.
  virtual void LetGoOfOldFile() = 0;
  // Exchanges the new file and the file in one step (the old file then stands under the new
  // file's name); kUnsupported where the platform or the file system cannot.
  virtual Step Exchange(std::string* error) = 0;
  // Moves the new file to the file's name: over the file where `replace`, else only where nothing
  // is there (kChanged where something is). kBusy where a program holding the file keeps it from
  // being replaced.
  virtual Step MoveNewFileIn(bool replace, std::string* error) = 0;
  // Makes the renames last, where the folder can be flushed.
  virtual void FlushFolder() = 0;
  // Whether the file's name now names this run's new file, written by nobody since.
  virtual bool NameHoldsNewFile() = 0;
  // Whether the old file, out of the file's place, still holds `original` with nobody writing it,
  // after waiting up to `writer_wait` for a program that has it open for writing.
  virtual bool OldFileAsRead(const std::string& original,
                             std::chrono::milliseconds writer_wait) = 0;
  // After an exchange that the checks after it do not confirm: exchanges back, so that the newest
  // of the files involved (another program's save by rename or into this run's file among them)
  // ends in the file's place.
  virtual void UndoExchange() = 0;
  // After a move over the file: a save another program made into the old file after the checks
  // goes back in place, where this run's file is still there (`ours_in_place`); kChanged where it
  // went back, kFailed with the reason (where it is kept) where it could not.
  virtual Step PutOldFileBack(bool ours_in_place, std::string* error) = 0;
  // The old file is no longer wanted: its hold or its name under the new file's goes.
  virtual void DropOldFile() = 0;
  // The new file took the file's place, or another program's file took its name: its name is
  // left alone from now on.
  virtual void NewFileLeft() = 0;

  // ---- A file created where there was none

  // The names in the folder, other than the file's, that the IDE would take for it (another
  // spelling in ASCII letter case): none where the platform finds names in any case itself.
  virtual std::vector<std::string> OtherSpellings() = 0;
  // Whether the file's name holds this run's new file untouched since it was written.
  virtual bool NewFileUntouchedInPlace(const Pieces& bytes) = 0;
  // Removes this run's new file from the file's name.
  virtual void RemoveNewFileFromPlace() = 0;
  // From now on the file is the one named `spelling`.
  virtual void UseSpelling(const std::string& spelling) = 0;
  // The file's name as the folder spells it.
  virtual std::string FileName() const = 0;
  // The folder's path and a name in it, quoted for messages.
  virtual std::string QuotedFolder() const = 0;
  virtual std::string QuotedName(const std::string& name) const = 0;

  // ---- Rewriting in place

  // Opens the file for a rewrite in place: others may read meanwhile, but not write. kBusy where a
  // program holds it so that it cannot be opened so (retried by the caller), kChanged where no
  // regular file is under the name. `as_read`: it must still be the file as read (kChanged where
  // not), with no other names given to it since that it may not have (kFailed).
  virtual Step OpenForRewrite(bool as_read, std::string* error) = 0;
  // On the file open for a rewrite: reads it whole, writes at an offset, sets its length, flushes.
  // A file larger than the largest the limits allow is not read (kFailed).
  virtual Step ReadRewritten(std::string* bytes, std::string* error) = 0;
  virtual Step WriteAt(std::string_view bytes, uint64_t offset, std::string* error) = 0;
  virtual Step SetLength(uint64_t size, std::string* error) = 0;
  virtual Step Flush(std::string* error) = 0;
  // Whatever can be known to fail before a byte changes: room for `size` bytes where the file
  // had `old_size` (a disk quota, a file size limit).
  virtual Step MakeRoom(uint64_t size, uint64_t old_size, std::string* error) = 0;
  // Lets go of the file open for a rewrite.
  virtual void CloseRewrite() = 0;

  // ---- Companions of the run's own

  // Writes `bytes` under the companion's name, made anew (nothing may stand there) and flushed,
  // with the folder. kUnsupported, with nothing made, where the platform cannot keep a file of
  // that size at all (Linux: a file size limit, ulimit -f, below it).
  virtual Step WriteCompanion(Companion which, std::string_view bytes, std::string* error) = 0;
  // Reads a companion that a run of the runner's own left: false where none stands there, or one
  // that someone else could have put there (another user's, in a folder others may write), or one
  // longer than `max_bytes`.
  virtual bool ReadOwnCompanion(Companion which, uint64_t max_bytes, std::string* bytes) = 0;
  // Removes the companion the run made.
  virtual void RemoveCompanion(Companion which) = 0;
  // Its path, in the form the platform's profile functions open.
  virtual Text CompanionForThePlatform(Companion which) const = 0;

  // ---- For messages

  // The file by its absolute path (and the link that named it, if one did).
  virtual std::string QuotedForMessages() const = 0;
  // The file's absolute path in the form the platform's profile functions open.
  virtual Text PathForThePlatform() const = 0;
  // A companion's path, quoted for messages.
  virtual std::string QuotedCompanion(Companion which) const = 0;
  // Who holds the file open ("held open by ..."), for a message after a wait for a holder ran
  // out; empty where the edge's own error says it all.
  virtual std::string HoldersOfTheFile() const = 0;
};

// The platform's edge, with every wait and bound following `limits`.
std::unique_ptr<FileEdge> MakeFileEdge(const EdgeLimits& limits);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_EDGE_H_
