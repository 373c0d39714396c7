/*
 * Runs qvreg and stamps files on Linux, for tests shared with the Windows build.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/process.h"
#include "tests/tool_run.h"

namespace support {

ToolRun RunTheTool(const std::vector<std::string>& arguments) {
  const Outcome outcome = RunQvreg(arguments);
  return {outcome.exit_code, outcome.out + outcome.err};
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  return {static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<uint64_t>(st.st_nlink)};
}

}  // namespace support
