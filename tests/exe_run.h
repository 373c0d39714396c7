#ifndef QVREG_TESTS_EXE_RUN_H_
#define QVREG_TESTS_EXE_RUN_H_

#include <windows.h>

#include <string>

// qvreg.exe as the installer starts it, from the Windows tests.

namespace support {

struct ExeOutcome {
  DWORD exit_code = 0xFFFFFFFF;  // that, where it did not start or end
  std::string out;               // standard output and standard error, as bytes
};

// The qvreg.exe beside the test program.
std::wstring QvregExe();

// Runs qvreg.exe with `arguments` in `folder` (the current folder where it is empty) and waits
// for it; as the user of `token` where one is given (a primary token), as this process otherwise.
// Where it cannot be started, `out` says why.
ExeOutcome RunQvregExe(const std::wstring& arguments = L"", const std::wstring& folder = L"",
                       HANDLE token = nullptr);

// Starts qvreg.exe in the current folder with its output discarded; the caller waits for the
// process and closes the handle.
HANDLE StartQvregExe();

// Waits for the process, closes its handle and gives its exit code.
DWORD WaitForExit(HANDLE process);

}  // namespace support

#endif  // QVREG_TESTS_EXE_RUN_H_
