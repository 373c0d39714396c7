// A pass is one transaction on TOOLS.INI: nothing another program saves is lost, nothing can
// be redirected, an interrupted pass leaves the file as it was, and the file stays the same file
// to its users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "registration/registration.h"
#include "tests/process.h"
#include "tests/scenarios.h"
#include "tests/support.h"
#include "toolsini/file_io.h"
#include "toolsini/in_place_journal.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/tools_ini.h"

namespace {

using support::CanRunStrace;
using support::ExitedWithSuccess;
using support::Gate;
using support::kNobody;
using support::kRegisteredNewFile;
using support::kThreeWritesAfter;
using support::kThreeWritesBefore;
using support::ListFolder;
using support::Outcome;
using support::ReadBytes;
using support::RunQvreg;
using support::ScratchFolder;
using support::UnderStrace;
using support::WriteBytes;
using Clock = std::chrono::steady_clock;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool RunPass(std::string* error, const toolsini::EdgeLimits& limits = toolsini::EdgeLimits()) {
  return toolsini::UpdateToolsIni(registration::RegisterWithToolchain, error, limits);
}

class TransactionLinux : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(TransactionLinux, SaveBetweenReadAndCommitIsKeptAndThePassRunsOnIt) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  // The IDE adds an entry of its own while the pass is in memory.
  const std::string saved = kThreeWritesBefore + "[UV3]\r\nUSER=kept\r\n";
  int saves = 0;
  toolsini::EdgeLimits limits;
  limits.before_commit = [&] {
    if (saves++ == 0) WriteBytes("TOOLS.INI", saved);
  };
  std::string error;
  ASSERT_TRUE(RunPass(&error, limits)) << error;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter + "[UV3]\r\nUSER=kept\r\n");
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, FileThatKeepsChangingFailsAndKeepsTheLastSave) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  int saves = 0;
  toolsini::EdgeLimits limits;
  limits.changing_wait = std::chrono::milliseconds(200);
  limits.before_commit = [&] {
    WriteBytes("TOOLS.INI", kThreeWritesBefore + "; save " + std::to_string(++saves) + "\r\n");
  };
  std::string error;
  EXPECT_FALSE(RunPass(&error, limits));
  EXPECT_NE(error.find("another program keeps changing '" + folder_.path() + "/TOOLS.INI'"),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadBytes("TOOLS.INI"),
            kThreeWritesBefore + "; save " + std::to_string(saves) + "\r\n");
  EXPECT_GT(saves, limits.pass_attempts) << "gave up before the bound on the time";
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, FileCreatedMeanwhileIsNotReplaced) {
  toolsini::EdgeLimits limits;
  limits.before_commit = [] {
    if (access("TOOLS.INI", F_OK) != 0) WriteBytes("TOOLS.INI", "[UV3]\r\nUSER=kept\r\n");
  };
  std::string error;
  ASSERT_TRUE(RunPass(&error, limits)) << error;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), "[UV3]\r\nUSER=kept\r\n" + kRegisteredNewFile);
}

TEST_F(TransactionLinux, NameSwappedForALinkAfterTheReadRedirectsNothing) {
  ASSERT_EQ(mkdir("ide", 0755), 0);
  WriteBytes("secret", "root's own\n");
  WriteBytes("ide/TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chdir("ide"), 0);
  toolsini::EdgeLimits limits;
  limits.before_commit = [] {
    unlink("TOOLS.INI");
    ASSERT_EQ(symlink("../secret", "TOOLS.INI"), 0);
  };
  std::string error;
  EXPECT_FALSE(RunPass(&error, limits));
  EXPECT_NE(error.find("replaced by a symbolic link"), std::string::npos) << error;
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(ReadBytes("secret"), "root's own\n");
  EXPECT_TRUE(S_ISLNK(StatOf("ide/TOOLS.INI").st_mode));
  EXPECT_EQ(ListFolder("ide"), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, RunKilledBeforeItsCommitLeavesTheFileAndARerunCompletesIt) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const pid_t pid = fork();
  if (pid == 0) {
    toolsini::EdgeLimits limits;
    limits.before_commit = [] { raise(SIGKILL); };
    std::string error;
    RunPass(&error, limits);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
  std::string error;
  ASSERT_TRUE(RunPass(&error)) << error;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"}) << "the dead run's lock stayed";
}

// Runs of both builds hold a write record lock on the lock file: the Linux build on its open file
// description, the Windows build under Wine through the Wine server's process.
TEST_F(TransactionLinux, LiveRunsLockMakesTheNextWaitBoundedAndNameIt) {
  for (const int command : {F_OFD_SETLK, F_SETLK}) {
    SCOPED_TRACE(command == F_SETLK ? "a process's record lock" : "an open file's record lock");
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    Gate locked;
    const pid_t holder = fork();
    if (holder == 0) {
      struct flock record {};
      record.l_type = F_WRLCK;
      record.l_whence = SEEK_SET;
      record.l_start = static_cast<off_t>(toolsini::kLockRecordOffset);
      record.l_len = static_cast<off_t>(toolsini::kLockRecordLength);
      const int fd =
          open(toolsini::LockFileName("TOOLS.INI").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || fcntl(fd, command, &record) != 0) _exit(1);
      locked.Open();
      pause();
      _exit(0);
    }
    ASSERT_TRUE(locked.Wait());
    toolsini::EdgeLimits limits;
    limits.lock_wait = std::chrono::milliseconds(300);
    std::string error;
    const auto start = Clock::now();
    EXPECT_FALSE(RunPass(&error, limits));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(error.find("is held by process " + std::to_string(holder)), std::string::npos)
        << error;
    // Its lock file stays: removing it would let two runs in at once.
    EXPECT_NE(error.find("let it end"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
    EXPECT_EQ(ListFolder("."), (std::vector<std::string>{".qvreg-TOOLS.INI.lock", "TOOLS.INI"}))
        << "a held lock was removed";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(RunPass(&error, limits)) << error;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

// A killed run leaves its lock file, and may leave its new content (or the old file an exchange
// took out) under the new file's name; the next run clears both, also where it has nothing to
// write.
TEST_F(TransactionLinux, OnlyADeadRunsLockIsTakenOver) {
  for (const std::string& before : {kThreeWritesBefore, kThreeWritesAfter}) {
    SCOPED_TRACE(before == kThreeWritesBefore ? "to register" : "registered");
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", before);
    WriteBytes(".qvreg-TOOLS.INI.lock", "");
    WriteBytes(".qvreg-TOOLS.INI.new", "half of a killed run's new file");
    WriteBytes(".qvreg-OTHER.INI.lock", "beside another file");
    WriteBytes("TOOLS.INI.lock", "the user's");
    std::string error;
    ASSERT_TRUE(RunPass(&error)) << error;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
    EXPECT_EQ(ListFolder("."),
              (std::vector<std::string>{".qvreg-OTHER.INI.lock", "TOOLS.INI", "TOOLS.INI.lock"}));
  }
}

// A killed run of the Windows build leaves what its commit makes beside the file: the witness (a
// second name of the file, which would have every later Linux run write in place, or refuse the
// file in a folder others may write), its copies and a lock file it let go, with or without its
// lock file. The Linux run clears all of it, replaces the file by rename and leaves nothing; a
// link planted under one of the names is removed, never followed.
TEST_F(TransactionLinux, WhatAKilledRunOfEitherBuildLeftIsCleared) {
  using toolsini::Companion;
  const auto name = [](Companion which) { return toolsini::CompanionName("TOOLS.INI", which); };
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool lock_left;
  };
  const Case cases[] = {
      {"private_folder_lock_left", 0755, true},
      {"private_folder_no_lock", 0700, false},
      {"folder_others_may_write", 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", c.folder_mode), 0);
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    WriteBytes("outside", "the user's");
    ASSERT_EQ(link("TOOLS.INI", name(Companion::kWitness).c_str()), 0);
    WriteBytes(name(Companion::kNew), "half of a new file");
    WriteBytes(name(Companion::kReadCopy), kThreeWritesBefore);
    ASSERT_EQ(symlink("outside", name(Companion::kPlatformCopy).c_str()), 0);
    WriteBytes(name(Companion::kGone), "");
    if (c.lock_left) WriteBytes(name(Companion::kLock), "");
    const ino_t before = StatOf("TOOLS.INI").st_ino;
    const Outcome outcome = RunQvreg();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
    EXPECT_NE(StatOf("TOOLS.INI").st_ino, before) << "written in place, not replaced";
    EXPECT_EQ(ReadBytes("outside"), "the user's");
    EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"TOOLS.INI", "outside"}));
  }
}

// The Windows build under Wine rewrites a file in place where a new file could not carry its mode
// or owner, with a record of the old and the new bytes beside it; a kill in the middle leaves the
// file half rewritten. Whichever build runs next puts the old bytes back before it reads the file.
TEST_F(TransactionLinux, ARewriteInPlaceThatAKillCutShortIsPutBackFirst) {
  const std::string& old_bytes = kThreeWritesBefore;
  const std::string& new_bytes = kThreeWritesAfter;
  ASSERT_LT(old_bytes.size(), new_bytes.size());
  const size_t cut = old_bytes.size() / 2;
  // The rewrite wrote the part past the old end first, then the new bytes from the start up to
  // where the kill came.
  WriteBytes("TOOLS.INI",
             new_bytes.substr(0, cut) + old_bytes.substr(cut) + new_bytes.substr(old_bytes.size()));
  ASSERT_NE(ReadBytes("TOOLS.INI"), old_bytes);
  WriteBytes(toolsini::CompanionName("TOOLS.INI", toolsini::Companion::kUndo),
             toolsini::InPlaceRecord(old_bytes, new_bytes));
  const Outcome outcome = RunQvreg();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, ALinkAsTheLockIsNeverFollowedNorRemoved) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  WriteBytes("target", "the user's");
  ASSERT_EQ(symlink("target", ".qvreg-TOOLS.INI.lock"), 0);
  toolsini::EdgeLimits limits;
  limits.lock_wait = std::chrono::milliseconds(100);
  std::string error;
  EXPECT_FALSE(RunPass(&error, limits));
  EXPECT_NE(error.find("is in the way: it is no lock file"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes("target"), "the user's");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
}

TEST_F(TransactionLinux, ForeignLockOnTheFolderDoesNotStopTheRun) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  const Outcome outcome = RunQvreg();
  close(folder);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
}

// The IDE under Wine saves in place: it truncates, then writes. A run in that moment must wait
// for the save instead of taking its half for the file.
TEST_F(TransactionLinux, SaveInProgressIsWaitedForNotDestroyed) {
  const std::string saved = kThreeWritesBefore + "[UV3]\r\nUSER=" + std::string(4000, 'u') + "\r\n";
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  Gate half_written;
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open("TOOLS.INI", O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, saved.data(), 100) != 100) _exit(1);
    half_written.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (write(fd, saved.data() + 100, saved.size() - 100) !=
        static_cast<ssize_t>(saved.size() - 100)) {
      _exit(1);
    }
    _exit(close(fd) == 0 ? 0 : 1);
  }
  ASSERT_TRUE(half_written.Wait());
  const Outcome outcome = RunQvreg();
  ASSERT_TRUE(ExitedWithSuccess(writer));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"),
            kThreeWritesAfter + "[UV3]\r\nUSER=" + std::string(4000, 'u') + "\r\n");
}

// Another program saves by renaming a new file over TOOLS.INI after the last check and before
// the exchange (held up there): its file must not be exchanged out, but read and kept.
TEST_F(TransactionLinux, ASaveByRenameJustBeforeTheExchangeIsKept) {
  if (std::string why; !CanRunStrace(&why)) GTEST_SKIP() << why;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const std::string saved = kThreeWritesBefore + "[UV3]\r\nUSER=kept\r\n";
  std::thread saver([&saved] {
    // The new file has its content once it is flushed, just before the last check.
    const std::string new_file = toolsini::NewFileName("TOOLS.INI");
    struct stat st {};
    for (int i = 0; i < 5000 && (stat(new_file.c_str(), &st) != 0 || st.st_size == 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteBytes("saved.tmp", saved);
    rename("saved.tmp", "TOOLS.INI");
  });
  const Outcome outcome =
      RunQvreg({}, false, UnderStrace("renameat2", "renameat2:delay_enter=600000:when=1"));
  saver.join();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter + "[UV3]\r\nUSER=kept\r\n");
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, AFolderRemovedMeanwhileIsNamedWhereItWas) {
  ASSERT_EQ(mkdir("ide", 0755), 0);
  ASSERT_EQ(chdir("ide"), 0);
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const std::string ide = folder_.path() + "/ide";
  toolsini::EdgeLimits limits;
  limits.before_commit = [&ide] {
    unlink("TOOLS.INI");
    unlink(".qvreg-TOOLS.INI.lock");
    rmdir(ide.c_str());
  };
  std::string error;
  EXPECT_FALSE(RunPass(&error, limits));
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  EXPECT_NE(error.find("'" + folder_.path() + "/ide/"), std::string::npos) << error;
  EXPECT_EQ(error.find("(deleted)"), std::string::npos) << error;
}

// The old bytes go back as far as the failed write reached: a size limit that the old file is
// over, but the new one is not, must not stop that.
TEST_F(TransactionLinux, InPlaceUndoUnderASizeLimitPutsTheFileBack) {
  if (std::string why; !CanRunStrace(&why)) GTEST_SKIP() << why;
  std::string before = kThreeWritesBefore;
  std::string after = kThreeWritesAfter;  // the stale entries blanked
  for (int i = 3; i < 400; ++i) {
    before += "TDRV" + std::to_string(i) + "=BIN\\QV-OLD.dll\r\n";
    after += "TDRV" + std::to_string(i) + "=\r\n";
  }
  WriteBytes("TOOLS.INI", before);
  ASSERT_EQ(link("TOOLS.INI", "other-name.ini"), 0);  // so it is written in place
  const size_t limit = (after.size() + before.size()) / 2;
  std::vector<std::string> prefix = {"prlimit", "--fsize=" + std::to_string(limit), "--"};
  for (const std::string& part : UnderStrace("pwritev", "pwritev:error=ENOSPC:when=1")) {
    prefix.push_back(part);
  }
  const Outcome outcome = RunQvreg({}, false, prefix);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.out.find("put back as it was"), std::string::npos) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
  ASSERT_EQ(RunQvreg({}, false, {"prlimit", "--fsize=" + std::to_string(limit), "--"}).exit_code,
            0);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), after);
}

TEST_F(TransactionLinux, FileSizeLimitFailsWithTheMessage) {
  const std::string before = kThreeWritesBefore + "; " + std::string(200000, 'x') + "\r\n";
  WriteBytes("TOOLS.INI", before);
  const Outcome outcome = RunQvreg({}, false, {"prlimit", "--fsize=100000", "--"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
  EXPECT_NE(outcome.out.find("File too large"), std::string::npos) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, ExhaustedMemoryFailsWithTheMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
  const std::string before = kThreeWritesBefore + "; " + std::string(48u << 20, 'x') + "\r\n";
  WriteBytes("TOOLS.INI", before);
  // No room for the file's bytes: reading it is what fails.
  const Outcome outcome =
      RunQvreg({}, false, {"prlimit", "--as=" + std::to_string(40u << 20), "--"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, ExtendedAttributesAndAclAreKept) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  if (setxattr("TOOLS.INI", "user.origin", "ide", 3, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  if (std::system("setfacl -m u:65534:r TOOLS.INI 2>/dev/null") != 0) {
    GTEST_SKIP() << "setfacl (package acl) is missing or ACLs are not supported here";
  }
  const auto acl = [] {
    char value[256];
    const ssize_t size = getxattr("TOOLS.INI", "system.posix_acl_access", value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<size_t>(size));
  };
  const std::string acl_before = acl();
  ASSERT_FALSE(acl_before.empty());
  const Outcome outcome = RunQvreg();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(acl(), acl_before);
  char origin[16] = {};
  EXPECT_EQ(getxattr("TOOLS.INI", "user.origin", origin, sizeof origin), 3);
  EXPECT_STREQ(origin, "ide");
}

// Runs as user nobody; the test itself must be root to set that up.
class TransactionLinuxAsRoot : public TransactionLinux {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    ASSERT_EQ(chmod(".", 0777), 0);
  }
};

TEST_F(TransactionLinuxAsRoot, RegisteredReadOnlyFileNeedsNoWrite) {
  WriteBytes("TOOLS.INI", kThreeWritesAfter);
  ASSERT_EQ(chmod("TOOLS.INI", 0444), 0);
  const struct stat before = StatOf("TOOLS.INI");
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  const struct stat after = StatOf("TOOLS.INI");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinuxAsRoot, OwnerTheRunnerCannotGiveIsKept) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chmod("TOOLS.INI", 0666), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  const struct stat after = StatOf("TOOLS.INI");
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
}

// In a folder others may write, a name a killed run would leave may hold another user's file put
// there to be removed: only the witness (a second name of the file itself, which loses nothing)
// and the runner's own files go.
TEST_F(TransactionLinuxAsRoot, AnotherUsersFileUnderALeftoversNameIsKept) {
  using toolsini::Companion;
  const auto name = [](Companion which) { return toolsini::CompanionName("TOOLS.INI", which); };
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
  ASSERT_EQ(link("TOOLS.INI", name(Companion::kWitness).c_str()), 0);
  WriteBytes(name(Companion::kReadCopy), "root's");
  ASSERT_EQ(chmod(name(Companion::kReadCopy).c_str(), 0666), 0);
  WriteBytes(name(Companion::kGone), "nobody's");
  ASSERT_EQ(chown(name(Companion::kGone).c_str(), kNobody, kNobody), 0);
  const ino_t before = StatOf("TOOLS.INI").st_ino;
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_NE(StatOf("TOOLS.INI").st_ino, before) << "written in place, not replaced";
  EXPECT_EQ(ReadBytes(name(Companion::kReadCopy)), "root's");
  EXPECT_EQ(ListFolder("."), (std::vector<std::string>{name(Companion::kReadCopy), "TOOLS.INI"}));
}

TEST_F(TransactionLinuxAsRoot, GroupOfASetgidFolderDoesNotReplaceTheFilesGroup) {
  ASSERT_EQ(chown(".", 0, 100), 0);
  ASSERT_EQ(chmod(".", 02777), 0);
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(StatOf("TOOLS.INI").st_gid, kNobody);
}

TEST_F(TransactionLinuxAsRoot, FolderThatMayBeWrittenButNotListed) {
  ASSERT_EQ(chown(".", kNobody, kNobody), 0);
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
  ASSERT_EQ(chmod(".", 0300), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  ASSERT_EQ(chmod(".", 0755), 0);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// The kernel's protected-symlinks rule, applied by the tool to its own following.
TEST_F(TransactionLinuxAsRoot, LinkOfAnotherUserInAFolderOthersMayWriteIsNotFollowed) {
  ASSERT_EQ(mkdir("private", 0700), 0);
  WriteBytes("private/secret", "root's own\n");
  ASSERT_EQ(symlink("private/secret", "TOOLS.INI"), 0);
  ASSERT_EQ(lchown("TOOLS.INI", kNobody, kNobody), 0);
  const Outcome hostile = RunQvreg();
  EXPECT_EQ(hostile.exit_code, 1);
  EXPECT_NE(hostile.out.find("is not followed"), std::string::npos) << hostile.out;
  EXPECT_EQ(ReadBytes("private/secret"), "root's own\n");

  ASSERT_EQ(lchown("TOOLS.INI", 0, 0), 0);  // the runner's own link is followed
  WriteBytes("private/secret", kThreeWritesBefore);
  const Outcome own = RunQvreg();
  EXPECT_EQ(own.exit_code, 0) << own.out;
  EXPECT_EQ(ReadBytes("private/secret"), kThreeWritesAfter);
  EXPECT_EQ(ListFolder("private"), std::vector<std::string>{"secret"});
}

// One system call fails as a file system or the kernel can make it fail: the run either reports
// it, the file as it was, or takes the way that still works. Root gives a file to another user.
TEST_F(TransactionLinuxAsRoot, FaultAtOneSystemCall) {
  if (std::string why; !CanRunStrace(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* fault;  // strace's inject= expression
    bool file_exists;
    bool other_owner;  // the file belongs to another user, so its owner must be given
    bool hard_link;    // the file has another name, so it is written in place
    int exit_code;
    const char* reason;  // in the message, with exit code 1
    const std::string* before = &kThreeWritesBefore;
    const std::string* after = &kThreeWritesAfter;
  };
  // The length is set only where a file shrinks.
  std::string shrinking = kThreeWritesAfter;
  shrinking.replace(shrinking.find("TDRV2="), 6, "TDRV2=BIN\\QV-LINK-WITH-A-LONG-NAME.dll");
  const std::string shrunk = kThreeWritesAfter;
  const Case cases[] = {
      {"flush_fails", "fsync:error=EIO:when=1", true, false, false, 1, "cannot flush"},
      {"rename_fails", "renameat2:error=EXDEV", true, false, false, 1, "cannot replace"},
      {"disk_full_while_writing", "pwritev:error=ENOSPC", true, false, false, 1,
       "No space left on device"},
      // The first fcntl locks the lock file's record; the others ask for leases.
      {"no_leases_on_this_file_system", "fcntl:error=EINVAL:when=2+", true, false, false, 0, ""},
      {"no_exchange_on_this_file_system", "renameat2:error=EINVAL", true, false, false, 0, ""},
      {"owner_cannot_be_given_so_written_in_place", "fchown:error=EPERM", true, true, false, 0, ""},
      {"no_rename_noreplace_so_created_by_link", "renameat2:error=EINVAL", false, false, false, 0,
       ""},
      // In place, the record of the rewrite is written and flushed first, and the folder with it;
      // then the part past the old end, then the rest over the old bytes.
      {"in_place_record_cannot_be_written", "pwritev:error=ENOSPC:when=1", true, false, true, 1,
       "TOOLS.INI.undo': No space left on device"},
      {"in_place_record_cannot_be_flushed", "fsync:error=EIO:when=1", true, false, true, 1,
       "TOOLS.INI.undo' to disk: Input/output error"},
      {"in_place_flush_fails_and_is_undone", "fsync:error=EIO:when=3", true, false, true, 1,
       "put back as it was"},
      {"in_place_disk_full_past_the_old_end", "pwritev:error=ENOSPC:when=2", true, false, true, 1,
       "No space left on device; the file is as it was"},
      {"in_place_disk_full_is_undone", "pwritev:error=ENOSPC:when=3", true, false, true, 1,
       "put back as it was"},
      {"in_place_length_fails_and_is_undone", "ftruncate:error=EIO:when=1", true, false, true, 1,
       "put back as it was", &shrinking, &shrunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    if (c.file_exists) WriteBytes("TOOLS.INI", *c.before);
    if (c.other_owner) {
      ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
    }
    if (c.hard_link) {
      ASSERT_EQ(link("TOOLS.INI", "other-name.ini"), 0);
    }
    const ino_t inode = c.file_exists ? StatOf("TOOLS.INI").st_ino : 0;
    const std::string call = std::string(c.fault).substr(0, std::string(c.fault).find(':'));
    const Outcome outcome = RunQvreg({}, false, UnderStrace(call, c.fault));
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.out;
    const std::vector<std::string> names =
        c.hard_link ? std::vector<std::string>{"TOOLS.INI", "other-name.ini"}
                    : std::vector<std::string>{"TOOLS.INI"};
    EXPECT_EQ(ListFolder("."), names);
    if (c.exit_code == 1) {
      EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
      EXPECT_NE(outcome.out.find(c.reason), std::string::npos) << outcome.out;
      EXPECT_EQ(ReadBytes("TOOLS.INI"), *c.before);
      continue;
    }
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ReadBytes("TOOLS.INI"), c.file_exists ? *c.after : kRegisteredNewFile);
    if (c.other_owner || c.hard_link) {
      EXPECT_EQ(StatOf("TOOLS.INI").st_ino, inode) << "replaced instead of written in place";
    }
    if (c.other_owner) {
      EXPECT_EQ(StatOf("TOOLS.INI").st_uid, kNobody);
    }
  }
}

// A program that opens the file for writing in the moment the new file takes its place would
// write into the old one: the exchange is undone and the pass runs again on its save.
TEST_F(TransactionLinuxAsRoot, SaveBeginningDuringTheCommitIsKept) {
  if (std::string why; !CanRunStrace(&why)) GTEST_SKIP() << why;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const pid_t saver = fork();
  if (saver == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int fd = open("TOOLS.INI", O_WRONLY | O_APPEND);
    const std::string mark = "; saved by the IDE\r\n";
    _exit(fd >= 0 && write(fd, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size()) &&
                  close(fd) == 0
              ? 0
              : 1);
  }
  const Outcome outcome =
      RunQvreg({}, false, UnderStrace("renameat2", "renameat2:delay_enter=1000000:when=1"));
  ASSERT_TRUE(ExitedWithSuccess(saver));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter + "; saved by the IDE\r\n");
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// In a folder that others may write, the names of the lock file and of the new file can be given
// to files of theirs while the new content is flushed: the one would let another run in, the
// other would put their file in place of TOOLS.INI.
TEST_F(TransactionLinuxAsRoot, FilesSwappedByAnotherUserAreNotPutInPlace) {
  if (std::string why; !CanRunStrace(&why)) GTEST_SKIP() << why;
  for (const std::string& name :
       {toolsini::LockFileName("TOOLS.INI"), toolsini::NewFileName("TOOLS.INI")}) {
    SCOPED_TRACE(name);
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", 0777), 0);
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    WriteBytes("evil", "[EVIL]\r\n");
    const pid_t attacker = fork();
    if (attacker == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      _exit(rename("evil", name.c_str()) == 0 ? 0 : 1);
    }
    const Outcome outcome =
        RunQvreg({}, false, UnderStrace("fsync", "fsync:delay_exit=1000000:when=1"));
    ASSERT_TRUE(ExitedWithSuccess(attacker));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.out.find("was replaced by another program"), std::string::npos)
        << outcome.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
    EXPECT_EQ(ReadBytes(name), "[EVIL]\r\n");
  }
}

TEST_F(TransactionLinuxAsRoot, LinkOnTheWayToTheTargetIsHeldToTheSameRule) {
  ASSERT_EQ(mkdir("private", 0700), 0);
  WriteBytes("private/TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(mkdir("shared", 0755), 0);
  ASSERT_EQ(chmod("shared", 01777), 0);
  ASSERT_EQ(symlink("sub/TOOLS.INI", "shared/TOOLS.INI"), 0);  // the runner's own
  ASSERT_EQ(symlink("../private", "shared/sub"), 0);
  ASSERT_EQ(lchown("shared/sub", kNobody, kNobody), 0);  // planted by another user
  ASSERT_EQ(chdir("shared"), 0);
  const Outcome outcome = RunQvreg();
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.out.find("is not followed"), std::string::npos) << outcome.out;
  EXPECT_EQ(ReadBytes("private/TOOLS.INI"), kThreeWritesBefore);
  EXPECT_EQ(ListFolder("private"), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinux, FoldersDefaultAclDoesNotWidenAccessToTheFile) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chmod("TOOLS.INI", 0640), 0);
  if (std::system("setfacl -d -m u:65534:rwx . 2>/dev/null") != 0) {
    GTEST_SKIP() << "setfacl (package acl) is missing or ACLs are not supported here";
  }
  const Outcome outcome = RunQvreg();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  char value[256];
  EXPECT_LT(getxattr("TOOLS.INI", "system.posix_acl_access", value, sizeof value), 0)
      << "the file got an ACL it did not have";
  EXPECT_EQ(StatOf("TOOLS.INI").st_mode & 07777, 0640u);
}

TEST_F(TransactionLinux, RegisteredFileHeldOpenForWritingNeedsNoWrite) {
  WriteBytes("TOOLS.INI", kThreeWritesAfter);
  const int held = open("TOOLS.INI", O_WRONLY | O_APPEND);
  toolsini::EdgeLimits limits;
  limits.writer_wait = std::chrono::milliseconds(200);
  std::string error;
  EXPECT_TRUE(RunPass(&error, limits)) << error;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  EXPECT_FALSE(RunPass(&error, limits));
  EXPECT_NE(error.find("is held open for writing by another program"), std::string::npos) << error;
  close(held);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST_F(TransactionLinuxAsRoot, MissingFileInAFolderThatCannotBeListedIsNotCreated) {
  ASSERT_EQ(chown(".", kNobody, kNobody), 0);
  ASSERT_EQ(chmod(".", 0300), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  ASSERT_EQ(chmod(".", 0755), 0);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.out.find("may not be listed"), std::string::npos) << outcome.out;
  EXPECT_TRUE(ListFolder(".").empty());
}

// A runner who does not own the file can take no lease on it: a file changed a moment ago is
// given time to settle instead.
TEST_F(TransactionLinuxAsRoot, SaveInProgressWithoutALeaseIsWaitedFor) {
  const std::string saved = kThreeWritesBefore + "[UV3]\r\nUSER=kept\r\n";
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chmod("TOOLS.INI", 0666), 0);
  Gate truncated;
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open("TOOLS.INI", O_WRONLY | O_TRUNC);
    truncated.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    _exit(fd >= 0 && write(fd, saved.data(), saved.size()) == static_cast<ssize_t>(saved.size()) &&
                  close(fd) == 0
              ? 0
              : 1);
  }
  ASSERT_TRUE(truncated.Wait());
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/true);
  ASSERT_TRUE(ExitedWithSuccess(writer));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter + "[UV3]\r\nUSER=kept\r\n");
}

}  // namespace
