#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Command;
using app::SlashOptions;

std::string Trace(const std::vector<std::string>& arguments) {
  std::string trace;
  for (const std::string& a : arguments) trace += "'" + a + "' ";
  return trace;
}

// Each row with '/' taken as a path (Linux) and as the start of an option (Windows).
TEST(OptionsOf, TakesEachFormInAnyLetterCaseHelpFirstThenVersion) {
  struct Row {
    std::vector<std::string> arguments;
    Command without_slashes;
    Command with_slashes;
  };
  const Command reg = Command::kRegister, help = Command::kHelp, version = Command::kVersion,
                uninstall = Command::kUninstall;
  const Row rows[] = {
      {{}, reg, reg},
      {{"--help"}, help, help},
      {{"--version"}, version, version},
      {{"--uninstall"}, uninstall, uninstall},
      // Every form, in several letter cases.
      {{"-help"}, help, help},
      {{"--HELP"}, help, help},
      {{"-Help"}, help, help},
      {{"/help"}, reg, help},
      {{"/HELP"}, reg, help},
      {{"/?"}, reg, help},
      {{"-?"}, help, help},
      {{"--?"}, help, help},
      {{"-version"}, version, version},
      {{"--Version"}, version, version},
      {{"/version"}, reg, version},
      {{"/VeRsIoN"}, reg, version},
      {{"-uninstall"}, uninstall, uninstall},
      {{"--Uninstall"}, uninstall, uninstall},
      {{"-UNINSTALL"}, uninstall, uninstall},
      {{"/uninstall"}, reg, uninstall},
      {{"/UNINSTALL"}, reg, uninstall},
      // Help first, then version, then uninstall, wherever each stands.
      {{"--version", "--help"}, help, help},
      {{"x", "--version"}, version, version},
      {{"/S", "--uninstall"}, uninstall, uninstall},
      {{"--uninstall", "--version"}, version, version},
      {{"--uninstall", "--help"}, help, help},
      {{"/uninstall", "/?"}, reg, help},
      {{"/version", "-uninstall"}, uninstall, version},
      // Anything else is ignored and registers, as a run without arguments does.
      {{"-h"}, reg, reg},
      {{"-v", "C:\\other\\TOOLS.INI"}, reg, reg},
      {{"--help=1"}, reg, reg},
      {{"---help"}, reg, reg},
      {{"//help"}, reg, reg},
      {{"help"}, reg, reg},
      {{"?"}, reg, reg},
      {{"/"}, reg, reg},
      {{"-"}, reg, reg},
      {{"--"}, reg, reg},
      {{"-uninstal"}, reg, reg},
      {{"--uninstalled"}, reg, reg},
      {{"\xC4\xB0NSTALL"}, reg, reg},
      {{"--\xC4\xB0nstall"}, reg, reg},  // a Turkish capital I is no ASCII letter
      {{""}, reg, reg},
      // The argument after a folder option is its folder, whatever it looks like.
      {{"-C", "/help"}, reg, reg},
      {{"-C", "--help"}, reg, reg},
      {{"/C", "/uninstall"}, reg, reg},
      {{"/C", "--uninstall"}, uninstall, reg},  // where '/C' is a path, the next is an option
      {{"--directory", "-?"}, reg, reg},
      {{"--directory=--help", "--version"}, version, version},
      {{"-C", "x", "--uninstall"}, uninstall, uninstall},
      {{"--uninstall", "-C", "x"}, uninstall, uninstall},
      {{"-C"}, reg, reg},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(app::OptionsOf(row.arguments, SlashOptions::kNo).command, row.without_slashes)
        << Trace(row.arguments) << "without slash options";
    EXPECT_EQ(app::OptionsOf(row.arguments, SlashOptions::kYes).command, row.with_slashes)
        << Trace(row.arguments) << "with slash options";
  }
}

TEST(OptionsOf, TakesTheFolderOfEachFolderOptionInTheirOrder) {
  struct Row {
    std::vector<std::string> arguments;
    SlashOptions slash_options;
    std::vector<std::string> folders;
    std::string option_without_folder;
  };
  const SlashOptions no = SlashOptions::kNo, yes = SlashOptions::kYes;
  const Row rows[] = {
      {{}, no, {}, ""},
      {{"-C", "ide"}, no, {"ide"}, ""},
      {{"-c", "ide"}, no, {"ide"}, ""},
      {{"--directory", "C:\\Keil v5\\UV4"}, yes, {"C:\\Keil v5\\UV4"}, ""},
      {{"--DIRECTORY", "ide"}, no, {"ide"}, ""},
      {{"--directory=/opt/ide"}, no, {"/opt/ide"}, ""},
      {{"--Directory=a=b"}, no, {"a=b"}, ""},
      {{"--directory="}, no, {""}, ""},
      {{"-C", ""}, no, {""}, ""},
      {{"/C", "C:\\IDE"}, yes, {"C:\\IDE"}, ""},
      {{"/c", "C:\\IDE"}, yes, {"C:\\IDE"}, ""},
      {{"/C", "ide"}, no, {}, ""},  // '/C' is a path there, ignored as others are
      {{"-C", "/help"}, yes, {"/help"}, ""},
      {{"-C", "-C"}, no, {"-C"}, ""},
      {{"-C", "a", "--uninstall", "-C", "b"}, no, {"a", "b"}, ""},
      {{"-C", "a", "--directory=b", "/C", "c"}, yes, {"a", "b", "c"}, ""},
      // Not folder options: attached forms and others.
      {{"-Cide"}, no, {}, ""},
      {{"--directoryide"}, no, {}, ""},
      {{"-directory", "ide"}, no, {}, ""},
      {{"--C", "ide"}, no, {}, ""},
      // A folder option with no folder after it is told apart, as it was written.
      {{"-C"}, no, {}, "-C"},
      {{"ide", "--Directory"}, no, {}, "--Directory"},
      {{"-C", "a", "/c"}, yes, {"a"}, "/c"},
  };
  for (const Row& row : rows) {
    const app::Options options = app::OptionsOf(row.arguments, row.slash_options);
    EXPECT_EQ(options.folders, row.folders) << Trace(row.arguments);
    EXPECT_EQ(options.option_without_folder, row.option_without_folder) << Trace(row.arguments);
  }
}

}  // namespace
