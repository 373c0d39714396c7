// The lock file on Windows. The map of this room:
//   - taking the lock: open or create the lock file, lock its record, make sure that the name
//     still names the file locked;
//   - waiting for another run, bounded;
//   - giving it up: the lock file leaves its name while still locked, then goes.
//
// The record lock is what both builds see of each other: Wine holds LockFileEx as a POSIX
// record lock, which a Linux run's record lock on the same range meets. A lock is freed when its
// holder dies, so a lock file a killed run left is simply locked anew.
#include <string>

#include "toolsini/backoff.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/win32/file_edge-win32.h"

namespace toolsini::win32 {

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
  Backoff other_run(wait);
  DWORD last_error = 0;
  for (;;) {
    Handle file(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
      if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        *why = Quoted(path_) +
               ": is in the way: it is no lock file of a run of qvreg; remove it and run qvreg "
               "again";
        return Outcome::kFailed;
      }
      if (LockRecord(file.get())) {
        if (NamesTheFile(path_, file.get())) {
          handle_ = std::move(file);
          return Outcome::kHeld;
        }
        // It lost its name meanwhile: the next open makes or finds the new one.
        UnlockRecord(file.get());
      } else {
        last_error = GetLastError();
        if (last_error != ERROR_LOCK_VIOLATION && last_error != ERROR_SHARING_VIOLATION) {
          *why = Quoted(path_) + ": cannot be locked: " + SystemErrorText(last_error);
          return Outcome::kFailed;
        }
      }
    } else {
      last_error = GetLastError();
      if (last_error == ERROR_ACCESS_DENIED || last_error == ERROR_WRITE_PROTECT) {
        // No lock file can be made where nothing may be written; the pass may still find
        // nothing to change. Windows also refuses a file whose removal is pending: the run
        // that removes it is about to let go.
        if (GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
          *why = "the folder " + Quoted(location.folder) +
                 " may not be written (no lock file can be made there): " +
                 SystemErrorText(last_error);
          return Outcome::kNotPossible;
        }
      } else if (last_error != ERROR_SHARING_VIOLATION) {
        *why = "cannot create the lock file " + Quoted(path_) + ": " + SystemErrorText(last_error);
        return Outcome::kFailed;
      }
    }
    file.Close();
    if (!other_run.Wait()) {
      *why = Quoted(path_) + " is held by another run of qvreg, still at work on " +
             location.QuotedForMessages() + " after " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
             " s (if none is, remove that file)";
      return Outcome::kFailed;
    }
  }
}

void LockFile::Release() {
  if (!handle_.valid()) return;
  // Renamed while still locked, so that a run that takes the lock after this one finds the name
  // free or made anew, never this file; a run still waiting on it sees that it lost its name.
  // Where it cannot be renamed it stays, locked by nobody, for the next run to lock.
  const std::wstring gone = location_.Companion(Companion::kGone);
  if (MoveFileExW(path_.c_str(), gone.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(gone.c_str());  // Windows removes it once the last run waiting on it lets go
  }
  UnlockRecord(handle_.get());
  handle_.Close();
}

}  // namespace toolsini::win32
