#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "tests/exe_run.h"
#include "tests/tool_run.h"

namespace support {

ToolRun RunTheTool(const std::vector<std::string>& arguments) {
  // No argument of the shared tests holds a blank or a quote: joined, they stay as they are.
  std::wstring line;
  for (const std::string& argument : arguments) {
    line += (line.empty() ? L"" : L" ") + std::filesystem::path(argument).wstring();
  }
  const ExeOutcome outcome = RunQvregExe(line);
  return {outcome.exit_code == 0xFFFFFFFF ? -1 : static_cast<int64_t>(outcome.exit_code),
          outcome.out};
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  // Opened for no access, with every sharing, as another reader may open it meanwhile.
  const HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path << ": error " << GetLastError();
    return stamp;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info)) {
    stamp.number = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // In 100 ns units since 1601: only compared, never turned into a date.
    stamp.written_ns =
        static_cast<int64_t>(((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                              info.ftLastWriteTime.dwLowDateTime) *
                             100);
    stamp.links = info.nNumberOfLinks;
  } else {
    ADD_FAILURE() << "cannot read the state of " << path << ": error " << GetLastError();
  }
  CloseHandle(file);
  return stamp;
}

}  // namespace support
