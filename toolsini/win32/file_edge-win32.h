#ifndef QVREG_TOOLSINI_FILE_EDGE_WIN32_H_
#define QVREG_TOOLSINI_FILE_EDGE_WIN32_H_

// The Windows file edge's rooms, each in a file of its own:
//   file_location-win32.cpp    which file a path names: any letter case, through a link
//   lock_file-win32.cpp        the lock both builds take turns by
//   file_snapshot-win32.cpp    the file read until two reads agree, and its identity
//   file_attributes-win32.cpp  what a new file must carry to stand in for the old one
//   file_holders-win32.cpp     who holds a file open, where the platform tells
//   file_commit-win32.cpp      the new file written, flushed and put in place, or the old one
//                              rewritten in place
//   file_io-win32.cpp          IniFile over them
// Windows-only; the platform-neutral interface is toolsini/file_io.h.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/edge_limits.h"
#include "toolsini/file_io.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/store/text.h"

namespace toolsini::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// A path or name as the wide functions take it.
inline std::wstring Wide(TextView text) { return std::wstring(text.begin(), text.end()); }
inline Text Narrow16(const std::wstring& text) { return Text(text.begin(), text.end()); }
std::string Utf8(const std::wstring& text);

// "text (error N)" for a system error code, in the system's language.
std::string SystemErrorText(DWORD code);
// `'path'`, for messages, in the form users know (not the "\\?\" form).
std::string Quoted(const std::wstring& path);

// Closes a handle at the end of its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // False where the close itself failed, which for a written file may mean lost data.
  bool Close() {
    if (!valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Share modes that never stand in another program's way: its reads, saves and renames go on.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the process runs under Wine rather than on Windows.
bool UnderWine();

// ---- file_location-win32.cpp

// The file a path names, and the folder it is in. Where the name is a link, the link's
// target: that is the file the platform's reader reads, and the one to change.
struct Location {
  std::wstring folder;  // full path, no separator at its end
  std::wstring name;    // as the folder spells it
  std::wstring link;    // the link's full path where the name was one (a link to nothing:
                        // path()), else empty
  // The full path, in the "\\?\" form that no length limit meets: every file is opened so.
  std::wstring path() const;
  // The full path of a file of ours beside it (lock_protocol.h names them), in the same form.
  std::wstring Companion(toolsini::Companion which) const;
  // The path and, for a link, what pointed there, quoted for messages.
  std::string QuotedForMessages() const;
};

// `path` without a "\\?\" in front, as users write it.
std::wstring PlainForm(const std::wstring& path);

// A form of the existing file `path` that the platform's profile functions open: they take no
// path of MAX_PATH characters or more, in any form (under Wine such a path is "not found"),
// where the IDE's own file may lie close to that limit and the run's files beside it, whose
// names are longer, beyond it. The plain form where it is shorter, else the short (8.3) form
// where the volume has one, else the long form.
std::wstring ForThePlatform(const std::wstring& path);
// The file's path in a form from which the platform's functions can open it and every file of
// the run's beside it, named after its own name (not its short one): the folder's short form
// where the plain one leaves no room for the companions' names.
std::wstring PathForThePlatform(const Location& location);

// Finds the file `windows_path` names: the entry spelled exactly so if there is one, otherwise
// the one entry of its folder whose name equals it without regard to ASCII letter case; where
// there are several such entries and none is exact, fails with a message that lists them, since
// which one the IDE reads depends on the order of the folder. A missing file is no failure:
// its location is where it would be created.
bool Locate(TextView windows_path, Location* location, std::string* error);

// A name of the run's own (a companion) is the run's only while the lock is held, and anyone who
// may write the folder can put something there first: a link (which Wine shows as the file it
// points to, and through which a delete or a rename acts on that file), a folder, a link to
// nothing (which Wine shows nowhere). Nothing is ever deleted, renamed or written through such
// a name: what stands there is opened, looked at, and removed through that handle.
enum class Standing {
  kNothing,   // nothing that can be opened
  kOpened,    // a file under its own name, in `file`
  kInTheWay,  // anything else, said in `why`
  kFailed,    // it could not be opened (GetLastError), said in `why`
};
Standing OpenCompanion(const Location& location, toolsini::Companion which, DWORD access,
                       Handle* file, std::string* why);
// Removes the file `file` is open on (with DELETE and FILE_WRITE_ATTRIBUTES access), read-only
// or not; it goes when its last handle closes.
bool RemoveOpened(HANDLE file);
// Whether something that no look shows stands under `path`: under Wine, a Unix link to nothing.
// Where nothing does, a file is made there for a moment, shared with others as `share` says.
bool Unseen(const std::wstring& path, DWORD share = kShareAll);
// "'path' is in the way: it is <what>, ...; remove it and run qvreg again".
std::string InTheWay(const std::wstring& path, const std::string& what);

// Removes what a run that ended left beside the file (kLeftovers of lock_protocol.h, of either
// build); only under the lock, where those names are this run's. False, with the reason, where
// something not of a run of qvreg stands under one of those names.
bool ClearLeftCompanions(const Location& location, std::string* error);

// Where nothing could be found under the file's name: sets `link` where a link to nothing
// stands there, which the load then reports, as the Linux build does, rather than a missing
// file that a commit would create in the link's place. Under the lock only: under Wine it
// looks by making a file under the name for a moment, which shares nothing.
void MarkLinkToNothing(Location* location);

// ---- lock_file-win32.cpp

// The lock runs of both builds take turns by: a write lock on the record kLockRecordOffset of
// the lock file LockFileName(name) beside the file, freed by the system when its holder dies.
class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { Release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  enum class Outcome {
    kHeld,
    kNotPossible,  // the folder may not be written: no change can be made there
    kFailed,       // another run holds it past the wait, or something is in its way
  };
  // Waits at most `wait` for another run to let go. `why` gets the reason for anything but
  // kHeld.
  Outcome Take(const Location& location, std::chrono::milliseconds wait, std::string* why);
  enum class Leaving {
    kRenamed,       // the lock file leaves its name first, so that a waiting run sees it go
    kUnderItsName,  // where what stands under the name it would take is not the run's
  };
  // Gives the lock up and removes the lock file where no other run waits on it.
  void Release(Leaving leaving = Leaving::kRenamed);

 private:
  // Renames the lock file through its handle.
  bool RenameTo(const std::wstring& path, bool replace);

  Handle handle_;
  Location location_;
  std::wstring path_;
};

// ---- file_snapshot-win32.cpp

// What tells one state of a file from another without reading it.
struct FileIdentity {
  uint64_t inode = 0;  // the file index
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // FAT keeps it to 2 s
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && size == other.size && mtime_ns == other.mtime_ns;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// What tells one state of a file from another: the file index, the size and the last-write
// time. FAT keeps times to 2 s and the file index is not the whole identity on every file
// system, so the bytes are compared as well wherever it matters.
struct FileState {
  FileIdentity identity;
  int64_t change_ns = 0;  // the change time: a rename or a new link changes it too
  DWORD attributes = 0;
  DWORD links = 1;
};
bool StateOf(HANDLE file, FileState* state);

struct Snapshot {
  bool exists = false;
  FileState state;
};

// Reads the file whole until two reads give the same bytes and the same identity, never
// opening it for writing and never standing in another program's way; a file that is no
// regular file (a folder, a pipe, a device) is unusable and never read. Gives up after
// `limits.read_attempts` reads that found the file changed.
IniFile::State LoadFile(const Location& location, const EdgeLimits& limits, std::string* bytes,
                        Snapshot* snapshot, std::string* error);

enum class Sameness { kSame, kChanged, kFailed };
// Whether the file is still what `snapshot` and `original` describe, its bytes read anew; `seen`
// gets the state it was found in.
Sameness StillAsRead(const Location& location, const Snapshot& snapshot,
                     const std::string& original, FileState* seen, std::string* error);

// Reads the open file `file` whole from its start into `bytes`; fails with
// ERROR_FILE_TOO_LARGE past `max_bytes`.
bool ReadWhole(HANDLE file, std::string* bytes, uint64_t max_bytes = EdgeLimits().max_file_bytes);

// ---- file_attributes-win32.cpp

// Whether a new file `fresh`, made in the folder, stands in for the old file `old` as far as
// other programs and users can tell: the same owner and access (on Windows the old file's DACL
// is given to it; under Wine copying it changes the Unix mode, so there the two must already
// agree), the old file's attributes, and no other name that would keep the old file. False
// means that the old file must be rewritten in place.
bool CanStandIn(HANDLE old_file, const FileState& old_state, HANDLE fresh);

// Whether the open file `file` is owned by the user the run runs as: a file of another user's,
// in a folder others may write, may say anything.
bool OwnedByTheRunner(HANDLE file);

// The TOKEN_USER of the process's token, in `user`; false where it cannot be had. `elevated`, where
// given, gets whether the token is elevated.
bool RunnerOfTheProcess(std::vector<unsigned char>* user, bool* elevated = nullptr);

// ---- file_holders-win32.cpp

// Who holds the file `path` open, for a message after a wait for it ran out: the programs the
// platform lists (through the Restart Manager, loaded only then), or, where it lists none, what is
// known ("held open by another program ...").
std::string HoldersOf(const std::wstring& path);

// ---- file_commit-win32.cpp

// Writes `bytes` at `offset`, all of it: a short write is written on, and one that makes no
// progress (a full disk reports part of a write as done) fails with ERROR_DISK_FULL.
bool WriteAllAt(HANDLE file, std::string_view bytes, uint64_t offset);

// Where a rewrite of the file in place was cut short (a kill left its record beside it:
// in_place_journal.h), puts the old bytes back; only under the lock, before the file is read. The
// record goes with the other leftovers. False with the reason where the file cannot be put back;
// the record then stays.
bool RepairCutShortRewrite(const Location& location, const EdgeLimits& limits, std::string* error);

// Puts `bytes` in place of the file `snapshot` describes and `original` holds, if it still is
// that file: a new file beside it, written, flushed, held to `check` (where given) and moved
// over it, so that the file is at every moment the old one or the new one; or, where a new file
// could not stand in for the old one (CanStandIn), the old one rewritten in place and put back
// as it was where that fails. A read-only file is refused. A file another program holds open so
// that it cannot be replaced or written is waited for up to `limits.busy_wait`.
CommitOutcome CommitFile(const Location& location, const Snapshot& snapshot, const Pieces& bytes,
                         const std::string& original, const IniFile::NewFileCheck& check,
                         const EdgeLimits& limits, std::string* error);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_EDGE_WIN32_H_
