#ifndef QVREG_TOOLSINI_IN_PLACE_FILE_WIN32_H_
#define QVREG_TOOLSINI_IN_PLACE_FILE_WIN32_H_

// The file open for a rewrite in place on Windows, where a new file cannot be everything the file
// is to its users (another owner or DACL, other hard links, compression), and for the repair of a
// rewrite a kill cut short: opened so that others may read meanwhile but not write (two writers
// would mix their bytes), read and written only through that handle.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "toolsini/file_edge.h"
#include "toolsini/win32/file_location-win32.h"
#include "toolsini/win32/file_snapshot-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

class InPlaceFile {
 public:
  // Opens the file `location` names, which must outlive it, for reading and writing. kBusy
  // where another program holds it open so that it cannot be (error 32), kChanged where nothing
  // is there, kFailed with the reason where it may not be written.
  Step Open(const Location& location, std::string* error);
  // Its state as it is now.
  bool StateNow(FileState* state) const { return StateOf(handle_.get(), state); }

  // Reads it whole from its start; a file larger than `max_bytes` is not read (kFailed).
  Step Read(uint64_t max_bytes, std::string* bytes, std::string* error);
  Step WriteAt(std::string_view bytes, uint64_t offset, std::string* error);
  Step SetLength(uint64_t size, std::string* error);
  Step Flush(std::string* error);

  void Close() { handle_.Close(); }

 private:
  const Location* location_ = nullptr;
  Handle handle_;
};

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_IN_PLACE_FILE_WIN32_H_
