#ifndef QVREG_TOOLSINI_LOCK_PROTOCOL_H_
#define QVREG_TOOLSINI_LOCK_PROTOCOL_H_

#include <cstdint>
#include <string>
#include <string_view>

// What runs of both builds agree on, so that they take turns on one file: the Linux build and the
// Windows build under Wine lock the same file in the same way. Pure.

namespace toolsini {

// The longest file name a Linux file system takes, in bytes.
constexpr size_t kMaxFileNameBytes = 255;

// The lock file's name beside the file named `name` (UTF-8): ".qvreg-<name>.lock", or, where that
// would be longer than kMaxFileNameBytes, the name's first characters and a hash of the whole
// name in its place, so that every name has a lock name that fits and that differs from another
// name's.
std::string LockFileName(std::string_view name);

// The byte range that a run holds a write lock on in the lock file: a record lock (fcntl on
// Linux, LockFileEx on Windows; Wine holds the latter as the former, so that each build sees the
// other's). It lies far past any content, so that no read or write of the file's bytes meets it
// where locks are mandatory.
constexpr uint64_t kLockRecordOffset = uint64_t{1} << 40;
constexpr uint64_t kLockRecordLength = 1;

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LOCK_PROTOCOL_H_
