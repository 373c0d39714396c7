// The shipped binary, run as a user runs it, in a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/version.h"
#include "messages/messages.h"
#include "tests/command_lines.h"
#include "tests/process.h"
#include "tests/scenarios.h"
#include "tests/support.h"

namespace {

using support::CanDropPrivileges;
using support::kIdeFileAfter;
using support::kIdeFileBefore;
using support::kIdeFileUninstalled;
using support::kNobody;
using support::ListFolder;
using support::Outcome;
using support::ReadBytes;
using support::RunQvreg;
using support::ScratchFolder;
using support::WriteBytes;

void LetNobodyIn(const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0755), 0); }

// The arguments as a command line shows them, for a trace.
std::string Joined(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return line;
}

TEST(BinaryLinux, RegistersSilentlyAndArgumentsChangeNothing) {
  for (const support::CommandLine& line : support::IgnoredArguments()) {
    if (line.on_linux != app::Command::kRegister) continue;
    SCOPED_TRACE(line.arguments.empty() ? "no arguments" : Joined(line.arguments));
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kIdeFileBefore);
    const Outcome outcome = RunQvreg(line.arguments);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kIdeFileAfter);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

// The usage or version that never reached its reader was not shown: no exit 0 for it.
TEST(BinaryLinux, HelpOrVersionOnAFullDiskExitsOne) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ScratchFolder folder;
    const Outcome outcome =
        RunQvreg({option}, false, {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(ListFolder(".").empty());
  }
}

// --help and --version print and exit, in a folder with or without TOOLS.INI, and never so much
// as look at the file: no call names it, none lists the folder.
TEST(BinaryLinux, HelpAndVersionPrintAndLookAtNothing) {
  std::string why;
  const bool traced = support::CanRunStrace(&why);
  for (const support::CommandLine& line : support::HelpAndVersion()) {
    for (const bool with_file : {false, true}) {
      SCOPED_TRACE(Joined(line.arguments) + (with_file ? " with TOOLS.INI" : " without TOOLS.INI"));
      ScratchFolder folder;
      if (with_file) WriteBytes("TOOLS.INI", kIdeFileBefore);
      const std::string log = folder.path() + ".strace";
      // LeakSanitizer cannot work under ptrace.
      std::vector<std::string> wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0"};
      wrapper.insert(wrapper.end(),
                     {"strace", "-f", "-qq", "-o", log, "-e", "trace=%file,getdents64", "--"});
      const Outcome outcome =
          RunQvreg(line.arguments, false, traced ? wrapper : std::vector<std::string>());
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.out, support::OutputOf(line.on_linux));
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(ListFolder("."),
                with_file ? std::vector<std::string>{"TOOLS.INI"} : std::vector<std::string>{});
      if (with_file) {
        EXPECT_EQ(ReadBytes("TOOLS.INI"), kIdeFileBefore);
      }
      if (!traced) continue;
      std::string calls = ReadBytes(log);
      std::remove(log.c_str());
      std::transform(calls.begin(), calls.end(), calls.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      EXPECT_EQ(calls.find("tools.ini"), std::string::npos) << calls;
      EXPECT_EQ(calls.find("getdents"), std::string::npos) << calls;
    }
  }
}

// --uninstall blanks what a registration wrote, writes nothing where there is nothing to take
// out (no file is made, and a folder that may not be written is no failure then), and a
// registration afterwards gives the first registration's file.
TEST(BinaryLinux, UninstallTakesOutWhatARegistrationWrote) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool read_only_folder;
  };
  const Case cases[] = {
      {"registered", kIdeFileAfter, kIdeFileUninstalled, false},
      {"not_registered", kIdeFileBefore, kIdeFileBefore, false},
      {"no_file", std::nullopt, std::nullopt, false},
      {"not_registered_in_a_read_only_folder", kIdeFileBefore, kIdeFileBefore, true},
      {"no_file_in_a_read_only_folder", std::nullopt, std::nullopt, true},
  };
  std::string why;
  const bool can_drop = CanDropPrivileges(&why);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read_only_folder && !can_drop) {
      std::printf("skipping %s: %s\n", c.name, why.c_str());
      continue;
    }
    ScratchFolder folder;
    if (c.before) WriteBytes("TOOLS.INI", *c.before);
    if (c.read_only_folder) {
      LetNobodyIn(folder.path());
      ASSERT_EQ(chmod(".", 0555), 0);
    }
    const Outcome outcome = RunQvreg({"--uninstall"}, c.read_only_folder);
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(outcome.out, "");
    if (c.after) {
      EXPECT_EQ(ReadBytes("TOOLS.INI"), *c.after);
      EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
    } else {
      EXPECT_TRUE(ListFolder(".").empty()) << "--uninstall made a file";
    }
  }
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kIdeFileBefore);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--uninstall"}, {}}) {
    ASSERT_EQ(RunQvreg(args).exit_code, 0);
  }
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kIdeFileAfter);
}

// A TOOLS.INI that is there but cannot be read may hold the entries: --uninstall fails as a
// registration does, with the reason, and leaves it as it is.
TEST(BinaryLinux, UninstallFailsWhereTheFileCannotBeRead) {
  struct Case {
    const char* name;
    bool fifo;  // else the registered file with no read permission, run as nobody
    const char* reason;
  };
  const Case cases[] = {
      {"unreadable_file", false, "TOOLS.INI' cannot be read: Permission denied"},
      {"fifo", true, "TOOLS.INI' is not a regular file"},
  };
  std::string why;
  const bool can_drop = CanDropPrivileges(&why);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fifo && !can_drop) {
      std::printf("skipping %s: %s\n", c.name, why.c_str());
      continue;
    }
    ScratchFolder folder;
    if (c.fifo) {
      ASSERT_EQ(mkfifo("TOOLS.INI", 0644), 0);
    } else {
      LetNobodyIn(folder.path());
      WriteBytes("TOOLS.INI", kIdeFileAfter);
      ASSERT_EQ(chmod("TOOLS.INI", 0), 0);
    }
    const Outcome outcome = RunQvreg({"--uninstall"}, /*unprivileged=*/!c.fifo);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(c.reason), std::string::npos) << outcome.out;
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
    if (!c.fifo) {
      ASSERT_EQ(chmod("TOOLS.INI", 0644), 0);
      EXPECT_EQ(ReadBytes("TOOLS.INI"), kIdeFileAfter);
    }
  }
}

TEST(BinaryLinux, KeepsLinkAndModeBits) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir("shared", 0755), 0);
  WriteBytes("shared/TOOLS.INI", kIdeFileBefore);
  ASSERT_EQ(chmod("shared/TOOLS.INI", 0604), 0);
  ASSERT_EQ(symlink("shared/TOOLS.INI", "TOOLS.INI"), 0);
  EXPECT_EQ(RunQvreg().exit_code, 0);
  struct stat link {};
  ASSERT_EQ(lstat("TOOLS.INI", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(ReadBytes("shared/TOOLS.INI"), kIdeFileAfter);
  struct stat target {};
  ASSERT_EQ(stat("shared/TOOLS.INI", &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0604u);
  EXPECT_EQ(ListFolder("shared"), std::vector<std::string>{"TOOLS.INI"});
}

TEST(BinaryLinux, UnwritableFileOrFolderFailsWithTheMessageAndKeepsTheFile) {
  std::string why;
  if (!CanDropPrivileges(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    mode_t file_mode, folder_mode;
    bool owned_by_runner;
    const char* reason;
  };
  // Run as root, the file and folder stay root's and the tool runs as nobody.
  const Case cases[] = {
      {"read_only_file", 0444, 0777, false, "TOOLS.INI' may not be written: Permission denied"},
      {"read_only_folder", 0666, 0555, true, "may not be written (no lock file can be made there)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kIdeFileBefore);
    if (geteuid() == 0 && c.owned_by_runner) {
      ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod("TOOLS.INI", c.file_mode), 0);
    ASSERT_EQ(chmod(".", c.folder_mode), 0);
    const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(c.reason), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Permission denied"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kIdeFileBefore);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

TEST(BinaryLinux, FolderWithoutTheFileThatCannotBeWrittenFails) {
  std::string why;
  if (!CanDropPrivileges(&why)) GTEST_SKIP() << why;
  ScratchFolder folder;
  LetNobodyIn(folder.path());
  ASSERT_EQ(chmod(".", 0555), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  ASSERT_EQ(chmod(".", 0755), 0);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
  EXPECT_TRUE(ListFolder(".").empty());
}

// Folders an installer names: spaces, a character cmd.exe treats specially, other scripts, and a
// long name; given relative and absolute, in each form of the option. The file there is worked
// on exactly as in the working folder, nothing is made beside it, and --uninstall goes with it.
TEST(BinaryLinux, WorksInTheFolderThatTheOptionNames) {
  std::vector<std::string> names = support::InstallerFolderNames();
  names.push_back(std::string(240, 'k'));
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 30));
    ScratchFolder folder;
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    WriteBytes(name + "/TOOLS.INI", kIdeFileBefore);
    const std::string absolute = folder.path() + "/" + name;
    struct Step {
      std::vector<std::string> args;
      const std::string& after;
    };
    const Step steps[] = {
        {{"-C", name}, kIdeFileAfter},
        {{"--uninstall", "--directory", absolute}, kIdeFileUninstalled},
        {{"--directory=" + absolute}, kIdeFileAfter},
        {{"-C", name, "-UNINSTALL"}, kIdeFileUninstalled},
    };
    for (const Step& step : steps) {
      const Outcome outcome = RunQvreg(step.args);
      EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(ReadBytes(name + "/TOOLS.INI"), step.after);
      EXPECT_EQ(ListFolder("."), std::vector<std::string>{name});
      EXPECT_EQ(ListFolder(name), std::vector<std::string>{"TOOLS.INI"});
    }
  }
}

// A folder that cannot be entered, and one without TOOLS.INI: exit 1, the message names the
// folder by its absolute path, escaped as every name is, and nothing is made anywhere.
TEST(BinaryLinux, FolderThatCannotBeUsedIsRefusedAndNothingIsMade) {
  std::string why;
  const bool can_drop = CanDropPrivileges(&why);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool unprivileged;
    std::string message;  // "@" stands for the scratch folder
  };
  const std::string cannot_enter = "error: the folder cannot be used: cannot enter the folder '@/";
  const std::string no_file = "error: writing TOOLS.INI failed: no TOOLS.INI in '@/";
  const Case cases[] = {
      {"missing", {"-C", "missing"}, false, cannot_enter + "missing': No such file or directory"},
      {"a_file", {"-C", "file"}, false, cannot_enter + "file': Not a directory"},
      {"closed", {"-C", "closed"}, true, cannot_enter + "closed': Permission denied"},
      {"escaped",
       {"-C", "bell\a\x1B[31m\xFF"},
       false,
       cannot_enter + "bell\\x07\\x1B[31m\\xFF': No such file or directory"},
      {"no_tools_ini", {"-C", "empty"}, false, no_file + "empty' (in any letter case)"},
      {"no_tools_ini_uninstall", {"-C", "empty", "--uninstall"}, false, no_file + "empty'"},
      {"no_folder",
       {"-C"},
       false,
       "error: the folder cannot be used: '-C' is not followed by a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && !can_drop) {
      std::printf("skipping %s: %s\n", c.name, why.c_str());
      continue;
    }
    ScratchFolder folder;
    LetNobodyIn(folder.path());
    ASSERT_EQ(mkdir("empty", 0777), 0);
    ASSERT_EQ(mkdir("closed", 0), 0);
    WriteBytes("file", kIdeFileBefore);
    const Outcome outcome = RunQvreg(c.args, c.unprivileged);
    EXPECT_EQ(outcome.exit_code, 1);
    std::string message = c.message;
    if (message.find('@') != std::string::npos)
      message.replace(message.find('@'), 1, folder.path());
    EXPECT_EQ(outcome.out.substr(0, message.size()), message) << outcome.out;
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"closed", "empty", "file"}));
    EXPECT_TRUE(ListFolder("empty").empty());
    EXPECT_EQ(ReadBytes("file"), kIdeFileBefore);
  }
}

// The options as Windows users write them, in any letter case; on Linux a '/' begins a path,
// which is ignored as any other argument is, so that "/uninstall" registers.
TEST(BinaryLinux, OptionsInEachFormAndLetterCase) {
  for (const support::CommandLine& line : support::OptionForms()) {
    SCOPED_TRACE(Joined(line.arguments));
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kIdeFileAfter);
    const Outcome outcome = RunQvreg(line.arguments);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(outcome.out, support::OutputOf(line.on_linux));
    EXPECT_EQ(ReadBytes("TOOLS.INI"), support::RegisteredFileAfter(line.on_linux));
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

}  // namespace
