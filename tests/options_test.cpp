#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Command;

TEST(CommandOf, TakesOnlyTheExactOptionsHelpFirstThenVersion) {
  struct Row {
    std::vector<std::string> arguments;
    Command command;
  };
  const Row rows[] = {
      {{}, Command::kRegister},
      {{"--help"}, Command::kHelp},
      {{"--version"}, Command::kVersion},
      {{"--version", "--help"}, Command::kHelp},
      {{"x", "--version"}, Command::kVersion},
      {{"--uninstall"}, Command::kUninstall},
      {{"/S", "--uninstall"}, Command::kUninstall},
      {{"--uninstall", "--version"}, Command::kVersion},
      {{"--uninstall", "--help"}, Command::kHelp},
      {{"/uninstall"}, Command::kRegister},
      {{"--Uninstall"}, Command::kRegister},
      // Habits of other tools register, as a run without arguments does.
      {{"-h"}, Command::kRegister},
      {{"/?"}, Command::kRegister},
      {{"--HELP"}, Command::kRegister},
      {{"--help=1"}, Command::kRegister},
      {{"-v", "C:\\other\\TOOLS.INI"}, Command::kRegister},
      {{""}, Command::kRegister},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const std::string& a : row.arguments) trace += "'" + a + "' ";
    EXPECT_EQ(app::CommandOf(row.arguments), row.command) << trace;
  }
}

}  // namespace
