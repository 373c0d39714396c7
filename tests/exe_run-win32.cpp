/*
 * Starts the qvreg.exe that lies beside the running test program and gathers its result. Both ways
 * of starting it go through Start, which retries. RunQvregExe then reads a pipe shared by the
 * child's standard output and standard error until it ends, and only after that asks WaitForExit
 * for the exit code. StartQvregExe hands the process handle to its caller instead, who passes it
 * to WaitForExit once, since that closes it.
 */
#include <filesystem>
#include <string>

#include "tests/exe_run.h"

namespace support {

std::wstring QvregExe() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  return (std::filesystem::path(own).parent_path() / L"qvreg.exe").wstring();
}

namespace {

// Wine on a heavily loaded machine now and then fails to start a process at all; that says
// nothing about qvreg.exe, so the start is tried again a few times. Gives the last error where
// it did not start, 0 where it did.
DWORD Start(const std::wstring& exe, std::wstring command, BOOL inherit, DWORD flags,
            STARTUPINFOW* startup, PROCESS_INFORMATION* process, const std::wstring& folder = L"",
            HANDLE token = nullptr) {
  DWORD error = 0;
  // At most three attempts with 200 ms between them, so a lasting failure costs about 400 ms of
  // sleep and gives the last attempt's error.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(200);
    const wchar_t* in = folder.empty() ? nullptr : folder.c_str();
    // CreateProcessW may write into the command line, hence the by-value `command` and its data().
    const BOOL started =
        token == nullptr
            ? CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, inherit, flags, nullptr,
                             in, startup, process)
            : CreateProcessAsUserW(token, exe.c_str(), command.data(), nullptr, nullptr, inherit,
                                   flags, nullptr, in, startup, process);
    if (started) return 0;
    error = GetLastError();
  }
  return error;
}

}  // namespace

ExeOutcome RunQvregExe(const ExeStart& start) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ExeOutcome outcome;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    outcome.out = "cannot make a pipe for qvreg.exe: error " + std::to_string(GetLastError());
    return outcome;
  }
  // The pipe's ends are both made inheritable; the child is to get only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::wstring exe = QvregExe();
  PROCESS_INFORMATION process{};
  const DWORD error = Start(exe, L"\"" + exe + L"\" " + start.arguments, TRUE,
                            start.while_suspended ? CREATE_SUSPENDED : 0, &startup, &process,
                            start.folder, start.token);
  // The child has its own copy by now. With this one still open, ReadFile below would never see
  // the pipe end.
  CloseHandle(write_end);
  if (error == 0) {
    if (start.while_suspended) {
      start.while_suspended();
      ResumeThread(process.hThread);
    }
    char buffer[4096];
    DWORD got = 0;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // would never exit.
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      outcome.out.append(buffer, got);
    }
    CloseHandle(process.hThread);
    outcome.exit_code = WaitForExit(process.hProcess);
  } else {
    outcome.out = "cannot start qvreg.exe: error " + std::to_string(error);
  }
  CloseHandle(read_end);
  return outcome;
}

ExeOutcome RunQvregExe(const std::wstring& arguments, const std::wstring& folder) {
  ExeStart start;
  start.arguments = arguments;
  start.folder = folder;
  return RunQvregExe(start);
}

HANDLE StartQvregExe() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::wstring exe = QvregExe();
  PROCESS_INFORMATION process{};
  if (Start(exe, L"\"" + exe + L"\"", FALSE, 0, &startup, &process) != 0) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD WaitForExit(HANDLE process) {
  DWORD code = 0xFFFFFFFF;
  // A null from StartQvregExe may be passed straight in and gives 0xFFFFFFFF.
  if (process == nullptr) return code;
  WaitForSingleObject(process, INFINITE);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

}  // namespace support
