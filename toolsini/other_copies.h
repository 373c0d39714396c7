#ifndef QVREG_TOOLSINI_OTHER_COPIES_H_
#define QVREG_TOOLSINI_OTHER_COPIES_H_

#include <vector>

#include "toolsini/store/text.h"

// Platform seam: the other copies of a file that the IDE may read in its place. On Windows a
// legacy 32-bit program without a manifest, run without elevation, has its writes under Program
// Files, Program Files (x86), the Windows folder and ProgramData sent to the user's own copy,
// %LOCALAPPDATA%\VirtualStore\<the path without its drive>, and reads that copy from then on.

namespace toolsini {

// The full path of each copy of the file `path` names (a Windows path relative to the current
// directory) that exists and that the IDE may read instead: where the file lies where Windows
// virtualizes a legacy program's writes, each user's VirtualStore copy, of every profile Windows
// lists for an elevated run, of the runner's own otherwise. None on Linux, and none where the
// file lies elsewhere.
std::vector<Text> OtherCopiesTheIdeMayRead(const Text& path);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_OTHER_COPIES_H_
