#ifndef QVREG_APP_RUN_H_
#define QVREG_APP_RUN_H_

#include <functional>
#include <string>
#include <vector>

#include "app/options.h"
#include "messages/message_table.h"

namespace app {

// Exit codes of the tool; there are no others.
constexpr int kExitDone = 0;    // the pass ran to its end, or --help or --version printed
constexpr int kExitFailed = 1;  // start-up failed, the working folder could not be used, a
                                // write to TOOLS.INI failed, or the usage or version could not
                                // be printed

// Messages, each printed on standard output with a line feed. These two name the framework's
// calls and read the same in every language; every other message is in the user's language
// (messages/message_table.h): "error: writing TOOLS.INI failed: <reason>", or "error: the folder
// cannot be used: <reason>" where the folder -C names cannot be entered or the working folder is
// one where no IDE is installed.
constexpr const char* kModuleHandleFailed = "错误: GetModuleHandle 失败";
constexpr const char* kFrameworkInitFailed = "错误: MFC 初始化失败";

using ModuleHandle = void*;

// The process services that start-up rests on, one set per platform. Tests replace them to make
// start-up fail.
struct StartUp {
  // The language of the user's messages, as the platform tells it: the UI language on Windows,
  // the locale variables as gettext reads them elsewhere.
  std::function<messages::Language()> user_language;
  // The process's own module handle, or null.
  std::function<ModuleHandle()> get_module_handle;
  // Initialises the application framework and the console; false when it cannot.
  std::function<bool(ModuleHandle module)> init_framework;
  // Prints one UTF-8 line and a line feed on standard output; false when it did not get there
  // whole (a full disk, a closed or broken pipe).
  std::function<bool(const std::string& utf8)> print_line;
  // Whether an argument that begins with '/' may be an option (on Windows).
  SlashOptions slash_options = SlashOptions::kNo;
  // Makes `folder` (UTF-8; absolute, or relative to the working folder) the working folder.
  // False where it does not exist, is no folder or cannot be entered, with the reason: the
  // folder by its absolute path, as messages name it, and the system's text.
  std::function<bool(const std::string& folder, std::string* error)> enter_folder;
  // The working folder's absolute path (UTF-8), without a separator at its end but for a root.
  std::function<std::string()> working_folder;
  // Whether the working folder is one of Windows' own (the Windows folder, the system folder),
  // where no IDE is installed; false on other systems.
  std::function<bool()> in_windows_folder;
  // Whether the working folder has a full path: under Wine a folder removed before the start has
  // none, only a relative name that no file can be named by. True where the system always gives
  // one.
  std::function<bool()> has_full_working_folder = [] { return true; };
};

StartUp PlatformStartUp();

// The entry function's arguments after the program's name, as UTF-8; one overload per platform
// (wmain's wide arguments on Windows).
std::vector<std::string> ArgumentsOf(int argc, char** argv);
std::vector<std::string> ArgumentsOf(int argc, wchar_t** argv);

// The entry function's work: start-up, then what the arguments ask for (see app/options.h): the
// usage or version printed; or the folders of -C entered in turn, the working folder held
// against Windows' own, and one pass on TOOLS.INI there (a registration, or with --uninstall its
// counterpart), which with -C must find the file. Returns the exit code. A pass prints nothing
// when it succeeds.
int RunTool(const StartUp& start_up, const std::vector<std::string>& arguments);

}  // namespace app

#endif  // QVREG_APP_RUN_H_
