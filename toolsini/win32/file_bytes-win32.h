#ifndef QVREG_TOOLSINI_FILE_BYTES_WIN32_H_
#define QVREG_TOOLSINI_FILE_BYTES_WIN32_H_

// An open file's bytes, whole: reads and writes that go on after a short one. Each false leaves
// the code of the call that failed as the last error.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "toolsini/edge_limits.h"

namespace toolsini::win32 {

// Reads the open file `file` whole from its start into `bytes`; fails with
// ERROR_FILE_TOO_LARGE past `max_bytes`.
bool ReadWhole(HANDLE file, std::string* bytes, uint64_t max_bytes = EdgeLimits().max_file_bytes);

// Writes `bytes` at `offset`, all of it: a short write is written on, and one that makes no
// progress (a full disk reports part of a write as done) fails with ERROR_DISK_FULL.
bool WriteAllAt(HANDLE file, std::string_view bytes, uint64_t offset);

// Sets the file's length to `size`.
bool SetLength(HANDLE file, uint64_t size);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_BYTES_WIN32_H_
