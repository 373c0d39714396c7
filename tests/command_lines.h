#ifndef QVREG_TESTS_COMMAND_LINES_H_
#define QVREG_TESTS_COMMAND_LINES_H_

#include <string>
#include <vector>

#include "app/options.h"
#include "app/version.h"
#include "messages/messages.h"
#include "tests/scenarios.h"

// The command lines that the binaries' tests run on both builds, and what each run leaves.

namespace support {

// The options as Windows users write them, in any letter case and after '/', '-' or "--", and
// what each asks of each build: on Linux a '/' begins a path, which is ignored as any other
// argument is. No argument holds a blank, so that the Windows tests may join them with one.
struct CommandLine {
  std::vector<std::string> arguments;
  app::Command on_linux;
  app::Command on_windows;
};

inline const std::vector<CommandLine>& OptionForms() {
  using app::Command;
  const Command reg = Command::kRegister, help = Command::kHelp, version = Command::kVersion,
                uninstall = Command::kUninstall;
  static const std::vector<CommandLine> forms = {
      {{"-help"}, help, help},
      {{"--HELP"}, help, help},
      {{"-HELP"}, help, help},
      {{"-?"}, help, help},
      {{"/?"}, reg, help},
      {{"/help"}, reg, help},
      {{"/help", "/version"}, reg, help},
      {{"/uninstall", "/?"}, reg, help},
      {{"-C", ".", "-Help"}, help, help},
      {{"--Version"}, version, version},
      {{"-VERSION"}, version, version},
      {{"/version"}, reg, version},
      {{"/VERSION", "/uninstall"}, reg, version},
      {{"--Uninstall"}, uninstall, uninstall},
      {{"-uninstall"}, uninstall, uninstall},
      {{"/uninstall"}, reg, uninstall},
      {{"/UNINSTALL"}, reg, uninstall},
      {{"/S", "/Uninstall"}, reg, uninstall},
      {{"/h"}, reg, reg},
      {{"uninstall"}, reg, reg},
  };
  return forms;
}

// Arguments that are no option of the build's (other installers' options, a path) and change
// nothing: the run registers as one without arguments does. Each build runs the rows that
// register there ("/uninstall" is an option on Windows, a path on Linux).
inline const std::vector<CommandLine>& IgnoredArguments() {
  using app::Command;
  static const std::vector<CommandLine> lines = {
      {{}, Command::kRegister, Command::kRegister},
      {{"-h"}, Command::kRegister, Command::kRegister},
      {{"-v", "C:\\other\\TOOLS.INI"}, Command::kRegister, Command::kRegister},
      {{"/S", "C:\\other\\TOOLS.INI"}, Command::kRegister, Command::kRegister},
      {{"uninstall"}, Command::kRegister, Command::kRegister},
      {{"/uninstall"}, Command::kRegister, Command::kUninstall},
  };
  return lines;
}

// Requests for the usage or the version, which print and touch nothing, TOOLS.INI or not.
inline const std::vector<CommandLine>& HelpAndVersion() {
  using app::Command;
  static const std::vector<CommandLine> lines = {
      {{"--help"}, Command::kHelp, Command::kHelp},
      {{"--uninstall", "--version", "--help"}, Command::kHelp, Command::kHelp},
      {{"--version"}, Command::kVersion, Command::kVersion},
  };
  return lines;
}

// Folders an installer names, in UTF-8: blanks, a character cmd.exe treats specially, other
// scripts.
inline const std::vector<std::string>& InstallerFolderNames() {
  static const std::vector<std::string> names = {
      "IDE folder",
      "Tools & more",
      "Keil \xC2\xB5Vision \xE4\xB8\xAD\xE6\x96\x87",
  };
  return names;
}

// What a run of `command` prints on its standard output: the usage, the version line or nothing.
inline std::string OutputOf(app::Command command) {
  switch (command) {
    case app::Command::kHelp:
      return messages::Render(messages::Language::kEnglish, messages::Id::kUsage, {}) + "\n";
    case app::Command::kVersion:
      return std::string("qvreg ") + app::kVersion + "\n";
    default:
      return "";
  }
}

// What a run of `command` leaves of a registered kIdeFileAfter.
inline const std::string& RegisteredFileAfter(app::Command command) {
  return command == app::Command::kUninstall ? kIdeFileUninstalled : kIdeFileAfter;
}

}  // namespace support

#endif  // QVREG_TESTS_COMMAND_LINES_H_
