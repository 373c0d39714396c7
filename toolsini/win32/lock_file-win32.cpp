// The lock file on Windows. The map of this room:
//   - taking the lock: create the lock file, or open the one there after a look at what it is
//     (a link or a folder planted under its name is in the way: refused at once, never followed),
//     lock its record, make sure that the name still names the file locked; and refuse a folder
//     that keeps every file made in it, before anything else is made there;
//   - waiting for another run, bounded (file_load.h decides the wait);
//   - giving it up: the lock file leaves its name while still locked, then goes, both through
//     its handle, never by name.
//
// The record lock is what both builds see of each other: Wine holds LockFileEx as a POSIX
// record lock, which a Linux run's record lock on the same range meets. A lock is freed when its
// holder dies, so a lock file a killed run left is simply locked anew.
#include "toolsini/win32/lock_file-win32.h"

#include <string>
#include <thread>
#include <vector>

#include "messages/messages.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/win32/file_attributes-win32.h"
#include "toolsini/win32/file_snapshot-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

namespace {

bool LockRecord(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockRecordOffset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(kLockRecordOffset >> 32);
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(kLockRecordLength), 0, &at) != 0;
}

void UnlockRecord(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockRecordOffset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(kLockRecordOffset >> 32);
  UnlockFileEx(file, 0, static_cast<DWORD>(kLockRecordLength), 0, &at);
}

// Whether another holds the record of `file`, which may be open only for reading: a shared lock
// meets a holder's exclusive one, and Wine takes it as a read lock, which meets the write lock
// of a Linux run too.
bool RecordHeldByAnother(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockRecordOffset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(kLockRecordOffset >> 32);
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(kLockRecordLength), 0,
                 &at)) {
    UnlockFileEx(file, 0, static_cast<DWORD>(kLockRecordLength), 0, &at);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the folder keeps what is made in it: under Wine an append-only folder (chattr +a) lets
// files be made but never renamed or removed, where a removal even reports success, and no call
// of a Win32 program learns of the flag. Every file a run made there would stay, and each later
// run fail on them, so the holder of the lock looks before it makes anything else: it makes a
// file under the let-go lock file's name that goes when closed, or removes the one there, and
// sees whether it went. A let-go lock file a waiting run still holds open goes only once that run
// closes it, a moment later. Where something no look shows stands under the name, nothing is
// learnt: the companions' clearing says what is in the way.
bool FolderKeepsWhatIsMade(const Location& location) {
  if (!UnderWine()) return false;
  const std::wstring gone = location.Companion(Companion::kGone);
  if (!Exists(gone)) return !Unseen(gone) && Exists(gone);
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Handle there;
    std::string ignored;
    // Another user's may be theirs alone to remove (a folder with the sticky bit).
    if (OpenCompanion(location, Companion::kGone,
                      DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &there,
                      &ignored) != Standing::kOpened ||
        !OwnedByTheRunner(there.get())) {
      return false;
    }
    RemoveOpened(there.get());
    there.Close();
    if (!Exists(gone)) return false;
  }
  return true;
}

// Whether `path` names the file `file` is open on: a run that let go renames its lock file away
// before it unlocks it, and the other build removes its own, so a lock taken on a file that has
// lost its name is no lock at all.
bool NamesTheFile(const std::wstring& path, HANDLE file) {
  const Handle named(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  FileState a, b;
  return named.valid() && StateOf(named.get(), &a) && StateOf(file, &b) &&
         a.identity.inode == b.identity.inode;
}

}  // namespace

LockFile::Outcome LockFile::Take(const Location& location, std::chrono::milliseconds wait,
                                 std::string* why) {
  Release();
  location_ = location;
  path_ = location.Companion(Companion::kLock);
  not_possible_ = false;
  if (!TakeLock(*this, wait, why)) return Outcome::kFailed;
  return not_possible_ ? Outcome::kNotPossible : Outcome::kHeld;
}

Step LockFile::TryLock(std::string* why) {
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  // Made anew where nothing stands there: never through a link to nothing, which an open
  // that may create would follow and create its target.
  Handle file(CreateFileW(path_.c_str(), kAccess, kShareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD last_error = file.valid() ? ERROR_SUCCESS : GetLastError();
  if (last_error == ERROR_FILE_EXISTS || last_error == ERROR_ALREADY_EXISTS) {
    switch (OpenCompanion(location_, Companion::kLock, kAccess, &file, why)) {
      case Standing::kOpened:
        last_error = ERROR_SUCCESS;
        break;
      case Standing::kInTheWay:
        return Step::kFailed;
      case Standing::kNothing:
        // Its holder let it go in the meantime, or something no look shows stands there.
        if (Unseen(path_) &&
            OpenCompanion(location_, Companion::kLock, 0, &file, why) == Standing::kNothing) {
          *why = InTheWay(path_, Say<Id::kInTheWayUnopenable>());
          return Step::kFailed;
        }
        return Step::kChanged;
      case Standing::kFailed:
        last_error = GetLastError();
        break;
    }
  }
  if (file.valid()) {
    if (LockRecord(file.get())) {
      if (NamesTheFile(path_, file.get())) {
        if (FolderKeepsWhatIsMade(location_)) {
          // Refused even where the pass would find nothing to change: a run without the lock
          // still makes a copy of a large file beside it, which would stay too. The lock file
          // stays, locked by nobody, as a killed run's would.
          UnlockRecord(file.get());
          *why = Say<Id::kWinFolderKeepsFiles>(Quoted(location_.folder),
                                               location_.QuotedForMessages(), Quoted(path_));
          return Step::kFailed;
        }
        handle_ = std::move(file);
        return Step::kDone;
      }
      // It lost its name meanwhile: the next open makes or finds the new one.
      UnlockRecord(file.get());
    } else {
      last_error = GetLastError();
      if (last_error != ERROR_LOCK_VIOLATION && last_error != ERROR_SHARING_VIOLATION) {
        *why = Say<Id::kWinCannotBeLocked>(Quoted(path_), SystemErrorText(last_error));
        return Step::kFailed;
      }
    }
  } else if (last_error == ERROR_ACCESS_DENIED || last_error == ERROR_WRITE_PROTECT) {
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // No lock file can be made where nothing may be written; the pass may still find
      // nothing to change.
      *why = Say<Id::kFolderMayNotBeWritten>(Quoted(location_.folder)) + ": " +
             SystemErrorText(last_error);
      not_possible_ = true;
      return Step::kDone;
    }
    Handle reader;
    std::string ignored;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !(OpenCompanion(location_, Companion::kLock, GENERIC_READ, &reader, &ignored) ==
              Standing::kOpened &&
          RecordHeldByAnother(reader.get()))) {
      // As the Linux build says of a lock file it may not lock and nobody holds: no change
      // can be made, but the pass may find none to make. One a live run holds is waited for.
      *why = Say<Id::kLockLeftNotOurs>(Quoted(path_));
      not_possible_ = true;
      return Step::kDone;
    }
    // Windows refuses a file whose removal is pending: the run that removes it is about to
    // let go.
  } else if (last_error != ERROR_SHARING_VIOLATION) {
    *why = Say<Id::kCannotCreateLockFile>(Quoted(path_)) + ": " + SystemErrorText(last_error);
    return Step::kFailed;
  }
  return Step::kBusy;
}

std::string LockFile::HeldPastWait(std::chrono::milliseconds wait) {
  return Say<Id::kWinLockHeld>(
      Quoted(path_), location_.QuotedForMessages(),
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
}

void LockFile::Release(Leaving leaving) {
  if (!handle_.valid()) return;
  if (leaving == Leaving::kUnderItsName) {
    RemoveOpened(handle_.get());
    UnlockRecord(handle_.get());
    handle_.Close();
    return;
  }
  // Renamed while still locked, so that a run that takes the lock after this one finds the name
  // free or made anew, never this file; a run still waiting on it sees that it lost its name.
  // Through its handle: the name may have been given to something else meanwhile. Where it
  // cannot be renamed it stays, locked by nobody, for the next run to lock.
  const std::wstring gone = location_.Companion(Companion::kGone);
  bool renamed = RenameTo(gone, false);
  if (!renamed && GetLastError() == ERROR_ALREADY_EXISTS) {
    // A lock file an earlier run let go, still open in a run that waited on it, is replaced;
    // what no run made there is left alone, and the lock file goes under its own name.
    Handle there;
    std::string ignored;
    if (OpenCompanion(location_, Companion::kGone, 0, &there, &ignored) == Standing::kOpened) {
      there.Close();
      renamed = RenameTo(gone, true);
    } else {
      renamed = true;
    }
  }
  if (renamed)
    RemoveOpened(handle_.get());  // Windows removes it once the last run waiting on
                                  // it lets go
  UnlockRecord(handle_.get());
  handle_.Close();
}

bool LockFile::RenameTo(const std::wstring& path, bool replace) {
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), info->FileName);
  if (SetFileInformationByHandle(handle_.get(), FileRenameInfo, info,
                                 static_cast<DWORD>(rename.size()))) {
    return true;
  }
  // Windows and Wine say "exists" in either of two ways.
  if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
  return false;
}

}  // namespace toolsini::win32
