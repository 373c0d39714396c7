#ifndef QVREG_TESTS_TOOL_RUN_H_
#define QVREG_TESTS_TOOL_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

// The binary of the build the tests run on (qvreg on Linux, qvreg.exe under Wine), for the
// tests that hold both builds to one behaviour.

namespace support {

struct ToolRun {
  int64_t exit_code = -1;  // -1 (0xFFFFFFFF on Windows) where it did not start or end
  std::string printed;     // standard output and standard error
};

// Runs the binary with `arguments` in the current folder, as a user or an installer runs it.
ToolRun RunTheTool(const std::vector<std::string>& arguments = {});

// What tells one file from another behind a name, and a write to it from none.
struct FileStamp {
  uint64_t number = 0;  // the inode, the file index
  uint64_t size = 0;
  int64_t written_ns = 0;  // the time of the last write
  uint64_t links = 0;
  bool operator==(const FileStamp& other) const {
    return number == other.number && size == other.size && written_ns == other.written_ns &&
           links == other.links;
  }
};

// The stamp of the file that `path` names (a link followed); a failure fails the test.
FileStamp StampOf(const std::string& path);

}  // namespace support

#endif  // QVREG_TESTS_TOOL_RUN_H_
