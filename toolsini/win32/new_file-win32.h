#ifndef QVREG_TOOLSINI_NEW_FILE_WIN32_H_
#define QVREG_TOOLSINI_NEW_FILE_WIN32_H_

// The new file a commit writes beside the file (Companion::kNew) before it takes the file's
// place, on Windows: made under the run's name for it, written once and flushed
// (MOVEFILE_WRITE_THROUGH alone flushes nothing under Wine), then held open with delete access
// only, for the rename; removed through its handle, never by name.
#include <windows.h>

#include <string>

#include "toolsini/file_edge.h"
#include "toolsini/win32/file_snapshot-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { Drop(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes it, empty, where nothing stands under `path`; one made before is dropped first.
  Step Make(const std::wstring& path, std::string* error);
  // The file as made, open for writing and for its security, for what it must carry.
  HANDLE handle() const { return handle_.get(); }
  // Writes `bytes` and flushes them, once; the file is then held for the rename only.
  Step Write(const Pieces& bytes, std::string* error);
  // Its state as written.
  const FileState& written() const { return written_; }
  // Renames it to `target`, over what is there where `replace`: the error code, ERROR_SUCCESS
  // where it was renamed, which lets go of it.
  DWORD MoveTo(const std::wstring& target, bool replace);
  // Removes it through its handle, where it was made and not moved, and lets go of it.
  void Drop();
  // Lets go of it; its name is left alone.
  void Left();

 private:
  std::wstring path_;
  Handle handle_;
  bool made_ = false;  // this run made it, and it was not moved in
  FileState written_;
};

// Renames the file open as `source` (with delete access) to `target`: the rename's one request
// and nothing before it. MoveFileExW opens the file and asks for its attributes first, two more
// round trips to Wine's server between the last look and the rename; ReplaceFileW is two renames
// under Wine, with a moment between them in which the file is missing. The error code,
// ERROR_SUCCESS where it was renamed.
DWORD RenameOpenFile(HANDLE source, const std::wstring& target, bool replace);
// Gives the file `file` is open on the second name `name`, never over anything there: the name
// then holds the very file the handle does, whatever took the first name meanwhile. The error
// code, ERROR_SUCCESS where it was made.
DWORD LinkOpenFile(HANDLE file, const std::wstring& name);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_NEW_FILE_WIN32_H_
