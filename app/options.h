#ifndef QVREG_APP_OPTIONS_H_
#define QVREG_APP_OPTIONS_H_

#include <string>
#include <vector>

namespace app {

// What a run does.
enum class Command {
  kRegister,   // the registration pass on TOOLS.INI in the working folder
  kUninstall,  // the pass that takes out what a registration writes
  kHelp,       // prints the usage; TOOLS.INI is not looked at
  kVersion,    // prints the version line; TOOLS.INI is not looked at
};

// Whether an argument that begins with '/' may be an option: on Windows, where no path begins
// so; elsewhere it is a path, and ignored as other arguments are.
enum class SlashOptions { kNo, kYes };

// What the arguments (those after the program's name) ask for.
struct Options {
  Command command = Command::kRegister;
  // The folders named by -C (--directory, /C), in their order: each is entered in turn, a
  // relative one from the folder entered before it, as git -C does.
  std::vector<std::string> folders;
  // A folder option that came last, with no folder after it, as it was written; empty where
  // there is none.
  std::string option_without_folder;
};

// The options: "help", "?", "version" and "uninstall" after "--" or "-" (or "/", with
// kYes), in any ASCII letter case; of several, help counts first, then version, then uninstall,
// wherever each stands, so that a request for help never changes a file. "-C FOLDER",
// "--directory FOLDER", "--directory=FOLDER" (and "/C FOLDER", with kYes), in any letter case:
// the argument after the option is the folder, whatever it looks like. Every other argument is
// ignored: an installer that passes one by habit still registers.
Options OptionsOf(const std::vector<std::string>& arguments, SlashOptions slash_options);

// "qvreg <version>", the version being the one of project() in CMakeLists.txt.
std::string VersionLine();

}  // namespace app

#endif  // QVREG_APP_OPTIONS_H_
