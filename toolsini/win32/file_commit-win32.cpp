// The commit on Windows. The map of this room:
//   - the new file: written beside the old one under a name of this run's, every write checked,
//     flushed with FlushFileBuffers (MOVEFILE_WRITE_THROUGH alone flushes nothing under Wine);
//   - the checks before it replaces anything: what it must carry, the caller's check, the old
//     file still as read;
//   - the exchange: MoveFileExW, retried a bounded time on errors 5 and 32 (a virus scanner or
//     an indexer may hold the file for a moment; under Wine any process that has it open, a
//     program at its save among them, makes it fail), then the name must hold the new file.
//   - a witness: a second name of the old file, so that a save another program made into it in
//     the moment between the last look and the exchange is found and put back. Removing a name
//     asks for delete access, which a save that does not share deletion meets as error 32, so
//     the witness goes only once it names the old file alone, after the exchange; an attempt
//     that ends before it keeps it for the next, and the run's end removes it;
//   - in place: where a new file could not stand in for the old one, the old one is rewritten,
//     room made first, and put back as it was on failure.
//
// ReplaceFileW is no use here: under Wine it is two renames with a moment between them in which
// the file is missing, it ignores its flags, fails on a read-only target and keeps no attribute.
#include <algorithm>
#include <string>

#include "toolsini/backoff.h"
#include "toolsini/win32/file_edge-win32.h"

namespace toolsini::win32 {

bool WriteAllAt(HANDLE file, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), chunk, &written, &at)) return false;
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

namespace {

size_t SizeOf(const Pieces& pieces) {
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  return size;
}

// Writes the bytes [from, to) of `pieces`, which start at offset 0 of the file, where they go.
bool WriteRange(HANDLE file, const Pieces& pieces, uint64_t from, uint64_t to) {
  uint64_t at = 0;
  for (const std::string_view piece : pieces) {
    const uint64_t end = at + piece.size();
    if (end > from && at < to) {
      const uint64_t begin = std::max(at, from);
      const uint64_t stop = std::min(end, to);
      if (!WriteAllAt(file, piece.substr(begin - at, stop - begin), begin)) return false;
    }
    at = end;
  }
  return true;
}

bool SetLength(HANDLE file, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

std::string Failure(const std::string& what, DWORD code) {
  return what + ": " + SystemErrorText(code);
}

bool SameFile(const FileState& a, const FileState& b) {
  return a.identity.inode == b.identity.inode;
}

bool StateAt(const std::wstring& path, FileState* state) {
  const Handle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return file.valid() && StateOf(file.get(), state);
}

// A file of this run's beside the real one, removed unless it was put in place.
class RunFile {
 public:
  explicit RunFile(std::wstring path) : path_(std::move(path)) {}
  ~RunFile() {
    handle_.Close();
    if (!kept_) DeleteFileW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }
  Handle& handle() { return handle_; }
  void Keep() { kept_ = true; }

 private:
  std::wstring path_;
  Handle handle_;
  bool kept_ = false;
};

// Writes the new file and flushes it. Under the lock the name is this run's: one a killed run
// left went when the lock was taken, and one of an earlier attempt when that attempt ended.
bool WriteNewFile(RunFile* fresh, const Pieces& bytes, std::string* error) {
  // Shared for reading, so that the platform's reader can check it; for deletion, so that it
  // can be moved while open.
  fresh->handle() = Handle(CreateFileW(
      fresh->path().c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!fresh->handle().valid()) {
    *error = Failure("cannot create " + Quoted(fresh->path()), GetLastError());
    return false;
  }
  // In one write: under Wine each write is a call into the system, and a pass that blanks a
  // thousand entries makes two thousand pieces.
  std::string whole;
  whole.reserve(SizeOf(bytes));
  for (const std::string_view piece : bytes) whole += piece;
  if (!WriteAllAt(fresh->handle().get(), whole, 0)) {
    *error = Failure("cannot write " + Quoted(fresh->path()), GetLastError());
    return false;
  }
  if (!FlushFileBuffers(fresh->handle().get())) {
    *error = Failure("cannot flush " + Quoted(fresh->path()) + " to disk", GetLastError());
    return false;
  }
  return true;
}

// The rename's metadata is made to last where the folder can be flushed; where it cannot, the
// rename has happened all the same.
void FlushFolder(const std::wstring& folder) {
  const Handle handle(CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.valid()) FlushFileBuffers(handle.get());
}

bool Busy(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

CommitOutcome CommitInPlace(const Location& location, const Snapshot& snapshot, const Pieces& bytes,
                            const std::string& original, const EdgeLimits& limits,
                            std::string* error) {
  // Other programs may read meanwhile, but not write: two writers would mix their bytes.
  Handle file;
  Backoff holder(limits.busy_wait, std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  for (;;) {
    file = Handle(CreateFileW(location.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.valid() || GetLastError() != ERROR_SHARING_VIOLATION) break;
    if (!holder.Wait()) {
      SetLastError(ERROR_SHARING_VIOLATION);
      break;
    }
  }
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return CommitOutcome::kChangedMeanwhile;
    *error = Failure(location.QuotedForMessages() + ": may not be written", code);
    return CommitOutcome::kFailed;
  }
  FileState opened;
  std::string now;
  if (!StateOf(file.get(), &opened) || opened.identity != snapshot.state.identity ||
      !ReadWhole(file.get(), &now, limits.max_file_bytes) || now != original) {
    return CommitOutcome::kChangedMeanwhile;
  }
  const uint64_t size = SizeOf(bytes);
  // Room first, past the old end, so that a full disk is found before an old byte changes.
  if (size > original.size() && !WriteRange(file.get(), bytes, original.size(), size)) {
    const DWORD code = GetLastError();
    SetLength(file.get(), original.size());
    FlushFileBuffers(file.get());
    *error =
        Failure("cannot write " + location.QuotedForMessages(), code) + "; the file is as it was";
    return CommitOutcome::kFailed;
  }
  std::string what;
  if (!WriteRange(file.get(), bytes, 0, std::min<uint64_t>(size, original.size()))) {
    what = "cannot write " + location.QuotedForMessages();
  } else if (!SetLength(file.get(), size)) {
    what = "cannot set the length of " + location.QuotedForMessages();
  } else if (!FlushFileBuffers(file.get())) {
    what = "cannot flush " + location.QuotedForMessages() + " to disk";
  } else {
    return CommitOutcome::kCommitted;
  }
  // Half a change is worse than none.
  const DWORD code = GetLastError();
  const bool restored = WriteAllAt(file.get(), original, 0) &&
                        SetLength(file.get(), original.size()) && FlushFileBuffers(file.get());
  *error = Failure(what, code) + (restored ? "; the file was put back as it was"
                                           : "; the file could not be put back and may be damaged");
  return CommitOutcome::kFailed;
}

}  // namespace

CommitOutcome CommitFile(const Location& location, const Snapshot& snapshot, const Pieces& bytes,
                         const std::string& original, const IniFile::NewFileCheck& check,
                         const EdgeLimits& limits, std::string* error) {
  if (snapshot.exists && (snapshot.state.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = location.QuotedForMessages() +
             ": is read-only (its read-only attribute is set); clear it and run qvreg again";
    return CommitOutcome::kFailed;
  }
  RunFile fresh(location.Companion(toolsini::Companion::kNew));
  if (!WriteNewFile(&fresh, bytes, error)) return CommitOutcome::kFailed;

  // A witness an earlier attempt left still names the file, or names a file nobody saves into.
  const std::wstring witness = location.Companion(toolsini::Companion::kWitness);
  FileState witness_state;
  bool witnessed = false;
  if (StateAt(witness, &witness_state)) {
    witnessed = snapshot.exists && SameFile(witness_state, snapshot.state);
    if (!witnessed) DeleteFileW(witness.c_str());
  }
  bool in_place = false;
  if (snapshot.exists) {
    const Handle old(CreateFileW(location.path().c_str(), READ_CONTROL, kShareAll, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!old.valid()) return CommitOutcome::kChangedMeanwhile;
    FileState old_state;
    if (!StateOf(old.get(), &old_state) || !SameFile(old_state, snapshot.state)) {
      return CommitOutcome::kChangedMeanwhile;
    }
    FileState links_but_the_witness = snapshot.state;
    if (witnessed) --links_but_the_witness.links;
    in_place = !CanStandIn(old.get(), links_but_the_witness, fresh.handle().get());
  }
  if (check && !check(Narrow16(fresh.path()), error)) return CommitOutcome::kFailed;
  if (in_place) {
    fresh.handle().Close();
    return CommitInPlace(location, snapshot, bytes, original, limits, error);
  }

  FileState made;
  if (!StateOf(fresh.handle().get(), &made)) {
    *error = Failure("cannot examine " + Quoted(fresh.path()), GetLastError());
    return CommitOutcome::kFailed;
  }
  if (!fresh.handle().Close()) {
    *error = Failure("cannot write " + Quoted(fresh.path()), GetLastError());
    return CommitOutcome::kFailed;
  }

  if (snapshot.exists && !witnessed) {
    FileState named;
    witnessed = CreateHardLinkW(witness.c_str(), location.path().c_str(), nullptr) &&
                StateAt(witness, &named);
    if (witnessed && !SameFile(named, snapshot.state)) return CommitOutcome::kChangedMeanwhile;
  }

  Backoff holder(limits.busy_wait, std::chrono::milliseconds(10), std::chrono::milliseconds(100));
  for (;;) {
    switch (StillAsRead(location, snapshot, original, error)) {
      case Sameness::kSame:
        break;
      case Sameness::kChanged:
        return CommitOutcome::kChangedMeanwhile;
      case Sameness::kFailed:
        return CommitOutcome::kFailed;
    }
    // A file created meanwhile is not replaced.
    const DWORD flags = (snapshot.exists ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(fresh.path().c_str(), location.path().c_str(), flags)) break;
    const DWORD code = GetLastError();
    if (!snapshot.exists && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
      return CommitOutcome::kChangedMeanwhile;
    }
    if (!Busy(code) || holder.Over()) {
      *error = Failure(location.QuotedForMessages() + ": cannot be replaced", code) +
               (Busy(code) ? " (another program may hold it open; close it, the IDE too, and run "
                             "qvreg again)"
                           : "");
      return CommitOutcome::kFailed;
    }
    holder.Wait();
  }
  fresh.Keep();
  FlushFolder(location.folder);

  FileState placed;
  const bool ours = StateAt(location.path(), &placed) && SameFile(placed, made);
  if (witnessed) {
    std::string kept;
    Handle old(
        CreateFileW(witness.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!old.valid() || !ReadWhole(old.get(), &kept, limits.max_file_bytes) || kept != original) {
      // Another program saved into the old file in the moment before the exchange: its save
      // goes back in place, and the pass runs again on it.
      old.Close();  // a file open anywhere under Wine cannot be moved over
      if (ours && MoveFileExW(witness.c_str(), location.path().c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        FlushFolder(location.folder);
        return CommitOutcome::kChangedMeanwhile;
      }
      *error = location.QuotedForMessages() +
               ": another program saved it while qvreg replaced it; its save " + "is kept in " +
               Quoted(witness) + "; put it back and run qvreg again";
      return CommitOutcome::kFailed;
    }
    old.Close();
    DeleteFileW(witness.c_str());  // the old file's only name now
  }
  // Another program put a file of its own in place meanwhile: the pass runs again on it.
  return ours ? CommitOutcome::kCommitted : CommitOutcome::kChangedMeanwhile;
}

}  // namespace toolsini::win32
