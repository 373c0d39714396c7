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

// The files a run of either build makes beside the file named `name`, each under a name of its
// own that only a run of qvreg makes: ".qvreg-<NAME><suffix>", with ASCII letters in upper case,
// so that every spelling of one name that Windows takes for the same file has the same ones (a
// run that found "tools.ini" and one told "TOOLS.INI" take turns); where that would be longer than
// kMaxFileNameBytes, the name's first characters and a hash of the whole name in its place, so
// that every name has companions whose names fit and differ from another name's.
enum class Companion {
  kLock,          // ".lock": the lock runs take turns by; never moves, never holds content
  kNew,           // ".new": the new content, written and flushed before it takes the file's place
  kWitness,       // ".old": a second name of the old file while the Windows build replaces it
  kReadCopy,      // ".read": a copy of the file as read, which the Windows build's platform lists
  kPlatformCopy,  // ".tmp": the copy the Windows build's fallback writes through the platform
  kGone,          // ".gone": a lock file the Windows build let go, on its way out
  kUndo,          // ".undo": the old and the new bytes of a file being rewritten in place
                  // (in_place_journal.h), until the write is flushed
};
std::string CompanionName(std::string_view name, Companion which);

// What a run that ended before its commit (a killed one) may leave beside the file, of either
// build: the holder of the lock clears each, whichever build left it, before it looks at the
// file (the witness first: while it stands, the file has a second name). Only the holder of the
// lock makes or removes one, so one found there by the holder is a leftover.
// An in-place rewrite's record goes last: a build that repairs a rewrite a kill cut short
// (in_place_journal.h) reads it before.
inline constexpr Companion kLeftovers[] = {Companion::kWitness,  Companion::kNew,
                                           Companion::kReadCopy, Companion::kPlatformCopy,
                                           Companion::kGone,     Companion::kUndo};

// CompanionName(name, Companion::kLock) and (name, Companion::kNew).
std::string LockFileName(std::string_view name);
std::string NewFileName(std::string_view name);

// The byte range that a run holds a write lock on in the lock file: a record lock (fcntl on
// Linux, LockFileEx on Windows; Wine holds the latter as the former, so that each build sees the
// other's). It lies far past any content, so that no read or write of the file's bytes meets it
// where locks are mandatory. A lock file whose range nobody holds was left by a run that ended.
constexpr uint64_t kLockRecordOffset = uint64_t{1} << 40;
constexpr uint64_t kLockRecordLength = 1;

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LOCK_PROTOCOL_H_
