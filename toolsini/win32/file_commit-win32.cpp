// The commit on Windows. The map of this room:
//   - the new file: written beside the old one under a name of this run's, every write checked,
//     flushed with FlushFileBuffers (MOVEFILE_WRITE_THROUGH alone flushes nothing under Wine);
//   - the checks before it replaces anything: what it must carry, the caller's check, the old
//     file still as read, its bytes and then, right before the rename, its name (a look that
//     opens nothing, so that another program's rename is not refused and retried into the
//     moment after it);
//   - the exchange: one rename request on the new file, retried with backoff on errors 5 and 32
//     for up to EdgeLimits::busy_wait (a virus scanner or an indexer may hold the file; under
//     Wine any process that has it open, a program at its save among them, makes it fail), then
//     the name must hold the new file. A save by rename between the last look and the rename is
//     the one thing still lost: neither Windows nor Wine exchanges two files;
//   - a witness: a second name of the old file, so that a save another program made into it in
//     the moment between the last look and the exchange is found and put back. Removing a name
//     asks for delete access, which a save that does not share deletion meets as error 32, so
//     the witness is made only once nothing holds the file so, and goes once it names the old
//     file alone, after the exchange, or while a holder is waited out; an attempt that ends
//     before keeps it for the next, and the run's end removes it;
//   - in place: where a new file could not stand in for the old one, the old one is rewritten,
//     room made first, and put back as it was on failure; a record of the old and the new bytes
//     beside it lets the next run put back a rewrite a kill cut short (in_place_journal.h).
//
// ReplaceFileW is no use here: under Wine it is two renames with a moment between them in which
// the file is missing, it ignores its flags, fails on a read-only target and keeps no attribute.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/in_place_journal.h"
#include "toolsini/win32/file_edge-win32.h"
#include "toolsini/win32/ntdll-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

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

// The native form of a full path, as the native calls take it.
std::wstring NtPathOf(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
  if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
  return L"\\??\\" + path;
}

// Renames the file open as `source` (with delete access) to `nt_target`: the rename's one
// request and nothing before it. MoveFileExW opens the file and asks for its attributes first,
// two more round trips to Wine's server between the last look and the rename.
DWORD RenameOpenFile(HANDLE source, const std::wstring& nt_target, bool replace) {
  const size_t name_bytes = nt_target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(std::max(
      sizeof(FILE_RENAME_INFORMATION), offsetof(FILE_RENAME_INFORMATION, FileName) + name_bytes));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  memcpy(rename->FileName, nt_target.data(), name_bytes);
  IO_STATUS_BLOCK status;
  const NTSTATUS result = NtSetInformationFile(
      source, &status, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  return NT_SUCCESS(result) ? ERROR_SUCCESS : RtlNtStatusToDosError(result);
}

// Whether the name still names the file `looked` describes, looked at without opening it: an
// open would stand in the way of another program's rename, which would then be tried again in
// the very moment after it. The change time tells a file renamed into place from the one that
// was there; the last-write time and the size a save into it.
bool NamesStill(const std::wstring& nt_path, const FileState& looked) {
  std::wstring nt = nt_path;
  UNICODE_STRING name;
  name.Buffer = nt.data();
  name.Length = static_cast<USHORT>(nt.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, 0, nullptr, nullptr);
  FILE_NETWORK_OPEN_INFORMATION now;
  // Where it cannot be looked at so, the look at the bytes stands.
  if (!NT_SUCCESS(NtQueryFullAttributesFile(&attributes, &now))) return true;
  return static_cast<uint64_t>(now.EndOfFile.QuadPart) == looked.identity.size &&
         now.LastWriteTime.QuadPart * 100 == looked.identity.mtime_ns &&
         now.ChangeTime.QuadPart * 100 == looked.change_ns;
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
    *error = Failure(Say<Id::kCannotCreate>(Quoted(fresh->path())), GetLastError());
    return false;
  }
  // In one write: under Wine each write is a call into the system, and a pass that blanks a
  // thousand entries makes two thousand pieces.
  std::string whole;
  whole.reserve(SizeOf(bytes));
  for (const std::string_view piece : bytes) whole += piece;
  if (!WriteAllAt(fresh->handle().get(), whole, 0)) {
    *error = Failure(Say<Id::kCannotWrite>(Quoted(fresh->path())), GetLastError());
    return false;
  }
  if (!FlushFileBuffers(fresh->handle().get())) {
    *error = Failure(Say<Id::kCannotFlush>(Quoted(fresh->path())), GetLastError());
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

// "10 s", or "300 ms" for a bound below a second.
std::string Seconds(std::chrono::milliseconds bound) {
  return bound.count() % 1000 == 0 ? Say<Id::kSeconds>(std::to_string(bound.count() / 1000))
                                   : Say<Id::kMilliseconds>(std::to_string(bound.count()));
}

bool Busy(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

// Writes the record of a rewrite in place (in_place_journal.h) and makes it last. Under the
// lock the name is this run's: one a killed run left was read and went when the lock was taken.
bool WriteUndoRecord(const Location& location, const std::wstring& undo,
                     const std::string& original, const Pieces& bytes, std::string* error) {
  std::string whole;
  whole.reserve(SizeOf(bytes));
  for (const std::string_view piece : bytes) whole += piece;
  const std::string record = InPlaceRecord(original, whole);
  Handle file(CreateFileW(undo.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool created = file.valid();
  bool written = created && WriteAllAt(file.get(), record, 0) && FlushFileBuffers(file.get());
  const DWORD code = GetLastError();
  written = file.Close() && written;
  if (!written) {
    if (created) DeleteFileW(undo.c_str());
    *error = Say<Id::kFileIsAsItWas>(Failure(Say<Id::kCannotWrite>(Quoted(undo)), code),
                                     location.QuotedForMessages());
    return false;
  }
  FlushFolder(location.folder);
  return true;
}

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
    *error = Failure(Say<Id::kWinMayNotBeWritten>(location.QuotedForMessages()), code);
    if (code == ERROR_SHARING_VIOLATION) {
      *error = Say<Id::kHeldOpenFor>(*error, HoldersOf(location.path()), Seconds(limits.busy_wait));
    }
    return CommitOutcome::kFailed;
  }
  FileState opened;
  std::string now;
  if (!StateOf(file.get(), &opened) || opened.identity != snapshot.state.identity ||
      !ReadWhole(file.get(), &now, limits.max_file_bytes) || now != original) {
    return CommitOutcome::kChangedMeanwhile;
  }
  // The record that lets the next run put the old bytes back where this one is killed in the
  // middle of the write.
  const std::wstring undo = location.Companion(toolsini::Companion::kUndo);
  if (!WriteUndoRecord(location, undo, original, bytes, error)) return CommitOutcome::kFailed;
  const uint64_t size = SizeOf(bytes);
  // Room first, past the old end, so that a full disk is found before an old byte changes.
  if (size > original.size() && !WriteRange(file.get(), bytes, original.size(), size)) {
    const DWORD code = GetLastError();
    if (SetLength(file.get(), original.size()) && FlushFileBuffers(file.get())) {
      DeleteFileW(undo.c_str());
    }
    *error = Say<Id::kWinFileAsItWas>(
        Failure(Say<Id::kCannotWrite>(location.QuotedForMessages()), code));
    return CommitOutcome::kFailed;
  }
  std::string what;
  if (!WriteRange(file.get(), bytes, 0, std::min<uint64_t>(size, original.size()))) {
    what = Say<Id::kCannotWrite>(location.QuotedForMessages());
  } else if (!SetLength(file.get(), size)) {
    what = Say<Id::kCannotSetLength>(location.QuotedForMessages());
  } else if (!FlushFileBuffers(file.get())) {
    what = Say<Id::kCannotFlush>(location.QuotedForMessages());
  } else {
    DeleteFileW(undo.c_str());
    return CommitOutcome::kCommitted;
  }
  // Half a change is worse than none; where it cannot be undone now, the record stays for the
  // next run.
  const DWORD code = GetLastError();
  const bool restored = WriteAllAt(file.get(), original, 0) &&
                        SetLength(file.get(), original.size()) && FlushFileBuffers(file.get());
  if (restored) DeleteFileW(undo.c_str());
  *error =
      restored ? Say<Id::kPutBack>(Failure(what, code)) : Say<Id::kNotPutBack>(Failure(what, code));
  return CommitOutcome::kFailed;
}

}  // namespace

CommitOutcome CommitFile(const Location& location, const Snapshot& snapshot, const Pieces& bytes,
                         const std::string& original, const IniFile::NewFileCheck& check,
                         const EdgeLimits& limits, std::string* error) {
  if (snapshot.exists && (snapshot.state.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = Say<Id::kWinReadOnly>(location.QuotedForMessages());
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
    *error = Failure(Say<Id::kCannotExamine>(Quoted(fresh.path())), GetLastError());
    return CommitOutcome::kFailed;
  }
  if (!fresh.handle().Close()) {
    *error = Failure(Say<Id::kCannotWrite>(Quoted(fresh.path())), GetLastError());
    return CommitOutcome::kFailed;
  }

  const std::wstring nt_path = NtPathOf(location.path());
  Handle source(CreateFileW(fresh.path().c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  if (!source.valid()) {
    *error = Failure(Say<Id::kCannotOpen>(Quoted(fresh.path())), GetLastError());
    return CommitOutcome::kFailed;
  }
  Backoff holder(limits.busy_wait, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  for (;;) {
    DWORD code = ERROR_SUCCESS;
    if (snapshot.exists && !witnessed) {
      // A program that holds the file without sharing deletion keeps it from being replaced,
      // and its second name, once made, from being removed: it is waited out first.
      Handle probe(CreateFileW(location.path().c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               0, nullptr));
      if (probe.valid()) {
        probe.Close();
        FileState named;
        witnessed = CreateHardLinkW(witness.c_str(), location.path().c_str(), nullptr) &&
                    StateAt(witness, &named);
        if (witnessed && !SameFile(named, snapshot.state)) return CommitOutcome::kChangedMeanwhile;
      } else {
        code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return CommitOutcome::kChangedMeanwhile;
      }
    }
    if (code == ERROR_SUCCESS) {
      FileState looked;
      switch (StillAsRead(location, snapshot, original, &looked, error)) {
        case Sameness::kSame:
          break;
        case Sameness::kChanged:
          return CommitOutcome::kChangedMeanwhile;
        case Sameness::kFailed:
          return CommitOutcome::kFailed;
      }
      // The last look, by name, right before the rename: a save by rename that came after the
      // look at the bytes (a Win32 program's rename, refused while that look held the file
      // open, is tried again the moment it is closed) is found here and the pass runs on it.
      // What remains is the moment from this look to the rename's own.
      if (snapshot.exists && !NamesStill(nt_path, looked)) {
        return CommitOutcome::kChangedMeanwhile;
      }
      // A file created meanwhile is not replaced.
      code = RenameOpenFile(source.get(), nt_path, snapshot.exists);
      if (code == ERROR_SUCCESS) break;
      if (!snapshot.exists && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
        return CommitOutcome::kChangedMeanwhile;
      }
    }
    if (!Busy(code)) {
      *error = Failure(Say<Id::kWinCannotBeReplaced>(location.QuotedForMessages()), code);
      return CommitOutcome::kFailed;
    }
    // The second name goes while the holder is waited out, where it shares deletion: a run
    // that ends here must not leave the file with two names.
    if (witnessed && DeleteFileW(witness.c_str())) witnessed = false;
    if (holder.Over()) {
      *error = Say<Id::kHeldOpenFor>(
          Failure(Say<Id::kWinCannotBeReplaced>(location.QuotedForMessages()), code),
          HoldersOf(location.path()), Seconds(limits.busy_wait));
      return CommitOutcome::kFailed;
    }
    holder.Wait();
  }
  // Open, the new file could not be replaced by anyone's save under Wine.
  source.Close();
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
      *error = Say<Id::kWinSaveKeptIn>(location.QuotedForMessages(), Quoted(witness));
      return CommitOutcome::kFailed;
    }
    old.Close();
    DeleteFileW(witness.c_str());  // the old file's only name now
  }
  // Another program put a file of its own in place meanwhile: the pass runs again on it.
  return ours ? CommitOutcome::kCommitted : CommitOutcome::kChangedMeanwhile;
}

bool RepairCutShortRewrite(const Location& location, const EdgeLimits& limits, std::string* error) {
  const std::wstring undo = location.Companion(toolsini::Companion::kUndo);
  // Only a file under its own name is read: anything else there is in the way, which clearing
  // the leftovers says.
  Handle record;
  std::string why;
  if (OpenCompanion(location, toolsini::Companion::kUndo, GENERIC_READ, &record, &why) !=
      Standing::kOpened) {
    return true;
  }
  // Its old bytes go into the file: a record another user could have put there (in a folder
  // others may write) is no record of this run's kill.
  if (!OwnedByTheRunner(record.get())) return true;
  std::string bytes;
  InPlaceRewrite rewrite;
  // Twice the largest file and the record's own lines.
  if (GetFileType(record.get()) != FILE_TYPE_DISK ||
      !ReadWhole(record.get(), &bytes, 2 * limits.max_file_bytes + 4096) ||
      !ReadInPlaceRecord(bytes, &rewrite)) {
    return true;  // cut short itself: the file was not touched yet
  }
  // Nobody else writes meanwhile; others may read.
  const Handle file(CreateFileW(location.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string now;
  if (!file.valid() || !ReadWhole(file.get(), &now, limits.max_file_bytes) ||
      !CutShort(rewrite, now)) {
    return true;  // the old bytes, the new ones, or another program's save since
  }
  if (!WriteAllAt(file.get(), rewrite.old_bytes, 0) ||
      !SetLength(file.get(), rewrite.old_bytes.size()) || !FlushFileBuffers(file.get())) {
    *error = Failure(Say<Id::kHalfRewritten>(location.QuotedForMessages(), Quoted(undo)),
                     GetLastError());
    return false;
  }
  return true;
}

}  // namespace toolsini::win32
