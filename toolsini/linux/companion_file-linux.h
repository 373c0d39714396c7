#ifndef QVREG_TOOLSINI_COMPANION_FILE_LINUX_H_
#define QVREG_TOOLSINI_COMPANION_FILE_LINUX_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "toolsini/file_edge.h"
#include "toolsini/linux/file_location-linux.h"

// A companion file that holds content of the run's own beside the file (the record of a rewrite in
// place): made anew, written and flushed with the folder, so that it lasts before the file is
// touched; and read back by a later run only where nobody but the runner could have put it there.

namespace toolsini {

// Writes `bytes` into a file made anew (nothing may stand there) under `name` in `file`'s folder,
// readable by the runner alone, flushes it and the folder; `written` gets it as written. Where it
// cannot be written whole it goes again. kUnsupported, with nothing made, where the process's file
// size limit (ulimit -f) is below its size; kFailed with the reason.
Step WriteCompanionFile(const FileLocation& file, const std::string& name, std::string_view bytes,
                        struct stat* written, std::string* error);

// Reads the companion `name` in `file`'s folder into `bytes`: false where none is there, where it
// is no regular file, where someone else could have put it there (another user's, in a folder
// others may write), or where it has more than `max_bytes`.
bool ReadOwnCompanionFile(const FileLocation& file, const std::string& name, uint64_t max_bytes,
                          std::string* bytes);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_COMPANION_FILE_LINUX_H_
