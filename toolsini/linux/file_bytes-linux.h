#ifndef QVREG_TOOLSINI_FILE_BYTES_LINUX_H_
#define QVREG_TOOLSINI_FILE_BYTES_LINUX_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolsini/file_edge.h"

// A descriptor's bytes, whole: reads and writes that go on after a short one or EINTR, and
// return the errno of the call that failed (0 where none did).

namespace toolsini {

// The file's bytes into `bytes`, where `expected` (its size when it was looked at) is a guess:
// a file grown meanwhile is read whole too. EFBIG where it has more than `max` bytes.
int ReadAll(int fd, uint64_t expected, uint64_t max, std::string* bytes);

// `pieces` one after another from `offset` on (pwritev). `written`, where given, gets how many
// bytes reached the file, on a failure too.
int WriteAllAt(int fd, const Pieces& pieces, off_t offset, size_t* written = nullptr);

// Whether the file holds exactly `pieces`, compared a block at a time (so that a large file costs
// one more read, not a second copy); false where it cannot be read.
bool HoldsExactly(int fd, const Pieces& pieces);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_BYTES_LINUX_H_
