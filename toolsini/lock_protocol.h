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

// The lock file's name beside the file named `name` (UTF-8): ".qvreg-<NAME>.lock", with ASCII
// letters in upper case, so that every spelling of one name that Windows takes for the same file
// has the same lock (a run that found "tools.ini" and one told "TOOLS.INI" take turns); where
// that would be longer than kMaxFileNameBytes, the name's first characters and a hash of the
// whole name in its place, so that every name has a lock name that fits and that differs from
// another name's.
std::string LockFileName(std::string_view name);

// The name of the file that the holder of the lock writes the new content into before it takes
// the file's place: ".qvreg-<NAME>.new", shortened as the lock's name is. Only the lock's holder
// makes or removes it, so that one found there by the holder was left by a run that has ended.
std::string NewFileName(std::string_view name);

// The byte range that a run holds a write lock on in the lock file: a record lock (fcntl on
// Linux, LockFileEx on Windows; Wine holds the latter as the former, so that each build sees the
// other's). It lies far past any content, so that no read or write of the file's bytes meets it
// where locks are mandatory. A lock file whose range nobody holds was left by a run that ended.
constexpr uint64_t kLockRecordOffset = uint64_t{1} << 40;
constexpr uint64_t kLockRecordLength = 1;

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LOCK_PROTOCOL_H_
