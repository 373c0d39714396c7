// The MSI's custom action: runs qvreg.exe hidden and puts its message into the installation's log
// (and, with a user interface, into an error box), which an executable custom action cannot do:
// Windows Installer neither shows nor logs what such a program prints. The command line to run is
// the deferred action's CustomActionData, set by the package.

#include <windows.h>

#include <string>

namespace {

// Of msi.dll, what this action uses, declared from the Windows Installer documentation.
using MsiHandle = unsigned long;
extern "C" {
__declspec(dllimport) UINT WINAPI
    MsiGetPropertyW(MsiHandle install, const wchar_t* name, wchar_t* value, DWORD* value_size);
__declspec(dllimport) MsiHandle WINAPI MsiCreateRecord(UINT fields);
__declspec(dllimport) UINT WINAPI
    MsiRecordSetStringW(MsiHandle record, UINT field, const wchar_t* value);
__declspec(dllimport) int WINAPI MsiProcessMessage(MsiHandle install, int type, MsiHandle record);
__declspec(dllimport) UINT WINAPI MsiCloseHandle(MsiHandle handle);
}
constexpr int kInstallMessageError = 0x01000000;
constexpr int kInstallMessageInfo = 0x04000000;

std::wstring Property(MsiHandle install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t none[1] = {};
  if (MsiGetPropertyW(install, name, none, &size) != ERROR_MORE_DATA) return std::wstring();
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return std::wstring();
  value.resize(size);
  return value;
}

// Writes TEXT to the log; as an error it is shown too, where the installation has a user
// interface (the message's own field 0 is its text, so no Error table entry is needed).
void Report(MsiHandle install, int type, const std::wstring& text) {
  MsiHandle record = MsiCreateRecord(1);
  if (record == 0) return;
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(install, type | (type == kInstallMessageError ? MB_OK | MB_ICONERROR : 0),
                    record);
  MsiCloseHandle(record);
}

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  int length =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(length > 0 ? length : 0, L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        length);
  return text;
}

std::wstring SystemError(DWORD code) { return L"error " + std::to_wstring(code); }

// Runs COMMAND hidden; its exit code, and in OUTPUT what it wrote to standard output and error.
bool Run(std::wstring command, DWORD* exit_code, std::string* output, std::wstring* error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    *error = L"cannot make a pipe: " + SystemError(GetLastError());
    return false;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process = {};
  bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &process);
  DWORD start_error = GetLastError();
  // The child holds its own copy; the read below ends when the child's is closed.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    *error = L"cannot start " + command + L": " + SystemError(start_error);
    return false;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    output->append(buffer, got);
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  bool have_code = GetExitCodeProcess(process.hProcess, exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (!have_code) {
    *error = L"cannot get the exit code of " + command + L": " + SystemError(GetLastError());
    return false;
  }
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) UINT WINAPI RunQvreg(MsiHandle install) {
  std::wstring command = Property(install, L"CustomActionData");
  if (command.empty()) {
    Report(install, kInstallMessageError, L"qvreg.exe: no command line given to the custom action");
    return ERROR_INSTALL_FAILURE;
  }
  DWORD exit_code = 0;
  std::string output;
  std::wstring error;
  if (!Run(command, &exit_code, &output, &error)) {
    Report(install, kInstallMessageError, error);
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring message = FromUtf8(output);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  if (exit_code != 0) {
    if (message.empty()) message = L"qvreg.exe ended with " + std::to_wstring(exit_code);
    Report(install, kInstallMessageError, message);
    return ERROR_INSTALL_FAILURE;
  }
  Report(install, kInstallMessageInfo, L"qvreg.exe exited 0: " + command);
  return ERROR_SUCCESS;
}
