#ifndef QVREG_TOOLSINI_OLD_FILE_LINUX_H_
#define QVREG_TOOLSINI_OLD_FILE_LINUX_H_

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "toolsini/file_edge.h"
#include "toolsini/linux/file_location-linux.h"
#include "toolsini/linux/file_snapshot-linux.h"
#include "toolsini/linux/new_file-linux.h"

// The file as read, once this run's new file has taken its place and the checks after do not
// confirm the change: after an exchange the two are exchanged back, so that the newest of the
// files involved ends in the file's place; after a move, which cannot be undone, a save another
// program made into the old file goes back in place. Neither ever moves or removes a file that is
// not the run's own, nor writes the run's new file again once it stood in the file's place.

namespace toolsini {

// After an exchange of the new file `fresh`, written with `written`, and the file at `file` (the
// old file now under `fresh`'s name): exchanges back, and on while a save by rename or into this
// run's file is newer than what went back, a bounded number of times; waits up to `writer_wait`
// for a program that has this run's file open for writing. Flushes the folder.
void ExchangeBack(const FileLocation& file, const NewFile& fresh, const Pieces& written,
                  std::chrono::milliseconds writer_wait);

// After a move of this run's file (`ours`, open, as `ours_stat`, written with `written`) over the
// file at `file` as `read` read it, into which another program saved since the checks: the bytes
// of that save go into a new file of their own (`fresh`, given what the file is to its users)
// that takes the place of this run's, unless a save since stands there (by rename, or into this
// run's file), which is newer and stays. kChanged either way; kFailed with the reason where the
// save could not be put back. A file larger than `max_bytes` is not read.
Step PutSaveBack(const FileLocation& file, const FileSnapshot& read, int ours,
                 const struct stat& ours_stat, const Pieces& written, uint64_t max_bytes,
                 NewFile* fresh, std::string* error);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_OLD_FILE_LINUX_H_
