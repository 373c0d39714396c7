#include "app/run.h"

#include <exception>
#include <new>
#include <optional>

#include "app/options.h"
#include "messages/messages.h"
#include "registration/registration.h"
#include "registration/unregistration.h"
#include "toolsini/profile_session.h"
#include "toolsini/tools_ini.h"

namespace app {

using messages::Id;
using messages::Say;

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
    *error = Say<Id::kNotFollowedByFolder>(
        toolsini::QuotedPathForMessages(options.option_without_folder));
    return false;
  }
  // Without a full path of the working folder, a folder named relative to it has none either.
  for (const std::string& folder : options.folders) {
    if (!start_up.enter_folder(folder, error)) {
      *error = start_up.has_full_working_folder() ? Say<Id::kCannotEnterFolder>(*error)
                                                  : Say<Id::kWorkingFolderUnnamed>();
      return false;
    }
  }
  // Every message names a file by its full path, and the lock's would name none.
  if (!start_up.has_full_working_folder()) {
    *error = Say<Id::kWorkingFolderUnnamed>();
    return false;
  }
  if (start_up.in_windows_folder()) {
    *error = Say<Id::kWindowsOwnFolder>(WorkingFolderNamed(start_up));
    return false;
  }
  return true;
}

// With -C the folder is the installer's word for an installed IDE, so a missing file means a
// wrong folder, not a new file to make.
std::optional<std::string> RefusalOfAMissingFile(const StartUp& start_up, const Options& options) {
  if (options.folders.empty()) return std::nullopt;
  return Say<Id::kNoToolsIniIn>(WorkingFolderNamed(start_up));
}

}  // namespace

int RunTool(const StartUp& start_up, const std::vector<std::string>& arguments) {
  messages::UseLanguage(start_up.user_language());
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
      return start_up.print_line(Say<Id::kUsage>()) ? kExitDone : kExitFailed;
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
  Id failed = Id::kWriteFailedBecause;
  bool done = false;
  try {
    if (!EnterWorkingFolder(start_up, options, &error)) {
      failed = Id::kFolderFailedBecause;
    } else {
      done = toolsini::UpdateToolsIni(pass, &error, toolsini::EdgeLimits(),
                                      RefusalOfAMissingFile(start_up, options));
    }
  } catch (const std::bad_alloc&) {
    error = Say<Id::kOutOfMemory>();
  } catch (const std::exception& e) {
    error = Say<Id::kUnexpectedFailure>(e.what());
  }
  if (done) return kExitDone;
  try {
    start_up.print_line(messages::Render(messages::CurrentLanguage(), failed, {error}));
  } catch (const std::exception&) {
    const Id prefix = failed == Id::kFolderFailedBecause ? Id::kFolderFailed : Id::kWriteFailed;
    start_up.print_line(messages::TextOf(messages::CurrentLanguage(), prefix));
  }
  return kExitFailed;
}

}  // namespace app
