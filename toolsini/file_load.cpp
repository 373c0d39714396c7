#include "toolsini/file_load.h"

#include <chrono>
#include <string>

#include "toolsini/backoff.h"

namespace toolsini {

LoadState LoadWhole(LoadOperations& file, const EdgeLimits& limits, std::string* bytes,
                    std::string* error) {
  bytes->clear();
  // A save half done (the IDE truncates, then writes) is given a moment before the next read.
  Backoff save_half_done(limits.writer_wait, std::chrono::milliseconds(10),
                         std::chrono::milliseconds(10));
  std::string previous;
  FileIdentity previous_identity;
  bool have_previous = false;
  bool opened = false;
  bool nobody_writes = false;
  // The first read has nothing to agree with; each one after it that does not settle the load
  // is an attempt.
  for (int attempt = -1; attempt < limits.read_attempts; ++attempt) {
    if (!opened) {
      LoadState no_file = LoadState::kUnusable;
      const Step open = file.OpenAtName(&no_file, error);
      if (open == Step::kFailed) return no_file;
      if (open != Step::kDone) continue;
      opened = true;
      have_previous = false;
      nobody_writes = file.WaitForWriters(limits.writer_wait) == Step::kDone;
    }
    FileIdentity before;
    FileIdentity after;
    const Step read = file.ReadOpened(limits.max_file_bytes, bytes, &before, &after, error);
    if (read == Step::kFailed) {
      bytes->clear();
      return LoadState::kUnusable;
    }
    const bool whole = read == Step::kDone && before == after && after.size == bytes->size();
    if (whole &&
        (nobody_writes || (have_previous && previous_identity == after && previous == *bytes))) {
      file.KeepOpened(after);
      return LoadState::kLoaded;
    }
    if (whole) {
      previous.swap(*bytes);
      previous_identity = after;
      have_previous = true;
      continue;
    }
    // What is at the name now may be another file: a save by rename.
    opened = false;
    if (!save_half_done.Wait()) break;
  }
  bytes->clear();
  *error = file.KeptChanging();
  return LoadState::kUnusable;
}

bool TakeLock(LockOperations& lock, std::chrono::milliseconds wait, std::string* error) {
  Backoff other_run(wait);
  for (;;) {
    const Step tried = lock.TryLock(error);
    if (tried == Step::kChanged) continue;
    if (tried != Step::kBusy) return tried == Step::kDone;
    if (other_run.Over()) {
      *error = lock.HeldPastWait(wait);
      return false;
    }
    other_run.Wait();
  }
}

}  // namespace toolsini
