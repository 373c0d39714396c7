#ifndef QVREG_TOOLSINI_FILE_ATTRIBUTES_LINUX_H_
#define QVREG_TOOLSINI_FILE_ATTRIBUTES_LINUX_H_

#include <sys/types.h>

#include "toolsini/linux/file_snapshot-linux.h"
#include "toolsini/linux/new_file-linux.h"

// What a file is to its users besides its bytes (owner, group, mode, extended attributes with
// the ACLs among them), carried from the file to the new file that is to take its place.

namespace toolsini {

// Gives the new file the owner, group, extended attributes (the file's ACL among them, and none
// that the directory's default ACL gave the new file) and mode of the file as read. False where
// one of them cannot be given, or the file has other hard links, which would keep the old file:
// replacing the file would then change it for its users. What was given stays given.
bool GiveIdentity(const FileSnapshot& read, NewFile* file);

// The mode a new file gets: 0666 less the umask.
mode_t ModeOfNewFiles();

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_ATTRIBUTES_LINUX_H_
