#include "app/run.h"

#include <exception>
#include <new>
#include <optional>

#include "app/options.h"
#include "registration/registration.h"
#include "registration/unregistration.h"
#include "toolsini/profile_session.h"
#include "toolsini/tools_ini.h"

namespace app {

namespace {

std::string WorkingFolderNamed(const StartUp& start_up) {
  return toolsini::QuotedPathForMessages(start_up.working_folder());
}

// Enters the folders that -C names, in turn, and refuses a working folder where no IDE is
// installed: a program whose folder cannot be entered (under Wine a path too long or a folder
// removed meanwhile, under cmd.exe a network path) is started in the Windows folder, where a run
// would otherwise create a TOOLS.INI of its own and succeed. False with the reason.
bool EnterWorkingFolder(const StartUp& start_up, const Options& options, std::string* error) {
  if (!options.option_without_folder.empty()) {
    *error = toolsini::QuotedPathForMessages(options.option_without_folder) +
             " is not followed by a folder; name the IDE's folder after it";
    return false;
  }
  for (const std::string& folder : options.folders) {
    if (!start_up.enter_folder(folder, error)) {
      *error = "cannot enter the folder " + *error;
      return false;
    }
  }
  if (start_up.in_windows_folder()) {
    *error = WorkingFolderNamed(start_up) +
             " is a folder of Windows itself, where no IDE is installed (a program is started "
             "there when the folder it was given cannot be entered); run qvreg in the IDE's "
             "folder, or name that folder with -C";
    return false;
  }
  return true;
}

// With -C the folder is the installer's word for an installed IDE, so a missing file means a
// wrong folder, not a new file to make.
std::optional<std::string> RefusalOfAMissingFile(const StartUp& start_up, const Options& options) {
  if (options.folders.empty()) return std::nullopt;
  return "no TOOLS.INI in " + WorkingFolderNamed(start_up) +
         " (in any letter case); -C names the IDE's folder, the one that holds it";
}

}  // namespace

int RunTool(const StartUp& start_up, const std::vector<std::string>& arguments) {
  const ModuleHandle module = start_up.get_module_handle();
  if (module == nullptr) {
    start_up.print_line(kModuleHandleFailed);
    return kExitFailed;
  }
  if (!start_up.init_framework(module)) {
    start_up.print_line(kFrameworkInitFailed);
    return kExitFailed;
  }
  const Options options = OptionsOf(arguments, start_up.slash_options);
  toolsini::Pass pass;
  switch (options.command) {
    // What was asked for is the text: one that did not reach its reader is no success.
    case Command::kHelp:
      return start_up.print_line(kUsage) ? kExitDone : kExitFailed;
    case Command::kVersion:
      return start_up.print_line(VersionLine()) ? kExitDone : kExitFailed;
    case Command::kRegister:
      pass = registration::RegisterWithToolchain;
      break;
    case Command::kUninstall:
      pass = registration::UnregisterFromToolchain;
      break;
  }
  // Every failure ends in the documented message and exit code, an exhausted memory too.
  std::string error;
  const char* failed = kWriteFailed;
  bool done = false;
  try {
    if (!EnterWorkingFolder(start_up, options, &error)) {
      failed = kFolderFailed;
    } else {
      done = toolsini::UpdateToolsIni(pass, &error, toolsini::EdgeLimits(),
                                      RefusalOfAMissingFile(start_up, options));
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory while working on TOOLS.INI in the current folder";
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (done) return kExitDone;
  try {
    start_up.print_line(std::string(failed) + ": " + error);
  } catch (const std::exception&) {
    start_up.print_line(failed);
  }
  return kExitFailed;
}

}  // namespace app
