#ifndef QVREG_TOOLSINI_FILE_ATTRIBUTES_WIN32_H_
#define QVREG_TOOLSINI_FILE_ATTRIBUTES_WIN32_H_

// What a new file must carry to stand in for the old one on Windows, and whose a file is.
#include <windows.h>

#include <vector>

#include "toolsini/win32/file_snapshot-win32.h"

namespace toolsini::win32 {

// Whether a new file `fresh`, made in the folder, stands in for the old file `old` as far as
// other programs and users can tell: the same owner and access (on Windows the old file's DACL
// is given to it; under Wine copying it changes the Unix mode, so there the two must already
// agree), the old file's attributes, and no other name that would keep the old file. False
// means that the old file must be rewritten in place.
bool CanStandIn(HANDLE old_file, const FileState& old_state, HANDLE fresh);

// Whether the open file `file` is owned by the user the run runs as: a file of another user's,
// in a folder others may write, may say anything.
bool OwnedByTheRunner(HANDLE file);

// The TOKEN_USER of the process's token, in `user`; false where it cannot be had. `elevated`, where
// given, gets whether the token is elevated.
bool RunnerOfTheProcess(std::vector<unsigned char>* user, bool* elevated = nullptr);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_ATTRIBUTES_WIN32_H_
