#include <filesystem>

#include "tests/exe_run.h"

namespace support {

std::wstring QvregExe() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  return (std::filesystem::path(own).parent_path() / L"qvreg.exe").wstring();
}

namespace {

// Wine on a heavily loaded machine now and then fails to start a process at all; that says
// nothing about qvreg.exe, so the start is tried again a few times.
bool Start(const std::wstring& exe, std::wstring command, BOOL inherit, STARTUPINFOW* startup,
           PROCESS_INFORMATION* process, const std::wstring& folder = L"") {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, inherit, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), startup, process)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ExeOutcome RunQvregExe(const std::wstring& arguments, const std::wstring& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ExeOutcome outcome;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return outcome;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::wstring exe = QvregExe();
  PROCESS_INFORMATION process{};
  const bool started =
      Start(exe, L"\"" + exe + L"\" " + arguments, TRUE, &startup, &process, folder);
  CloseHandle(write_end);
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      outcome.out.append(buffer, got);
    }
    CloseHandle(process.hThread);
    outcome.exit_code = WaitForExit(process.hProcess);
  }
  CloseHandle(read_end);
  return outcome;
}

HANDLE StartQvregExe() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::wstring exe = QvregExe();
  PROCESS_INFORMATION process{};
  if (!Start(exe, L"\"" + exe + L"\"", FALSE, &startup, &process)) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD WaitForExit(HANDLE process) {
  DWORD code = 0xFFFFFFFF;
  if (process == nullptr) return code;
  WaitForSingleObject(process, INFINITE);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

}  // namespace support
