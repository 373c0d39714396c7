#include <windows.h>

#include "app/run.h"
#include "messages/language.h"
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

}  // namespace

StartUp PlatformStartUp() { return {UserLanguage, OwnModule, InitConsole, PrintLine}; }

std::vector<std::string> ArgumentsOf(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(toolsini::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return arguments;
}

}  // namespace app
