#ifndef QVREG_TOOLSINI_FILE_SNAPSHOT_WIN32_H_
#define QVREG_TOOLSINI_FILE_SNAPSHOT_WIN32_H_

// The file as read on Windows, and what tells later whether it still is.
#include <windows.h>

#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"
#include "toolsini/win32/file_location-win32.h"

namespace toolsini::win32 {

// What tells one state of a file from another: the identity (the file index, the size and the
// last-write time; no volume, since every file compared is in one folder, and no change time,
// which this run's own second name of the file changes), and beside it what the commit asks of
// the file. FAT keeps times to 2 s and the file index is not the whole identity on every file
// system, so the bytes are compared as well wherever it matters.
struct FileState {
  FileIdentity identity;
  int64_t change_ns = 0;  // the change time: a rename or a new link changes it too
  DWORD attributes = 0;
  DWORD links = 1;
};
bool StateOf(HANDLE file, FileState* state);
// The state of the file `path` names, opened for no access.
bool StateAt(const std::wstring& path, FileState* state);
// Whether two states are of one file.
inline bool SameFile(const FileState& a, const FileState& b) {
  return a.identity.inode == b.identity.inode;
}

struct Snapshot {
  bool exists = false;
  FileState state;
};

// Reads the file whole until two reads give the same bytes and the same identity (LoadWhole),
// never opening it for writing and never standing in another program's way; a file that is no
// regular file (a folder, a pipe, a device) is unusable and never read.
LoadState LoadFile(const Location& location, const EdgeLimits& limits, std::string* bytes,
                   Snapshot* snapshot, std::string* error);

enum class Sameness { kSame, kChanged, kFailed };
// Whether the file is still what `snapshot` and `original` describe, its bytes read anew; `seen`
// gets the state it was found in.
Sameness StillAsRead(const Location& location, const Snapshot& snapshot,
                     const std::string& original, FileState* seen, std::string* error);

// Whether the name `path` still names the file `looked` describes, looked at without opening
// it: an open would stand in the way of another program's rename, which would then be tried
// again in the very moment after it. True where it cannot be looked at so.
bool NamesStill(const std::wstring& path, const FileState& looked);

// The native form of a full path, as the native calls take it.
std::wstring NtPathOf(const std::wstring& path);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_SNAPSHOT_WIN32_H_
