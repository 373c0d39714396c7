#ifndef QVREG_TOOLSINI_PROFILE_SESSION_H_
#define QVREG_TOOLSINI_PROFILE_SESSION_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "toolsini/edge_limits.h"
#include "toolsini/store/text.h"

// Platform seam: one pass over a profile file. The file is read once when the session opens,
// every read and write of the pass works on that copy in memory, and Commit replaces the file at
// most once. On Windows the session also holds what the pass read and what the new file reads
// as against the platform's profile functions (GetPrivateProfileSectionW), and where they
// disagree, or the file is mapped to the registry, it writes through the platform's writer
// (WritePrivateProfileStringW) instead.

namespace toolsini {

enum class CommitOutcome {
  kCommitted,         // the pass's writes are in the file (or there were none to make)
  kChangedMeanwhile,  // another program changed the file since it was read: nothing was written,
                      // the session now holds the new content with the pass's writes dropped,
                      // and the pass may run again on it. The error stays empty, or gives a
                      // reason of the session's own (it now works otherwise) in case the pass is
                      // not run again.
  kFailed,            // nothing was written, the file is as it was; the error says why
};

class ProfileSession {
 public:
  virtual ~ProfileSession() = default;

  // The platform's profile read (GetPrivateProfileStringW): copies into `buffer` the value of
  // `key` in `section`, or `fallback` where the file, section or key is missing, cut to
  // `capacity` - 1 units and terminated. Returns the number of units copied. Sees every Write of
  // the session so far.
  virtual size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
                      size_t capacity) = 0;

  // The platform's listing of a section's keys (GetPrivateProfileStringW with no key name): the
  // names of the keys with '=' of the first block of `section`, in the file's order and spelled
  // as there, blanks cut; none where the file or the section is missing. Sees every Write of the
  // session so far. The platform's own listing ends at a key with an empty name ("=x"); the
  // Linux store's goes on past it.
  virtual std::vector<Text> KeyNames(TextView section) = 0;

  // Whether the file could be read: false with the reason where it is there but its content
  // could not be read (no regular file, no permission), so that the session's reads do not show
  // what it holds; true where it was read or is missing. The platform's profile functions read
  // such a file as missing and cannot tell, so on Windows it is always true.
  virtual bool Readable(std::string* /*error*/) { return true; }

  // Whether there was no file to read, in any letter case of its name, when the session read
  // it: its reads are then those of an empty file, and a commit that writes creates it. A file
  // that is there but cannot be read is not missing; nor is one the platform keeps elsewhere
  // (in the registry).
  virtual bool Missing() const { return false; }

  // The platform's profile write of one key (WritePrivateProfileStringW), creating the key, the
  // section and the file as needed; the empty text leaves the key with nothing after its '='.
  // False with the reason when the write cannot be made; the session is then as it was.
  virtual bool Write(TextView section, TextView key, TextView value, std::string* error) = 0;

  // The file by its absolute path, quoted for messages as the file's edge quotes it.
  virtual std::string QuotedForMessages() const = 0;

  // Puts the session's writes in the file, together. After kCommitted only destruction follows;
  // after kChangedMeanwhile the pass may run again.
  virtual CommitOutcome Commit(std::string* error) = 0;

  // After a kChangedMeanwhile with a reason of the session's own: where the session found that it
  // cannot hold the pass's writes as the IDE reads them (on Windows, where the platform's reader
  // reads the file otherwise than the store), the session the pass runs on from then on, which
  // lives as long as this one; null where the pass runs on this one again.
  virtual ProfileSession* HandedOverTo() { return nullptr; }
};

// Opens a session on the file that `path` names, a Windows path relative to the current
// directory: waits (bounded) for another run on the same file to end its pass, then reads the
// file. Null with the reason when no pass can be run on it. Closing the session gives up what
// it holds; writes not committed are dropped. Every wait and bound of the file's handling follows
// `limits`.
std::unique_ptr<ProfileSession> OpenProfileSession(const Text& path, std::string* error,
                                                   EdgeLimits limits = EdgeLimits());

// For the messages about what lies around the file (the working folder a run is given): `path`
// (UTF-8) in quotes, escaped as the platform's messages escape the file's name; and the
// system's text for an error code (errno, GetLastError), as those messages give it.
std::string QuotedPathForMessages(const std::string& path);
std::string SystemErrorForMessages(int code);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_SESSION_H_
