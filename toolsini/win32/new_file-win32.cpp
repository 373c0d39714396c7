// The new file on Windows: made, written, flushed, moved in or removed through its handle.
#include "toolsini/win32/new_file-win32.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolsini/win32/file_bytes-win32.h"
#include "toolsini/win32/file_location-win32.h"
#include "toolsini/win32/ntdll-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

Step NewFile::Make(const std::wstring& path, std::string* error) {
  Drop();
  path_ = path;
  // Shared for reading, so that the platform's reader can check it; for deletion, so that it
  // can be moved while open.
  handle_ = Handle(CreateFileW(
      path_.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | DELETE,
      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_.valid()) {
    const DWORD code = GetLastError();
    *error = Failure(Say<Id::kCannotCreate>(Quoted(path_)), code);
    return Step::kFailed;
  }
  made_ = true;
  return Step::kDone;
}

Step NewFile::Write(const Pieces& bytes, std::string* error) {
  // In one write: under Wine each write is a call into the system, and a pass that blanks a
  // thousand entries makes two thousand pieces.
  if (!WriteAllAt(handle_.get(), Joined(bytes), 0)) {
    const DWORD code = GetLastError();
    *error = Failure(Say<Id::kCannotWrite>(Quoted(path_)), code);
    return Step::kFailed;
  }
  if (!FlushFileBuffers(handle_.get())) {
    const DWORD code = GetLastError();
    *error = Failure(Say<Id::kCannotFlush>(Quoted(path_)), code);
    return Step::kFailed;
  }
  if (!StateOf(handle_.get(), &written_)) {
    const DWORD code = GetLastError();
    *error = Failure(Say<Id::kCannotExamine>(Quoted(path_)), code);
    return Step::kFailed;
  }
  // The rename's source, opened now so that the rename is one request: with delete access only
  // and sharing everything, so that once in place the file stands in no save's way.
  Handle source(CreateFileW(path_.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                            0, nullptr));
  if (!source.valid()) {
    const DWORD code = GetLastError();
    *error = Failure(Say<Id::kCannotOpen>(Quoted(path_)), code);
    return Step::kFailed;
  }
  const bool closed = handle_.Close();
  const DWORD code = closed ? ERROR_SUCCESS : GetLastError();
  handle_ = std::move(source);  // by which it is removed, where it is not moved in
  if (!closed) {
    *error = Failure(Say<Id::kCannotWrite>(Quoted(path_)), code);
    return Step::kFailed;
  }
  return Step::kDone;
}

DWORD NewFile::MoveTo(const std::wstring& target, bool replace) {
  const DWORD code = RenameOpenFile(handle_.get(), target, replace);
  // Open, the new file could not be replaced by anyone's save under Wine.
  if (code == ERROR_SUCCESS) Left();
  return code;
}

void NewFile::Drop() {
  // Through the handle it was made with: whatever has its name by now is not touched.
  if (made_ && handle_.valid()) RemoveOpened(handle_.get());
  Left();
}

void NewFile::Left() {
  handle_.Close();
  made_ = false;
}

namespace {

// Gives the open file `file` the name `target`, in the native call's one request: a rename and a
// new link carry the same fields, each in a type of its own.
template <typename Information>
DWORD NameOpenFile(HANDLE file, const std::wstring& target, bool replace,
                   FILE_INFORMATION_CLASS which) {
  const std::wstring nt_target = NtPathOf(target);
  const size_t name_bytes = nt_target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(
      std::max(sizeof(Information), offsetof(Information, FileName) + name_bytes));
  auto* information = reinterpret_cast<Information*>(buffer.data());
  information->ReplaceIfExists = replace ? TRUE : FALSE;
  information->RootDirectory = nullptr;
  information->FileNameLength = static_cast<ULONG>(name_bytes);
  memcpy(information->FileName, nt_target.data(), name_bytes);
  IO_STATUS_BLOCK status;
  const NTSTATUS result =
      NtSetInformationFile(file, &status, information, static_cast<ULONG>(buffer.size()), which);
  return NT_SUCCESS(result) ? ERROR_SUCCESS : RtlNtStatusToDosError(result);
}

}  // namespace

DWORD RenameOpenFile(HANDLE source, const std::wstring& target, bool replace) {
  return NameOpenFile<FILE_RENAME_INFORMATION>(source, target, replace, FileRenameInformation);
}

DWORD LinkOpenFile(HANDLE file, const std::wstring& name) {
  return NameOpenFile<FILE_LINK_INFORMATION>(file, name, false, FileLinkInformation);
}

}  // namespace toolsini::win32
