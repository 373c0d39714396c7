#ifndef QVREG_TOOLSINI_FILE_LOAD_H_
#define QVREG_TOOLSINI_FILE_LOAD_H_

#include <chrono>
#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"

// The two waits every run makes before its pass, decided once for both builds: the read of the
// file until it is known to be whole, and the wait for another run's lock. Each edge answers the
// small operations below with its own system calls; what counts as a stable read, how often it is
// tried, how long is waited and when the run gives up is written here only.

namespace toolsini {

// What the load asks of the platform, one operation at a time.
class LoadOperations {
 public:
  virtual ~LoadOperations() = default;

  // Opens what is at the name for reading, never blocking and never opening anything but a
  // regular file (what was open before is let go of). kChanged where the name was given to
  // another file between the look and the open (looked at again); kFailed where there is no
  // regular file to read: `no_file` says which state the load then ends in, `error` why where it
  // is kUnusable.
  virtual Step OpenAtName(LoadState* no_file, std::string* error) = 0;
  // Waits up to `wait` while another program has the opened file open for writing. kDone where
  // it is known that nobody writes it; kBusy where one still does after the wait; kUnsupported
  // where the platform cannot tell.
  virtual Step WaitForWriters(std::chrono::milliseconds wait) = 0;
  // Reads the opened file whole (one larger than `max_bytes` is refused), with its identity
  // looked at right before and right after. kChanged where the opened file can no longer be
  // looked at, or is no regular file any more (opened again); kFailed with the error where it
  // cannot be read.
  virtual Step ReadOpened(uint64_t max_bytes, std::string* bytes, FileIdentity* before,
                          FileIdentity* after, std::string* error) = 0;
  // The last read is taken: the opened file, at `identity`, is the file as read from now on.
  virtual void KeepOpened(const FileIdentity& identity) = 0;
  // The message for a file that kept changing under every read, in the words of the build's
  // other messages about the file.
  virtual std::string KeptChanging() const = 0;
};

// Reads the file until a read is known to be whole. A read is whole where the identity after it
// is the one before it and the bytes are as many as it says; and, unless nobody was writing the
// file (WaitForWriters said so), where the next read gives the same bytes and identity as well,
// so that a save in place another program is making is never taken for the file. A read that
// meets a save half done is followed by a short pause and a new open of what is at the name.
// Gives up, with KeptChanging(), after `limits.read_attempts` reads beyond the first that did
// not settle it.
LoadState LoadWhole(LoadOperations& file, const EdgeLimits& limits, std::string* bytes,
                    std::string* error);

// What the wait for the lock asks of the platform.
class LockOperations {
 public:
  virtual ~LockOperations() = default;

  // Tries once to take the lock. kDone where it is held, or where none can be had that would
  // stop the pass (the edge then says why no change can be made); kBusy where another run holds
  // it; kChanged where it went or came in the moment of the try (tried again at once); kFailed
  // with the error where something is in its way.
  virtual Step TryLock(std::string* error) = 0;
  // The message for a lock another run still held after `wait`, while the last TryLock's kBusy
  // still stands.
  virtual std::string HeldPastWait(std::chrono::milliseconds wait) = 0;
};

// Takes the lock, waiting up to `wait` for another run that holds it. False with the error where
// it cannot be had.
bool TakeLock(LockOperations& lock, std::chrono::milliseconds wait, std::string* error);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_LOAD_H_
