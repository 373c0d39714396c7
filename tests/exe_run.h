#ifndef QVREG_TESTS_EXE_RUN_H_
#define QVREG_TESTS_EXE_RUN_H_

#include <windows.h>

#include <functional>
#include <string>

// qvreg.exe as the installer starts it, from the Windows tests.

namespace support {

struct ExeOutcome {
  DWORD exit_code = 0xFFFFFFFF;  // that, where it did not start or end
  std::string out;               // standard output and standard error, as bytes
};

// The qvreg.exe beside the test program.
std::wstring QvregExe();

// How qvreg.exe is started.
struct ExeStart {
  std::wstring arguments;
  std::wstring folder;     // the folder it starts in; the current folder where empty
  HANDLE token = nullptr;  // a primary token to run it as that user; as this process where null
  // Called while the process is made but has run nothing yet, where given.
  std::function<void()> while_suspended;
};

// Runs qvreg.exe and waits for it. Where it cannot be started, `out` says why.
ExeOutcome RunQvregExe(const ExeStart& start);
// Runs qvreg.exe with `arguments` in `folder` (the current folder where it is empty).
ExeOutcome RunQvregExe(const std::wstring& arguments = L"", const std::wstring& folder = L"");

// Starts qvreg.exe in the current folder with its output discarded; the caller waits for the
// process and closes the handle.
HANDLE StartQvregExe();

// Waits for the process, closes its handle and gives its exit code.
DWORD WaitForExit(HANDLE process);

}  // namespace support

#endif  // QVREG_TESTS_EXE_RUN_H_
