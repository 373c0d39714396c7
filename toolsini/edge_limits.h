#ifndef QVREG_TOOLSINI_EDGE_LIMITS_H_
#define QVREG_TOOLSINI_EDGE_LIMITS_H_

#include <chrono>
#include <cstdint>
#include <functional>

namespace toolsini {

// How long and how often a run of either build waits for others before it gives up: one value,
// given to the file edge when it is made, so that every wait of a run follows it and a test makes
// an edge with limits of its own.
struct EdgeLimits {
  // For another run of qvreg, of either build, to let go of the lock.
  std::chrono::milliseconds lock_wait{10000};
  // For another program that is writing the file (the IDE truncates, then writes) to finish its
  // save before the file is read or rewritten.
  std::chrono::milliseconds writer_wait{3000};
  // For a file that another program holds open so that it cannot be replaced or written (a virus
  // scanner or an indexer on Windows, any open under Wine); other tools that replace files on
  // Windows wait 10 s and longer.
  std::chrono::milliseconds busy_wait{10000};
  // Reads of a file that keeps changing under them, before the run gives up.
  int read_attempts = 5;
  // A larger TOOLS.INI is no configuration file; refusing it keeps memory bounded.
  uint64_t max_file_bytes = 256ull << 20;
  // The pass runs again on a file another program changed meanwhile: at least `pass_attempts`
  // times, and on for as long as `changing_wait` from the first change, so that a program saving
  // every few milliseconds meets a run that finds a moment between its saves, not one that gives
  // up after a few of them (under Wine an attempt takes tens of milliseconds).
  int pass_attempts = 5;
  std::chrono::milliseconds changing_wait{10000};

  // Called in each commit just before the file is checked to be still the one that was read;
  // tests change the file there to play another program. Empty for none.
  std::function<void()> before_commit;
  // Where the platform's own profile functions stand beside the store (Windows): every check of
  // the store against them disagrees, so that tests reach the fallback to the platform's writer,
  // which under Wine, reading as the store does, no file would.
  bool platform_disagrees = false;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_EDGE_LIMITS_H_
