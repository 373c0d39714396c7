#ifndef QVREG_APP_OPTIONS_H_
#define QVREG_APP_OPTIONS_H_

#include <string>
#include <vector>

namespace app {

// What a run does.
enum class Command {
  kRegister,   // the registration pass on TOOLS.INI in the current folder
  kUninstall,  // the pass that takes out what a registration writes
  kHelp,       // prints the usage; TOOLS.INI is not looked at
  kVersion,    // prints the version line; TOOLS.INI is not looked at
};

// The command that the arguments (those after the program's name) ask for. Only the exact
// options "--help", "--version" and "--uninstall" count, in that order wherever each stands, so
// that a request for help never changes a file. Every other argument is ignored: an installer
// that passes one by habit still registers.
Command CommandOf(const std::vector<std::string>& arguments);

// "qvreg <version>", the version being the one of project() in CMakeLists.txt.
std::string VersionLine();

}  // namespace app

#endif  // QVREG_APP_OPTIONS_H_
