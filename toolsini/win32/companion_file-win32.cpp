// The run's own files beside the file, on Windows.
#include "toolsini/win32/companion_file-win32.h"

#include <windows.h>

#include <string>

#include "messages/messages.h"
#include "toolsini/win32/file_attributes-win32.h"
#include "toolsini/win32/file_bytes-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

Step WriteCompanion(const Location& location, Companion which, std::string_view bytes,
                    std::string* error) {
  const std::wstring path = location.Companion(which);
  // Made anew: never through a link to nothing, which an open that may create would follow.
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    *error = Failure(Say<Id::kCannotWrite>(Quoted(path)), code);
    return Step::kFailed;
  }
  if (!WriteAllAt(file.get(), bytes, 0) || !FlushFileBuffers(file.get())) {
    const DWORD code = GetLastError();
    RemoveOpened(file.get());
    *error = Failure(Say<Id::kCannotWrite>(Quoted(path)), code);
    return Step::kFailed;
  }
  if (!file.Close()) {
    const DWORD code = GetLastError();
    RemoveCompanion(location, which);
    *error = Failure(Say<Id::kCannotWrite>(Quoted(path)), code);
    return Step::kFailed;
  }
  FlushFolder(location.folder);
  return Step::kDone;
}

bool ReadOwnCompanion(const Location& location, Companion which, uint64_t max_bytes,
                      std::string* bytes) {
  // Only a file under its own name is read: anything else there is in the way, which clearing
  // the leftovers says. A file another user could have put there (in a folder others may write)
  // may say anything.
  Handle file;
  std::string why;
  if (OpenCompanion(location, which, GENERIC_READ, &file, &why) != Standing::kOpened) {
    return false;
  }
  return OwnedByTheRunner(file.get()) && GetFileType(file.get()) == FILE_TYPE_DISK &&
         ReadWhole(file.get(), bytes, max_bytes);
}

void RemoveCompanion(const Location& location, Companion which) {
  Handle file;
  std::string why;
  if (OpenCompanion(location, which, kRemoveAccess, &file, &why) == Standing::kOpened) {
    RemoveOpened(file.get());
  }
}

}  // namespace toolsini::win32
