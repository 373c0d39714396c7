#ifndef QVREG_TOOLSINI_LOCK_FILE_WIN32_H_
#define QVREG_TOOLSINI_LOCK_FILE_WIN32_H_

// The lock both builds take turns by, on Windows.
#include <chrono>
#include <string>

#include "toolsini/file_edge.h"
#include "toolsini/file_load.h"
#include "toolsini/win32/file_location-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

// The lock runs of both builds take turns by: a write lock on the record kLockRecordOffset of
// the lock file LockFileName(name) beside the file, freed by the system when its holder dies.
class LockFile : private LockOperations {
 public:
  LockFile() = default;
  ~LockFile() override { Release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  enum class Outcome {
    kHeld,
    kNotPossible,  // the folder may not be written: no change can be made there
    kFailed,       // another run holds it past the wait, or something is in its way
  };
  // Waits at most `wait` for another run to let go. `why` gets the reason for anything but
  // kHeld.
  Outcome Take(const Location& location, std::chrono::milliseconds wait, std::string* why);
  enum class Leaving {
    kRenamed,       // the lock file leaves its name first, so that a waiting run sees it go
    kUnderItsName,  // where what stands under the name it would take is not the run's
  };
  // Gives the lock up and removes the lock file where no other run waits on it.
  void Release(Leaving leaving = Leaving::kRenamed);

 private:
  // The wait's operations (file_load.h).
  Step TryLock(std::string* why) override;
  std::string HeldPastWait(std::chrono::milliseconds wait) override;
  // Renames the lock file through its handle.
  bool RenameTo(const std::wstring& path, bool replace);

  Handle handle_;
  Location location_;
  std::wstring path_;
  bool not_possible_ = false;  // the last TryLock found that no lock can be had here
};

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_LOCK_FILE_WIN32_H_
