// The file as read on Windows. The map of this room:
//   - a file's state: index, size, last-write time, attributes, links;
//   - the load's operations (file_load.h decides when a read is whole): only a regular file is
//     opened, and read through one handle;
//   - the look before a commit: still the file that was read, its bytes included; and the last
//     look, by name alone.
//
// Every open shares everything: another program's save must neither fail nor wait for this
// run's reads (Wine's profile writer gives up at once on a sharing violation).
#include "toolsini/win32/file_snapshot-win32.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

#include <string>

#include "messages/messages.h"
#include "toolsini/file_load.h"
#include "toolsini/win32/file_bytes-win32.h"
#include "toolsini/win32/ntdll-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

namespace {

int64_t Nanoseconds(const LARGE_INTEGER& time) { return time.QuadPart * 100; }

Handle OpenToRead(const Location& location) {
  return Handle(CreateFileW(location.path().c_str(), GENERIC_READ, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool StateOf(HANDLE file, FileState* state) {
  // Not GetFileInformationByHandle, nor FileIdInfo: both ask the volume for its serial number,
  // which under Wine is a round trip to the mount manager's process, milliseconds each, and a
  // run looks at a file a dozen times. These are read from the file alone; every file compared
  // is in one folder, so the volume would tell nothing.
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK status;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  const NTSTATUS result =
      NtQueryInformationFile(file, &status, &internal, sizeof internal, FileInternalInformation);
  if (!NT_SUCCESS(result)) {
    SetLastError(RtlNtStatusToDosError(result));
    return false;
  }
  state->identity.inode = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
  state->identity.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  state->identity.mtime_ns = Nanoseconds(basic.LastWriteTime);
  state->change_ns = Nanoseconds(basic.ChangeTime);
  state->attributes = basic.FileAttributes;
  state->links = standard.NumberOfLinks;
  return true;
}

bool StateAt(const std::wstring& path, FileState* state) {
  const Handle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return file.valid() && StateOf(file.get(), state);
}

namespace {

// The load's operations (file_load.h) on Windows: one handle for every read, since the name
// could be given to another file meanwhile, which the commit finds, and a save in place is what
// two reads tell apart; nobody writing it cannot be known without standing in a saver's way.
class Load final : public LoadOperations {
 public:
  Load(const Location& location, Snapshot* snapshot) : location_(location), snapshot_(snapshot) {}

  Step OpenAtName(LoadState* no_file, std::string* error) override {
    *no_file = LoadState::kUnusable;
    file_ = OpenToRead(location_);
    if (!file_.valid()) {
      const DWORD code = GetLastError();
      if (Missing(code) && location_.link.empty()) {
        *no_file = LoadState::kMissing;
        return Step::kFailed;
      }
      if (Missing(code)) {
        *error = Say<Id::kWinDoesNotExist>(location_.QuotedForMessages());
        return Step::kFailed;
      }
      const DWORD attributes = GetFileAttributesW(location_.path().c_str());
      *error =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
              ? Say<Id::kWinIsFolder>(location_.QuotedForMessages())
              : Say<Id::kWinCannotBeRead>(location_.QuotedForMessages(), SystemErrorText(code));
      return Step::kFailed;
    }
    // A pipe or a device is never read: a read could block or act on hardware.
    if (GetFileType(file_.get()) != FILE_TYPE_DISK || !StateOf(file_.get(), &last_) ||
        (last_.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = Say<Id::kWinNotRegularFile>(location_.QuotedForMessages());
      return Step::kFailed;
    }
    return Step::kDone;
  }

  Step WaitForWriters(std::chrono::milliseconds /*wait*/) override { return Step::kUnsupported; }

  // The identity before a read is the one last looked at: the open's, or the read's before.
  Step ReadOpened(uint64_t max_bytes, std::string* bytes, FileIdentity* before, FileIdentity* after,
                  std::string* error) override {
    if (!ReadWhole(file_.get(), bytes, max_bytes)) {
      const DWORD code = GetLastError();
      *error = Say<Id::kWinNotReadWhole>(location_.QuotedForMessages(), SystemErrorText(code));
      return Step::kFailed;
    }
    if (!StateOf(file_.get(), &last_)) return Step::kChanged;
    // No look before the read: nothing here proves that nobody wrote during it, so the load
    // takes it only where the next read agrees, and a look before would turn every read that a
    // save came between into a torn one (saves a few milliseconds apart then never leave two).
    *before = last_.identity;
    *after = last_.identity;
    return Step::kDone;
  }

  void KeepOpened(const FileIdentity& /*identity*/) override {
    snapshot_->exists = true;
    snapshot_->state = last_;
  }

  std::string KeptChanging() const override {
    return Say<Id::kWinKeptChanging>(location_.QuotedForMessages());
  }

 private:
  const Location& location_;
  Snapshot* snapshot_;
  Handle file_;
  FileState last_;
};

}  // namespace

LoadState LoadFile(const Location& location, const EdgeLimits& limits, std::string* bytes,
                   Snapshot* snapshot, std::string* error) {
  *snapshot = Snapshot();
  Load load(location, snapshot);
  return LoadWhole(load, limits, bytes, error);
}

Sameness StillAsRead(const Location& location, const Snapshot& snapshot,
                     const std::string& original, FileState* seen, std::string* error) {
  const Handle file = OpenToRead(location);
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (Missing(code)) return snapshot.exists ? Sameness::kChanged : Sameness::kSame;
    if (code == ERROR_SHARING_VIOLATION) return Sameness::kChanged;  // being saved: look again
    *error = Say<Id::kWinCannotBeRead>(location.QuotedForMessages(), SystemErrorText(code));
    return Sameness::kFailed;
  }
  FileState& now = *seen;
  if (!snapshot.exists || !StateOf(file.get(), &now) || now.identity != snapshot.state.identity) {
    return Sameness::kChanged;
  }
  std::string bytes;
  if (!ReadWhole(file.get(), &bytes)) return Sameness::kChanged;
  return bytes == original ? Sameness::kSame : Sameness::kChanged;
}

std::wstring NtPathOf(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
  if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
  return L"\\??\\" + path;
}

// The change time tells a file renamed into place from the one that was there; the last-write
// time and the size a save into it.
bool NamesStill(const std::wstring& path, const FileState& looked) {
  std::wstring nt = NtPathOf(path);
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

}  // namespace toolsini::win32
