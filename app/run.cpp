#include "app/run.h"

#include "registration/registration.h"
#include "toolsini/tools_ini.h"

namespace app {

int RunTool(const StartUp& start_up) {
  const ModuleHandle module = start_up.get_module_handle();
  if (module == nullptr) {
    start_up.print_line(kModuleHandleFailed);
    return kExitFailed;
  }
  if (!start_up.init_framework(module)) {
    start_up.print_line(kFrameworkInitFailed);
    return kExitFailed;
  }
  std::string error;
  toolsini::BeginToolsIniSession();
  const bool registered = registration::RegisterWithToolchain(&error);
  toolsini::EndToolsIniSession();
  if (!registered) {
    start_up.print_line(std::string(kWriteFailed) + ": " + error);
    return kExitFailed;
  }
  return kExitDone;
}

}  // namespace app
