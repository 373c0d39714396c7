// The shipped binary, run as a user runs it, in a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using support::ListFolder;
using support::ReadBytes;
using support::ScratchFolder;
using support::WriteBytes;

constexpr uid_t kNobody = 65534;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// Runs the binary with `args` in the current folder, as user nobody when `unprivileged` and
// this process is root. LC_ALL=C, so that nothing can lean on a UTF-8 locale.
Outcome RunQvreg(const std::vector<std::string>& args = {}, bool unprivileged = false) {
  std::vector<std::string> argv;
  if (unprivileged && geteuid() == 0) {
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  argv.push_back(QVREG_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> c_argv;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale_env[] = "LC_ALL=C";
    char* env[] = {path_env, locale_env, nullptr};
    execvpe(c_argv[0], c_argv.data(), env);
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  outcome.out = Drain(out_pipe[0]);
  outcome.err = Drain(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Whether a run as another user can show what mode bits do; root ignores them.
bool CanDropPrivileges(std::string* why) {
  if (geteuid() != 0) return true;
  if (access("/usr/bin/setpriv", X_OK) != 0 && access("/bin/setpriv", X_OK) != 0) {
    *why = "running as root without setpriv: mode bits cannot stop a write";
    return false;
  }
  return true;
}

void LetNobodyIn(const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0755), 0); }

const std::string kFixture =
    "; set up by the IDE\r\n[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n\r\n[C51]\r\n"
    "TDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=BIN\\QV-OLD.dll(\"old\")\r\n";
const std::string kRegistered =
    "; set up by the IDE\r\n[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n"
    "CDB1=C51\\Quorvine\\CDB\\QV.CDB(\"Quorvine MCU Database\")\r\n\r\n[C51]\r\n"
    "TDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=Quorvine\\BIN\\QV-PROBE.dll(\"QV-PROBE "
    "Driver\")\r\n";

TEST(Binary, RegistersSilentlyAndArgumentsChangeNothing) {
  const std::vector<std::vector<std::string>> argument_sets = {
      {}, {"--help"}, {"-v", "C:\\other\\TOOLS.INI"}, {"/uninstall"}};
  for (const auto& args : argument_sets) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kFixture);
    const Outcome outcome = RunQvreg(args);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kRegistered);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

TEST(Binary, EditsTheFileInOtherLetterCaseAndMakesNoSecond) {
  ScratchFolder folder;
  WriteBytes("tools.ini", kFixture);
  EXPECT_EQ(RunQvreg().exit_code, 0);
  EXPECT_EQ(ReadBytes("tools.ini"), kRegistered);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"tools.ini"});
}

TEST(Binary, KeepsLinkAndModeBits) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir("shared", 0755), 0);
  WriteBytes("shared/TOOLS.INI", kFixture);
  ASSERT_EQ(chmod("shared/TOOLS.INI", 0604), 0);
  ASSERT_EQ(symlink("shared/TOOLS.INI", "TOOLS.INI"), 0);
  EXPECT_EQ(RunQvreg().exit_code, 0);
  struct stat link {};
  ASSERT_EQ(lstat("TOOLS.INI", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(ReadBytes("shared/TOOLS.INI"), kRegistered);
  struct stat target {};
  ASSERT_EQ(stat("shared/TOOLS.INI", &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0604u);
  EXPECT_EQ(ListFolder("shared"), std::vector<std::string>{"TOOLS.INI"});
}

TEST(Binary, UnwritableFileOrFolderFailsWithTheMessageAndKeepsTheFile) {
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
      {"read_only_file", 0444, 0777, false, "cannot be opened for writing: Permission denied"},
      {"read_only_folder", 0666, 0555, true, "cannot create a temporary file in '/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kFixture);
    if (geteuid() == 0 && c.owned_by_runner) {
      ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod("TOOLS.INI", c.file_mode), 0);
    ASSERT_EQ(chmod(".", c.folder_mode), 0);
    const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out.rfind("错误: 写入 TOOLS.INI 失败: ", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(c.reason), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Permission denied"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kFixture);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

TEST(Binary, FolderWithoutTheFileThatCannotBeWrittenFails) {
  std::string why;
  if (!CanDropPrivileges(&why)) GTEST_SKIP() << why;
  ScratchFolder folder;
  LetNobodyIn(folder.path());
  ASSERT_EQ(chmod(".", 0555), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  ASSERT_EQ(chmod(".", 0755), 0);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out.rfind("错误: 写入 TOOLS.INI 失败: ", 0), 0u) << outcome.out;
  EXPECT_TRUE(ListFolder(".").empty());
}

}  // namespace
