#ifndef QVREG_TOOLSINI_FILE_IO_H_
#define QVREG_TOOLSINI_FILE_IO_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "toolsini/edge_limits.h"
#include "toolsini/file_commit.h"
#include "toolsini/file_edge.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace toolsini {

// The profile file of one pass: found once, locked, read once, and replaced at most once, the
// same on every platform over the platform's edge (file_edge.h; ninja's DiskInterface): every
// step after Open works through what the edge holds of the real file's folder, so that a name
// swapped for a link meanwhile redirects nothing.
class IniFile {
 public:
  // Over the platform's edge; every wait and bound of the file's handling follows `limits`.
  explicit IniFile(EdgeLimits limits = EdgeLimits());
  // Over another edge (a test's).
  IniFile(std::unique_ptr<FileEdge> edge, EdgeLimits limits);
  ~IniFile();  // gives up the lock, if a commit has not already; the lock file goes
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Finds the file `windows_path` names and takes the lock beside it, waiting a bounded time for
  // another run to finish; then puts back a rewrite in place that a killed run cut short, and
  // clears what such a run left. A folder in which no lock file can be made (read-only) is no
  // failure: the pass may still find nothing to change, and Commit then reports why it cannot
  // write.
  bool Open(const Text& windows_path, std::string* error);

  using State = LoadState;
  // Reads the file whole (FileEdge::Load).
  State Load(std::string* bytes, std::string* error);

  // The commit's first step (FileCommit::Stage), for a caller that holds the new content against
  // the platform's reader before it replaces anything: the new file, written and flushed, is then
  // at NewFileForThePlatform(). kDone where Commit may follow.
  Step Stage(const Pieces& bytes, std::string* error);
  Text NewFileForThePlatform() const;
  // Drops what Stage made: the commit is not made.
  void Unstage();

  // Puts `bytes` in place of `original`, what Load read, if the file is still what Load read
  // (FileCommit::Finish), staging it first where Stage was not called. kChangedMeanwhile where
  // another program changed the file: it must be loaded again. kCommitted gives up the lock.
  CommitOutcome Commit(const Pieces& bytes, const std::string& original, std::string* error);

  // The file's absolute path, and a companion's, in the form the platform's profile functions
  // open (on Windows, where the folder's path leaves them no room, the folder's short form).
  Text PathForThePlatform() const;
  Text CompanionForThePlatform(Companion which) const;
  // The run's own companions (FileEdge), for a caller that lists copies of the file through the
  // platform's functions: one written anew where nothing stands under its name, one read back
  // where it is the runner's own and no larger than the limits allow, one removed, one quoted for
  // messages. Under the lock only, where the names are the run's.
  Step WriteCompanion(Companion which, std::string_view bytes, std::string* error);
  bool ReadOwnCompanion(Companion which, std::string* bytes);
  void RemoveCompanion(Companion which);
  std::string QuotedCompanion(Companion which) const;
  // The file by its absolute path (and the link that named it, if one did), for messages.
  std::string QuotedForMessages() const;

 private:
  const EdgeLimits limits_;
  std::unique_ptr<FileEdge> edge_;
  State state_ = State::kMissing;
  std::optional<FileCommit> commit_;  // between Stage and Commit
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_IO_H_
