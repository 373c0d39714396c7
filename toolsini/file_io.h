#ifndef QVREG_TOOLSINI_FILE_IO_H_
#define QVREG_TOOLSINI_FILE_IO_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolsini/edge_limits.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace toolsini {

// Bytes to be written one piece after another.
using Pieces = std::vector<std::string_view>;

// The profile file of one pass: found once, locked, read once, and replaced at most once. Every
// step after Open works through a descriptor (a handle) of the real file's directory, so that a
// name swapped for a link meanwhile redirects nothing. Platform-neutral; each platform's edge
// (file_io-linux.cpp over the rooms file_location, lock_file, new_file, file_snapshot and
// file_commit) stands behind it.
class IniFile {
 public:
  // Every wait and bound of the file's handling follows `limits`.
  explicit IniFile(EdgeLimits limits = EdgeLimits());
  ~IniFile();  // gives up the lock, if a commit has not already; the lock file goes
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Finds the file `windows_path` names (either slash separates directories), without regard to
  // ASCII letter case in its last component as Windows finds it, follows links only as the
  // kernel's strictest rules would (whatever its settings), and takes the lock in the real file's
  // directory, waiting a bounded time for another run to finish. A directory in which no lock
  // file can be made (read-only) is no failure: the pass may still find nothing to change, and
  // Commit then reports why it cannot write.
  bool Open(const Text& windows_path, std::string* error);

  enum class State {
    kMissing,   // nothing there: reads as empty, a commit creates the file
    kUnusable,  // there but not a readable regular file: reads as empty, a commit fails
    kLoaded,
  };
  // Reads the file whole, waiting briefly for a program that has it open for writing to finish
  // its save, and again while the file changes during the read. Never blocks on a FIFO or
  // device and never opens anything but a regular file.
  State Load(std::string* bytes, std::string* error);

  // Puts `bytes` in place of `original`, what Load read, if the file is still what Load read
  // (the same file, time stamps and bytes): through a new file beside it, written, flushed and
  // exchanged with it, so that the file is at every moment the old one or the new one, with the
  // old one's mode, owner, group, ACLs and extended attributes. Where the new file could not
  // carry them (another owner, a group the runner is not in, other hard links) the file is
  // rewritten in place and flushed instead, checked before and after the write, and put back as
  // it was where the write fails. kChangedMeanwhile where another program changed the file (or
  // created it in another spelling): it must be loaded again. kCommitted gives up the lock.
  CommitOutcome Commit(const Pieces& bytes, const std::string& original, std::string* error);

  // Called by the Windows build's Commit once the new file is written and flushed under a
  // temporary name beside the old one (`new_file`, its full path), before it replaces anything:
  // false, with the reason, ends the commit as kFailed with the file as it was. There the new
  // file is held against the platform's own reader; the Linux build's store is the reader's
  // twin, and its edge calls no check.
  using NewFileCheck = std::function<bool(const Text& new_file, std::string* error)>;
  void set_new_file_check(NewFileCheck check) { new_file_check_ = std::move(check); }

  // The file's absolute path, for messages and the platform's profile functions: on Windows,
  // where the folder's path leaves those functions (which take no path of MAX_PATH characters
  // or more) no room for the files of the run's beside it, the folder's short form.
  std::string path() const;
  // The file by its absolute path (and the link that named it, if one did), for messages.
  std::string QuotedForMessages() const;

 private:
  struct Edge;  // the platform's part: descriptors or handles, and how they are used
  const EdgeLimits limits_;
  std::unique_ptr<Edge> edge_;
  NewFileCheck new_file_check_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_IO_H_
