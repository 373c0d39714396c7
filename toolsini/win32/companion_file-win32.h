#ifndef QVREG_TOOLSINI_COMPANION_FILE_WIN32_H_
#define QVREG_TOOLSINI_COMPANION_FILE_WIN32_H_

// The run's own files beside the file that hold content (a rewrite's record, the copies the
// platform's functions list), on Windows: written anew where nothing stands under the name, read
// back only where the runner owns them, removed through a handle opened without following.
#include <cstdint>
#include <string>
#include <string_view>

#include "toolsini/file_edge.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/win32/file_location-win32.h"

namespace toolsini::win32 {

// Writes `bytes` under the companion's name, made anew, and flushes it and the folder.
Step WriteCompanion(const Location& location, Companion which, std::string_view bytes,
                    std::string* error);
// Reads a companion the runner owns, a regular file under its own name of at most `max_bytes`.
bool ReadOwnCompanion(const Location& location, Companion which, uint64_t max_bytes,
                      std::string* bytes);
// Removes the file under the companion's name, where it is one under its own name.
void RemoveCompanion(const Location& location, Companion which);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_COMPANION_FILE_WIN32_H_
