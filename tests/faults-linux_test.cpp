// What a user's TOOLS.INI goes through when runs are killed, the disk is full, the file is not
// what it seems, or many runs meet: it is never torn, emptied, doubled or lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/scenarios.h"
#include "tests/support.h"

namespace {

using support::ExitedWithSuccess;
using support::Gate;
using support::kIdeFileAfter;
using support::kIdeFileBefore;
using support::ListFolder;
using support::Outcome;
using support::ReadBytes;
using support::RunQvreg;
using support::ScratchFolder;
using support::WriteBytes;
using Clock = std::chrono::steady_clock;

// A large file that the pass changes in `kOldDrivers` + 2 writes. State `step` is the file after
// that many of them: the database entry, the driver entry, then one blanked old entry each. A
// killed run leaves the first state or the last, never one between.
constexpr int kOldDrivers = 4;

std::string PassState(int step) {
  std::string f = "[PACK]\r\n";
  for (int i = 0; f.size() < (2u << 20); ++i) {
    f += "ITEM" + std::to_string(i) + "=PACK\\Vendor\\Device\\Files(\"A device support file\")\r\n";
  }
  f += "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n";
  if (step >= 1) f += "CDB1=" DB_NEW "\r\n";
  f += "[C51]\r\nTDRV0=BIN\\MON51.DLL\r\nTDRV1=" +
       std::string(step >= 2 ? DRV_NEW : "BIN\\QV-OLD.dll") + "\r\n";
  for (int i = 0; i < kOldDrivers; ++i) {
    const std::string value = step >= 3 + i ? "" : "BIN\\QV-OLD" + std::to_string(i) + ".dll";
    f += "TDRV" + std::to_string(i + 2) + "=" + value + "\r\n";
  }
  return f;
}

TEST(FaultsLinuxSlow, KilledRunsLeaveTheFileBeforeOrAfterThePassAndNothingBehind) {
  std::vector<std::string> states;
  for (int step = 0; step <= kOldDrivers + 2; ++step) states.push_back(PassState(step));
  const std::set<std::string> known = {states.front(), states.back()};

  ScratchFolder root;
  // One complete run shows the states are right and how long a pass takes.
  WriteBytes("TOOLS.INI", states.front());
  const auto start = Clock::now();
  ASSERT_EQ(RunQvreg().exit_code, 0);
  const auto pass = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(ReadBytes("TOOLS.INI"), states.back());

  constexpr int kKills = 1000;
  const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  struct Tally {
    int kills = 0, torn = 0, leftovers = 0, missing = 0;
  };
  std::vector<Tally> tallies(static_cast<size_t>(workers));
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const std::string folder = root.path() + "/w" + std::to_string(w);
      mkdir(folder.c_str(), 0755);
      const std::string file = folder + "/TOOLS.INI";
      std::mt19937 random(static_cast<unsigned>(w) * 7919u + 1u);
      std::uniform_int_distribution<long> delay(0, pass.count() * 5 / 4);
      Tally& tally = tallies[static_cast<size_t>(w)];
      while (tally.kills < kKills / workers + 1 && Clock::now() < deadline) {
        WriteBytes(file, states.front());
        const pid_t pid = support::StartQvreg(folder);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ++tally.kills;
        struct stat st;
        if (stat(file.c_str(), &st) != 0) {
          ++tally.missing;
        } else if (known.count(ReadBytes(file)) == 0) {
          ++tally.torn;
        }
        tally.leftovers += static_cast<int>(ListFolder(folder).size()) - 1;
      }
      // The next complete run clears what the killed ones left.
      const pid_t pid = support::StartQvreg(folder);
      waitpid(pid, nullptr, 0);
      if (ListFolder(folder) != std::vector<std::string>{"TOOLS.INI"}) tally.leftovers += 1000000;
    });
  }
  for (std::thread& t : threads) t.join();

  Tally sum;
  for (const Tally& t : tallies) {
    sum.kills += t.kills;
    sum.torn += t.torn;
    sum.missing += t.missing;
    sum.leftovers += t.leftovers;
  }
  std::printf("kills %d, torn or half-done files %d, missing files %d, locks seen after kills %d\n",
              sum.kills, sum.torn, sum.missing, sum.leftovers % 1000000);
  EXPECT_GE(sum.kills, kKills);
  EXPECT_EQ(sum.torn, 0);
  EXPECT_EQ(sum.missing, 0);
  EXPECT_LT(sum.leftovers, 1000000) << "a complete run left a temporary file behind";
}

TEST(FaultsLinuxSlow, ConcurrentRunsTakeTurns) {
  constexpr int kRounds = 50;
  constexpr int kRuns = 32;
  ScratchFolder folder;
  int faults = 0;
  for (int round = 0; round < kRounds; ++round) {
    WriteBytes("TOOLS.INI", kIdeFileBefore);
    // All start together, once the last has been forked.
    Gate start;
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        start.Wait();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(QVREG_BINARY, QVREG_BINARY, static_cast<char*>(nullptr));
        _exit(127);
      }
      pids.push_back(pid);
    }
    start.Open();
    bool all_done = true;
    for (pid_t pid : pids) all_done = ExitedWithSuccess(pid) && all_done;
    const bool fault = !all_done || ReadBytes("TOOLS.INI") != kIdeFileAfter ||
                       ListFolder(".") != std::vector<std::string>{"TOOLS.INI"};
    faults += fault ? 1 : 0;
  }
  std::printf("rounds %d of %d runs, faults %d\n", kRounds, kRuns, faults);
  EXPECT_EQ(faults, 0);
}

// A tmpfs of its own, for what only a file system can do: fill up, or refuse writes.
class OwnFileSystem {
 public:
  explicit OwnFileSystem(const std::string& options) {
    mkdir("fs", 0755);
    if (mount("tmpfs", "fs", "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    }
  }
  ~OwnFileSystem() {
    if (why_.empty()) umount2("fs", MNT_DETACH);
  }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::string why_;
};

void ExpectRefusedAndUnchanged(const Outcome& outcome, const std::string& reason,
                               const std::string& before) {
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out.rfind("error: writing TOOLS.INI failed: ", 0), 0u) << outcome.out;
  EXPECT_NE(outcome.out.find(reason), std::string::npos) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST(FaultsLinuxAsRoot, FullDiskFailsAndKeepsTheFile) {
  ScratchFolder folder;
  OwnFileSystem fs("size=256k");
  if (!fs.ok()) GTEST_SKIP() << fs.why();
  const std::string before = kIdeFileBefore + "; " + std::string(100 * 1024, 'x') + "\r\n";
  WriteBytes("fs/TOOLS.INI", before);
  WriteBytes("fs/filler", std::string(120 * 1024, 'f'));  // leaves less room than a second copy
  ASSERT_EQ(chdir("fs"), 0);
  const Outcome outcome = RunQvreg();
  ASSERT_EQ(unlink("filler"), 0);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.out.find("No space left on device"), std::string::npos) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  ASSERT_EQ(chdir(".."), 0);
}

TEST(FaultsLinuxAsRoot, ReadOnlyMountFailsAndKeepsTheFile) {
  ScratchFolder folder;
  OwnFileSystem fs("size=1m");
  if (!fs.ok()) GTEST_SKIP() << fs.why();
  WriteBytes("fs/TOOLS.INI", kIdeFileBefore);
  ASSERT_EQ(mount("tmpfs", "fs", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  ASSERT_EQ(chdir("fs"), 0);
  ExpectRefusedAndUnchanged(RunQvreg(), "Read-only file system", kIdeFileBefore);
  ASSERT_EQ(chdir(".."), 0);

  // A file that is registered already needs no write, so the mount is no obstacle.
  ASSERT_EQ(mount("tmpfs", "fs", "tmpfs", MS_REMOUNT, "size=1m"), 0);
  WriteBytes("fs/TOOLS.INI", kIdeFileAfter);
  ASSERT_EQ(mount("tmpfs", "fs", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  ASSERT_EQ(chdir("fs"), 0);
  const Outcome registered = RunQvreg();
  EXPECT_EQ(registered.exit_code, 0) << registered.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kIdeFileAfter);
  ASSERT_EQ(chdir(".."), 0);
}

TEST(FaultsLinuxAsRoot, ImmutableFileFailsAndKeepsTheFile) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kIdeFileBefore);
  const int fd = open("TOOLS.INI", O_RDONLY);
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
    close(fd);
    GTEST_SKIP() << "cannot make a file immutable here (" << std::strerror(errno) << ")";
  }
  const Outcome outcome = RunQvreg();
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  ExpectRefusedAndUnchanged(outcome, "Operation not permitted", kIdeFileBefore);
}

// Sets or clears an inode flag (chattr) of `path`; 0, or the errno of the failed call.
int SetInodeFlag(const char* path, int flag, bool on) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK);
  int flags = 0;
  int saved_errno = fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ? errno : 0;
  flags = on ? flags | flag : flags & ~flag;
  if (saved_errno == 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) saved_errno = errno;
  if (fd >= 0) close(fd);
  return saved_errno;
}

// In an append-only folder (chattr +a) files may be made but not renamed or removed: a run that
// made its lock file there could never remove it, nor its new file, and every later run would
// fail on them. A run refuses a change there before it makes anything, and one that has nothing
// to change succeeds.
TEST(FaultsLinuxAsRoot, AppendOnlyFolderIsRefusedAndNothingIsLeft) {
  ScratchFolder folder;
  struct Case {
    const char* name;
    std::string before;
    int exit_code;
  };
  const Case cases[] = {{"to_register", kIdeFileBefore, 1}, {"registered", kIdeFileAfter, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("TOOLS.INI", c.before);
    if (const int saved_errno = SetInodeFlag(".", FS_APPEND_FL, true)) {
      GTEST_SKIP() << "cannot make a folder append-only here (" << std::strerror(saved_errno)
                   << ")";
    }
    std::vector<Outcome> runs;
    for (int run = 0; run < 3; ++run) runs.push_back(RunQvreg());
    const std::vector<std::string> left = ListFolder(".");
    ASSERT_EQ(SetInodeFlag(".", FS_APPEND_FL, false), 0);
    for (const Outcome& outcome : runs) {
      EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.out;
      if (c.exit_code != 0) {
        EXPECT_NE(outcome.out.find("is append-only"), std::string::npos) << outcome.out;
      }
    }
    EXPECT_EQ(left, std::vector<std::string>{"TOOLS.INI"});
    EXPECT_EQ(ReadBytes("TOOLS.INI"), c.before);
  }
}

TEST(FaultsLinux, UnreadableFileFailsAndKeepsTheFile) {
  std::string why;
  if (!support::CanDropPrivileges(&why)) GTEST_SKIP() << why;
  ScratchFolder folder;
  ASSERT_EQ(chmod(".", 0777), 0);
  WriteBytes("TOOLS.INI", kIdeFileBefore);
  ASSERT_EQ(chmod("TOOLS.INI", 0200), 0);
  const Outcome outcome = RunQvreg({}, /*unprivileged=*/geteuid() == 0);
  ASSERT_EQ(chmod("TOOLS.INI", 0644), 0);
  ExpectRefusedAndUnchanged(outcome, "Permission denied", kIdeFileBefore);
}

TEST(FaultsLinux, FifoNeverBlocks) {
  ScratchFolder folder;
  ASSERT_EQ(mkfifo("TOOLS.INI", 0644), 0);
  const auto start = Clock::now();
  const pid_t pid = support::StartQvreg();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto took = Clock::now() - start;
  if (took >= std::chrono::seconds(10)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  struct stat st;
  ASSERT_EQ(lstat("TOOLS.INI", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Content that no IDE writes still comes through whole: the entries are added after it.
TEST(FaultsLinux, StrangeContentIsKeptWhole) {
  std::mt19937 random(20261220);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  struct Case {
    const char* name;
    std::string before;
  };
  const Case cases[] = {
      {"one_16_mb_line", std::string(16u << 20, 'x')},
      {"random_bytes", noise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", c.before);
    ASSERT_EQ(RunQvreg().exit_code, 0);
    const std::string after = ReadBytes("TOOLS.INI");
    EXPECT_EQ(after.compare(0, c.before.size(), c.before), 0) << "the original bytes changed";
    EXPECT_NE(after.find("CDB0=" DB_NEW), std::string::npos);
    EXPECT_NE(after.find("TDRV0=" DRV_NEW), std::string::npos);
    ASSERT_EQ(RunQvreg().exit_code, 0);
    EXPECT_EQ(ReadBytes("TOOLS.INI"), after) << "a second run changed the file";
  }
}

}  // namespace
