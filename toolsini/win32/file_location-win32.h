#ifndef QVREG_TOOLSINI_FILE_LOCATION_WIN32_H_
#define QVREG_TOOLSINI_FILE_LOCATION_WIN32_H_

// Which file a path names on Windows, and the run's own files beside it.
#include <windows.h>

#include <string>

#include "toolsini/lock_protocol.h"
#include "toolsini/store/text.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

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
// A companion's path in that same form: the folder as PathForThePlatform gives it.
std::wstring CompanionForThePlatform(const Location& location, toolsini::Companion which);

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
// The access OpenCompanion needs for RemoveOpened.
constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
// Removes the file `file` is open on (with kRemoveAccess), read-only or not; it goes when its
// last handle closes.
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

// Makes the renames in `folder` last, where the folder can be flushed; where it cannot, they
// have happened all the same.
void FlushFolder(const std::wstring& folder);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_LOCATION_WIN32_H_
