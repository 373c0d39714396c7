#ifndef QVREG_TOOLSINI_FILE_IO_H_
#define QVREG_TOOLSINI_FILE_IO_H_

#include <cstdint>
#include <string>

#include "toolsini/text.h"

namespace toolsini {

// What tells one state of a file from another without reading it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileIdentity& other) const;
};

// The folder entry that a Windows-style path names at one access.
struct LocatedFile {
  std::string path;     // folder and entry name as spelled in the folder
  bool exists = false;  // an entry of that name exists (of any type, a dangling link too)
  // The same, from the root: a relative path names another file once the current folder
  // changes.
  std::string absolute_path;
};

// Resolves `windows_path` (either slash separates folders) against the current folder. The
// last component matches an entry without regard to ASCII letter case, as on Windows: an exact
// match first, else the first matching entry in byte order of the names.
bool LocateIniFile(const Text& windows_path, LocatedFile* located, std::string* error);

enum class LoadResult {
  kMissing,    // nothing there: reads as empty, a write creates the file
  kUnusable,   // there but not a readable (or, for writing, writable) regular file
  kUnchanged,  // its identity equals the one the caller already holds
  kLoaded,
};

struct LoadedFile {
  LoadResult result = LoadResult::kMissing;
  std::string bytes;  // with kLoaded
  FileIdentity identity;
  std::string error;  // with kUnusable
};

// Reads the located file whole, unless its identity equals `*known`. Never blocks and never
// opens anything but a regular file. With `for_writing` it also checks that the file may be
// written, and a link to a missing file is kUnusable rather than kMissing.
LoadedFile LoadIniFile(const LocatedFile& file, const FileIdentity* known, bool for_writing);

// Puts `bytes` in place of the located file through a temporary file in the same folder that
// is flushed and renamed over it, so that the file is at every moment the old one or the new
// one. Keeps the old file's permission bits (and owner and group where allowed) and replaces
// the target of a symbolic link, not the link. A file that does not exist is created, never
// replacing one that appears meanwhile. On failure nothing on disk has changed.
bool ReplaceIniFile(const LocatedFile& file, const std::string& bytes, FileIdentity* identity,
                    std::string* error);

// Blocks until this process holds the exclusive lock on the folder of `file`, which every run
// takes for its pass, and returns it; -1 when the folder cannot be locked.
int LockFolderOf(const LocatedFile& file);
void UnlockFolder(int lock);

// Removes the temporary files that runs killed before their rename left beside the file's
// target, and only those: files of this tool's naming whose writer no longer holds them.
void RemoveAbandonedTemporaries(const LocatedFile& file);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_IO_H_
