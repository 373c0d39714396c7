// The profile file of one pass, on Linux: the rooms of the file edge tied together.
//
//   Edge         the file's location, the snapshot, the lock file and the new file, in the
//                order they go
//   IniFile      Open (find, then lock), Load (snapshot), Commit (refusals, then the commit)
//
// The rooms: file_location (where the file is, and which links it may be reached through),
// lock_file (the lock), new_file (where the new content is written before it takes the file's
// place), file_snapshot (the file as read, whether anybody writes it), file_commit (the commit),
// file_attributes (owner, mode, extended attributes), file_bytes (whole reads and writes),
// system_error (messages).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "messages/messages.h"
#include "toolsini/file_io.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/file_commit-linux.h"
#include "toolsini/linux/file_location-linux.h"
#include "toolsini/linux/file_snapshot-linux.h"
#include "toolsini/linux/lock_file-linux.h"
#include "toolsini/linux/new_file-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

// ---- Edge

// Destroyed in reverse: a new file that took no file's place goes first, then the lock file,
// then the file as read, then the directory that all are reached through.
struct IniFile::Edge {
  FileLocation location;
  FileSnapshot snapshot;
  LockFile lock;
  NewFile fresh;
};

// ---- IniFile

IniFile::IniFile(EdgeLimits limits) : limits_(std::move(limits)), edge_(std::make_unique<Edge>()) {}
IniFile::~IniFile() = default;

bool IniFile::Open(const Text& windows_path, std::string* error) {
  struct stat st;
  bool present = false;
  if (!edge_->location.Find(windows_path, &st, &present, error)) return false;
  // Nothing to lock for what is no file to change: Load says why, and no lock file is made
  // beside whatever a link points at.
  if (present ? !S_ISREG(st.st_mode) : edge_->location.through_link()) return true;
  if (!edge_->lock.Take(edge_->location, limits_.lock_wait, error)) return false;
  // Its other names are weighed once the lock's holder has cleared what a killed run left, the
  // Windows build's second name of the file among it. A file gone meanwhile is Load's to tell; a
  // name given to it since is the in-place commit's to weigh.
  const FileLocation& location = edge_->location;
  if (!present || st.st_nlink <= 1 ||
      fstatat(location.folder(), location.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  return location.MayUse(st, error);
}

IniFile::State IniFile::Load(std::string* bytes, std::string* error) {
  return edge_->snapshot.Load(edge_->location, limits_, bytes, error);
}

CommitOutcome IniFile::Commit(const Pieces& bytes, const std::string& original,
                              std::string* error) {
  if (!edge_->lock.held()) {
    *error = edge_->lock.why_not_held();
    return CommitOutcome::kFailed;
  }
  if (SizeOf(bytes) > limits_.max_file_bytes) {
    *error = SystemError(Say<Id::kWouldGrowTooLarge>(edge_->location.QuotedForMessages(),
                                                     std::to_string(limits_.max_file_bytes >> 20)),
                         EFBIG);
    return CommitOutcome::kFailed;
  }
  if (limits_.before_commit) limits_.before_commit();
  const CommitOutcome outcome =
      FileCommit(&edge_->location, edge_->lock, &edge_->snapshot, &edge_->fresh, limits_)
          .Run(bytes, original, error);
  // Nothing is left to do on the file: the next run need not wait for this one to end.
  if (outcome == CommitOutcome::kCommitted) edge_->lock.Release();
  return outcome;
}

std::string IniFile::path() const { return edge_->location.path(); }

std::string IniFile::QuotedForMessages() const { return edge_->location.QuotedForMessages(); }

}  // namespace toolsini
