// The file rewritten in place on Windows, through one handle.
#include "toolsini/win32/in_place_file-win32.h"

#include <string>

#include "messages/messages.h"
#include "toolsini/win32/file_bytes-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

Step InPlaceFile::Open(const Location& location, std::string* error) {
  location_ = &location;
  // Sharing only reads makes this open fail while another handle has write or delete access, and
  // keeps such opens out until Close. OPEN_EXISTING neither creates nor truncates, so the old
  // bytes stay until WriteAt.
  handle_ = Handle(CreateFileW(location.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (handle_.valid()) return Step::kDone;
  // Taken before the message is built, since calls made for that could overwrite the thread's last
  // error.
  const DWORD code = GetLastError();
  // `error` is left untouched here, while kBusy below does fill it.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Step::kChanged;
  *error = Failure(Say<Id::kWinMayNotBeWritten>(location.QuotedForMessages()), code);
  return code == ERROR_SHARING_VIOLATION ? Step::kBusy : Step::kFailed;
}

Step InPlaceFile::Read(uint64_t max_bytes, std::string* bytes, std::string* error) {
  if (ReadWhole(handle_.get(), bytes, max_bytes)) return Step::kDone;
  const DWORD code = GetLastError();
  *error = Failure(Say<Id::kCannotRead>(location_->QuotedForMessages()), code);
  return Step::kFailed;
}

// Overwriting does not shorten the file: 80 bytes written at offset 0 of a 100-byte file leave the
// old bytes 80 to 99 until SetLength(80).
Step InPlaceFile::WriteAt(std::string_view bytes, uint64_t offset, std::string* error) {
  if (WriteAllAt(handle_.get(), bytes, offset)) return Step::kDone;
  const DWORD code = GetLastError();
  *error = Failure(Say<Id::kCannotWrite>(location_->QuotedForMessages()), code);
  return Step::kFailed;
}

Step InPlaceFile::SetLength(uint64_t size, std::string* error) {
  // Qualified because the member of the same name hides the namespace's function.
  if (win32::SetLength(handle_.get(), size)) return Step::kDone;
  const DWORD code = GetLastError();
  *error = Failure(Say<Id::kCannotSetLength>(location_->QuotedForMessages()), code);
  return Step::kFailed;
}

// Until this succeeds, written bytes may still be only in the system's cache.
Step InPlaceFile::Flush(std::string* error) {
  if (FlushFileBuffers(handle_.get())) return Step::kDone;
  const DWORD code = GetLastError();
  *error = Failure(Say<Id::kCannotFlush>(location_->QuotedForMessages()), code);
  return Step::kFailed;
}

}  // namespace toolsini::win32
