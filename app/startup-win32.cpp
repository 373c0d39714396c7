#include <windows.h>

#include "app/run.h"
#include "messages/language.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace app {

namespace {

// The language of the user interface the user chose, not that of the format or of the system.
messages::Language UserLanguage() { return messages::LanguageOfLangId(GetUserDefaultUILanguage()); }

ModuleHandle OwnModule() { return GetModuleHandleW(nullptr); }

// The framework is not part of this build; what the tool needs of its start-up is a standard
// output to write the messages to.
bool InitConsole(ModuleHandle) { return GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE; }

// A console shows wide text as it is; a file or pipe gets UTF-8, whatever the code page.
bool PrintLine(const std::string& utf8) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    const toolsini::Text wide = toolsini::FromUtf8(utf8 + "\n");
    return WriteConsoleW(out, reinterpret_cast<const wchar_t*>(wide.data()),
                         static_cast<DWORD>(wide.size()), &written, nullptr) &&
           written == wide.size();
  }
  const std::string line = utf8 + "\n";
  return WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
}

std::wstring Wide(const std::string& utf8) {
  const toolsini::Text text = toolsini::FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Utf8(const std::wstring& wide) {
  return toolsini::ToUtf8(
      toolsini::TextView(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// Windows names a folder with a separator at its end or without one; a root keeps its own.
std::wstring WithoutSeparatorAtTheEnd(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
         !(path.size() == 3 && path[1] == L':')) {
    path.pop_back();
  }
  return path;
}

// What one of the functions that give a path into a buffer gives, or the empty text.
template <typename Get>
std::wstring PathFrom(Get get) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = get(path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) return WithoutSeparatorAtTheEnd(path.substr(0, length));
    path.resize(length);  // the size it needs, its terminator included
  }
}

std::wstring WorkingFolderWide() {
  return PathFrom([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
}

std::string WorkingFolder() { return Utf8(WorkingFolderWide()); }

// "C:\..." or "\\server\...": Wine gives a folder it cannot name (one removed before the start)
// a relative name of its own.
bool HasFullWorkingFolder() {
  const std::wstring working = WorkingFolderWide();
  return (working.size() >= 3 && working[1] == L':' && working[2] == L'\\') ||
         working.rfind(L"\\\\", 0) == 0;
}

bool EnterFolder(const std::string& folder, std::string* error) {
  const std::wstring wide = Wide(folder);
  if (SetCurrentDirectoryW(wide.c_str())) return true;
  const DWORD saved_error = GetLastError();
  std::wstring full = PathFrom([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
  });
  *error = toolsini::QuotedPathForMessages(Utf8(full.empty() ? wide : full)) + ": " +
           toolsini::SystemErrorForMessages(static_cast<int>(saved_error));
  return false;
}

// Folder names are compared as the file system compares them: without regard to letter case
// by its own table, which is what the ordinal comparison that ignores case uses.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && !b.empty() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path the system reaches the folder by, links resolved, in the drive-letter form: under Wine
// a Unix link in the prefix to the Windows folder is a folder of another name to every other
// call. Empty where it cannot be had.
std::wstring FinalPathOf(const std::wstring& folder) {
  const HANDLE opened =
      CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return L"";
  std::wstring path = PathFrom([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(opened, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  CloseHandle(opened);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return WithoutSeparatorAtTheEnd(path.substr(4));
  return path;
}

bool InWindowsFolder() {
  const std::wstring working = WorkingFolderWide();
  const std::wstring reached = FinalPathOf(working);
  // The 32-bit system folder exists on 64-bit Windows only; elsewhere its function fails.
  const std::wstring own[] = {
      PathFrom([](wchar_t* buffer, DWORD size) { return GetWindowsDirectoryW(buffer, size); }),
      PathFrom(
          [](wchar_t* buffer, DWORD size) { return GetSystemWindowsDirectoryW(buffer, size); }),
      PathFrom([](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); }),
      PathFrom([](wchar_t* buffer, DWORD size) { return GetSystemWow64DirectoryW(buffer, size); }),
  };
  for (const std::wstring& folder : own) {
    if (SameFolder(working, folder) || SameFolder(reached, folder)) return true;
  }
  return false;
}

}  // namespace

StartUp PlatformStartUp() {
  return {UserLanguage, OwnModule,     InitConsole,     PrintLine,           SlashOptions::kYes,
          EnterFolder,  WorkingFolder, InWindowsFolder, HasFullWorkingFolder};
}

std::vector<std::string> ArgumentsOf(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(toolsini::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return arguments;
}

}  // namespace app
