#include "app/run.h"

#include <exception>
#include <new>

#include "app/options.h"
#include "messages/messages.h"
#include "registration/registration.h"
#include "registration/unregistration.h"
#include "toolsini/tools_ini.h"

namespace app {

using messages::Id;
using messages::Say;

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
  toolsini::Pass pass;
  switch (CommandOf(arguments)) {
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
  bool done = false;
  try {
    done = toolsini::UpdateToolsIni(pass, &error);
  } catch (const std::bad_alloc&) {
    error = Say<Id::kOutOfMemory>();
  } catch (const std::exception& e) {
    error = Say<Id::kUnexpectedFailure>(e.what());
  }
  if (done) return kExitDone;
  try {
    start_up.print_line(Say<Id::kWriteFailedBecause>(error));
  } catch (const std::exception&) {
    start_up.print_line(messages::TextOf(messages::CurrentLanguage(), Id::kWriteFailed));
  }
  return kExitFailed;
}

}  // namespace app
