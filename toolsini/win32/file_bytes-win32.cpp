// An open file's bytes on Windows, read and written whole.
#include "toolsini/win32/file_bytes-win32.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace toolsini::win32 {

bool ReadWhole(HANDLE file, std::string* bytes, uint64_t max_bytes) {
  LARGE_INTEGER size{};
  LARGE_INTEGER start{};
  if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return false;
  }
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  // One more byte than the size, so that a file grown meanwhile fills the buffer and is read on.
  bytes->resize(static_cast<size_t>(size.QuadPart) + 1);
  size_t got = 0;
  // A 10-byte file gets an 11-byte buffer: one read brings 10 bytes, the next brings 0 and ends
  // the loop. Had it grown, the full buffer of 11 would double to 22.
  for (;;) {
    if (got == bytes->size()) {
      if (got > max_bytes) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
      }
      bytes->resize(2 * got);
    }
    DWORD chunk = 0;
    // ReadFile counts in a DWORD, so the cap of 1 GiB keeps a larger remainder from being cut off
    // by the cast.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - got, 1u << 30));
    if (!ReadFile(file, bytes->data() + got, want, &chunk, nullptr)) return false;
    if (chunk == 0) break;
    got += chunk;
  }
  bytes->resize(got);
  return true;
}

bool WriteAllAt(HANDLE file, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    // The offset given here places the write, not the file pointer: 0x100000005 splits into Offset
    // 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), chunk, &written, &at)) return false;
    // WriteFile has succeeded here and set no error of its own; without this exit the loop could
    // repeat forever.
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

bool SetLength(HANDLE file, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends at the file pointer, so the pointer moves first, and stays there
  // afterwards.
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace toolsini::win32
