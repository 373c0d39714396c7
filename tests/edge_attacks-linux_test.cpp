// The file edge attacked from outside: a program saving in the moment between two system calls of
// a run, a second run arriving while the first has a file out of place, another user's names
// planted for root to follow, a holder that names itself with control bytes. Each case holds the
// run at the exact call (strace) while the other party acts, then checks that no save is lost,
// no file but the run's own is moved or removed, and no refusal is reported as success.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "registration/registration.h"
#include "tests/process.h"
#include "tests/scenarios.h"
#include "tests/support.h"
#include "toolsini/file_io.h"
#include "toolsini/in_place_journal.h"
#include "toolsini/linux/system_error-linux.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/tools_ini.h"

namespace {

using support::kNobody;
using support::kThreeWritesAfter;
using support::kThreeWritesBefore;
using support::ListFolder;
using support::Outcome;
using support::ReadBytes;
using support::RunQvreg;
using support::ScratchFolder;
using support::WriteBytes;
using namespace std::chrono_literals;

// What the IDE saves meanwhile, and what the pass makes of it.
const std::string kIdeLines = "[UV3]\r\nUSER=" + std::string(300, 'u') + "\r\n";
const std::string kSaved = kThreeWritesBefore + kIdeLines;
const std::string kSavedAfter = kThreeWritesAfter + kIdeLines;
const std::string kCreatedAfter =
    kIdeLines + "[UV2]\r\nCDB0=" DB_NEW "\r\n[C51]\r\nTDRV0=" DRV_NEW "\r\n";

// The run under strace with each of `injections` ("renameat2:delay_enter=600000:when=1"), on the
// calls they name that reach `path` where one is given. LeakSanitizer cannot work under ptrace.
std::vector<std::string> Held(const std::vector<std::string>& injections,
                              const std::string& path = "") {
  std::vector<std::string> argv = {
      "env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null"};
  std::string calls;
  for (const std::string& injection : injections) {
    calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
  }
  argv.insert(argv.end(), {"-e", "trace=" + calls});
  for (const std::string& injection : injections)
    argv.insert(argv.end(), {"-e", "inject=" + injection});
  if (!path.empty()) argv.insert(argv.end(), {"-P", path});
  argv.push_back("--");
  return argv;
}

std::future<Outcome> StartRun(std::vector<std::string> wrapper, bool unprivileged = false) {
  return std::async(std::launch::async,
                    [wrapper, unprivileged] { return RunQvreg({}, unprivileged, wrapper); });
}

bool Await(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string ReadSmall(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

// Whether a run of qvreg in the current folder is held in system call `number` (at its entry or
// its exit, as strace holds it); runs of other tests have other folders.
bool RunHeldIn(long number) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool held = false;
  while (const struct dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (ReadSmall(dir + "/comm") != "qvreg\n") continue;
    char cwd[4096];
    const ssize_t length = readlink((dir + "/cwd").c_str(), cwd, sizeof cwd);
    if (length <= 0 || std::string(cwd, static_cast<size_t>(length)) != here) continue;
    const std::string call = ReadSmall(dir + "/syscall");
    if (call.rfind(std::to_string(number) + " ", 0) == 0) held = true;
  }
  closedir(proc);
  return held;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The file a run writes its new content into before it takes the file's place.
ino_t NewFileOfTheRun() {
  for (const std::string& name : ListFolder(".")) {
    struct stat st {};
    if (name.rfind(".qvreg-", 0) == 0 && lstat(name.c_str(), &st) == 0 && st.st_size > 0) {
      return st.st_ino;
    }
  }
  return 0;
}

void SaveByRename(const std::string& bytes, mode_t mode = 0644) {
  WriteBytes("saved.tmp", bytes);
  ASSERT_EQ(chmod("saved.tmp", mode), 0);
  ASSERT_EQ(rename("saved.tmp", "TOOLS.INI"), 0);
}

bool RunPass(std::string* error, const toolsini::EdgeLimits& limits = toolsini::EdgeLimits()) {
  return toolsini::UpdateToolsIni(registration::RegisterWithToolchain, error, limits);
}

bool HasControlBytes(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

class EdgeAttacksLinux : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

// An IDE that saves by rename in the moment after the exchange: its file is what TOOLS.INI now
// is, so it is read and the pass runs on it; nothing is exchanged back over it.
TEST_F(EdgeAttacksLinux, SaveByRenameJustAfterTheExchangeIsReadAndKept) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  auto run = StartRun(Held({"renameat2:delay_exit=600000:when=1"}));
  ASSERT_TRUE(Await([] { return RunHeldIn(SYS_renameat2); }));
  SaveByRename(kSaved);
  const Outcome outcome = run.get();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kSavedAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// A save by rename just before the exchange is taken out by it and must go back. While it is out
// of place, a second run arrives: what it finds under the run's names is no dead run's lock.
TEST_F(EdgeAttacksLinux, FileOutOfPlaceDuringAnUndoIsNoDeadLockToASecondRun) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chmod("TOOLS.INI", 0640), 0);
  auto first = StartRun(Held({"renameat2:delay_enter=700000:when=1+"}));
  ASSERT_TRUE(Await([] { return RunHeldIn(SYS_renameat2); }));
  const ino_t ours = NewFileOfTheRun();
  ASSERT_NE(ours, 0u);
  SaveByRename(kSaved, 0640);
  // Exchanged, and held before it puts the save back.
  ASSERT_TRUE(Await([ours] { return InodeOf("TOOLS.INI") == ours && RunHeldIn(SYS_renameat2); }));
  const Outcome second = RunQvreg();
  const Outcome outcome = first.get();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kSavedAfter);
  EXPECT_EQ(StatOf("TOOLS.INI").st_mode & 07777, 0640u);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// Two saves by rename: one just before the exchange, which the run must put back, and a newer one
// while it puts it back. The exchange back then takes out the newer save instead of the run's
// file: it goes back in place, and the older save it superseded is no longer wanted.
TEST_F(EdgeAttacksLinux, ASaveDuringTheExchangeBackIsKept) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  const std::string newer_lines = "[UV3]\r\nUSER=" + std::string(200, 'n') + "\r\n";
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  auto run = StartRun(Held({"renameat2:delay_enter=700000:when=1+"}));
  ASSERT_TRUE(Await([] { return RunHeldIn(SYS_renameat2); }));
  const ino_t ours = NewFileOfTheRun();
  ASSERT_NE(ours, 0u);
  SaveByRename(kSaved);
  ASSERT_TRUE(Await([ours] { return InodeOf("TOOLS.INI") == ours && RunHeldIn(SYS_renameat2); }));
  SaveByRename(kThreeWritesBefore + newer_lines);
  const Outcome outcome = run.get();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter + newer_lines);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// The old file changes just before the exchange (the IDE saves in place into it), so the run
// exchanges back; in between, the IDE saves in place again, into the file that then stood under
// the name: the run's own new file. That save is the newest: it is kept, and the pass runs on it,
// never written over as the next commit's new file, nor removed as an untouched one; also where
// the IDE opened the file there but writes it only after the exchange back.
TEST_F(EdgeAttacksLinux, AnInPlaceSaveIntoTheRunsFileBeforeTheExchangeBackIsKept) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  const std::string newer = kThreeWritesBefore + "[UV3]\r\nUSER=" + std::string(200, 'n') + "\r\n";
  const std::string newer_after =
      kThreeWritesAfter + "[UV3]\r\nUSER=" + std::string(200, 'n') + "\r\n";
  const auto save = [](int fd, const std::string& bytes) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  for (const bool written_after_the_exchange_back : {false, true}) {
    SCOPED_TRACE(written_after_the_exchange_back ? "written after the exchange back"
                                                 : "written before the exchange back");
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    auto run = StartRun(Held({"renameat2:delay_enter=700000:when=1+"}));
    ASSERT_TRUE(Await([] { return RunHeldIn(SYS_renameat2); }));
    const ino_t ours = NewFileOfTheRun();
    ASSERT_NE(ours, 0u);
    save(open("TOOLS.INI", O_WRONLY | O_NONBLOCK), kSaved);
    // Exchanged, found changed, and held before the exchange back.
    ASSERT_TRUE(Await([ours] { return InodeOf("TOOLS.INI") == ours && RunHeldIn(SYS_renameat2); }));
    const int into_ours = open("TOOLS.INI", O_WRONLY | O_NONBLOCK);
    if (written_after_the_exchange_back) {
      ASSERT_TRUE(Await([ours] { return InodeOf("TOOLS.INI") != ours; }));
    }
    save(into_ours, newer);
    const Outcome outcome = run.get();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), newer_after);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

// Where the file system has no exchange (some FUSE and network file systems, as the EINVAL here
// says), the new file replaces the old by a plain rename, which cannot be undone. The IDE saving
// in place into the old file in the moment before still has its save read, not lost with it.
TEST_F(EdgeAttacksLinux, AnInPlaceSaveIsKeptWithoutAnExchange) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  auto run =
      StartRun(Held({"renameat2:error=EINVAL:when=1+", "renameat:delay_enter=600000:when=1"}));
  ASSERT_TRUE(Await([] { return RunHeldIn(SYS_renameat); }));
  // As Wine's profile writer saves: opened without blocking, cut, written.
  const int fd = open("TOOLS.INI", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  ASSERT_EQ(write(fd, kSaved.data(), kSaved.size()), static_cast<ssize_t>(kSaved.size()));
  close(fd);
  const Outcome outcome = run.get();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kSavedAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// TOOLS.INI is missing and the IDE creates it in its own spelling during the run: that file wins,
// and no second spelling is made beside it.
TEST_F(EdgeAttacksLinux, FileCreatedInOtherSpellingMeanwhileWinsOverTheRunsOwn) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  auto run = StartRun(Held({"renameat2:delay_enter=600000:when=1"}));
  ASSERT_TRUE(Await([] { return RunHeldIn(SYS_renameat2); }));
  WriteBytes("tools.ini", kIdeLines);
  const Outcome outcome = run.get();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"tools.ini"});
  EXPECT_EQ(ReadBytes("tools.ini"), kCreatedAfter);
}

// The file has another name, so it is written in place; a program that only reads it is no
// writer to wait for.
TEST_F(EdgeAttacksLinux, AReaderDoesNotBlockTheInPlaceWrite) {
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(link("TOOLS.INI", "backup.ini"), 0);
  const int reader = open("TOOLS.INI", O_RDONLY);
  ASSERT_GE(reader, 0);
  const Outcome outcome = RunQvreg();
  close(reader);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("backup.ini"), kThreeWritesAfter);
}

// The IDE under Wine opens the file without blocking: a lease of the run's in that moment would
// refuse its save at once. Held at the read and at the exchange, the run must let it save, and
// then run the pass on its save.
TEST_F(EdgeAttacksLinux, ANonBlockingSaveIsNeverRefused) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::vector<std::string> held;
    long call;
  };
  const Case cases[] = {
      {"during_the_read", Held({"read:delay_exit=600000:when=1"}, "TOOLS.INI"), SYS_read},
      {"before_the_exchange", Held({"renameat2:delay_enter=600000:when=1"}), SYS_renameat2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    auto run = StartRun(c.held);
    ASSERT_TRUE(Await([&c] { return RunHeldIn(c.call); }));
    const int fd = open("TOOLS.INI", O_WRONLY | O_TRUNC | O_NONBLOCK);
    const int open_errno = errno;
    const bool saved =
        fd >= 0 && write(fd, kSaved.data(), kSaved.size()) == static_cast<ssize_t>(kSaved.size()) &&
        close(fd) == 0;
    const Outcome outcome = run.get();
    EXPECT_TRUE(saved) << "the save was refused: " << std::strerror(open_errno);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), saved ? kSavedAfter : kThreeWritesAfter);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

// A link target whose lock file's name would be over the longest name a file system takes.
TEST_F(EdgeAttacksLinux, ATargetWithALongNameIsHandled) {
  const std::string target(toolsini::kMaxFileNameBytes - 6, 'L');
  struct Case {
    const char* name;
    std::string before;
  };
  const Case cases[] = {{"registered", kThreeWritesAfter}, {"to_register", kThreeWritesBefore}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteBytes(target, c.before);
    ASSERT_EQ(symlink(target.c_str(), "TOOLS.INI"), 0);
    const Outcome outcome = RunQvreg();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(ReadBytes(target), kThreeWritesAfter);
    EXPECT_EQ(ListFolder("."), (std::vector<std::string>{target, "TOOLS.INI"}));
  }
}

// Names from outside reach a message only as printable text.
TEST(EdgeMessagesLinux, WhatComesFromOutsideIsPrintable) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"plain", "TOOLS.INI", "TOOLS.INI"},
      {"other_scripts", "\xE4\xB8\xAD\xC3\xA9.ini", "\xE4\xB8\xAD\xC3\xA9.ini"},
      {"line_feed_and_escape", "a\n\x1B[2Jb", "a\\x0A\\x1B[2Jb"},
      {"delete", "\x7F", "\\x7F"},
      {"c1_control_in_utf8",
       "\xC2\x9B"
       "1m",
       "\\xC2\\x9B1m"},
      {"lone_c1_byte",
       "\x9B"
       "1m",
       "\\x9B1m"},
      {"overlong", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"cut_at_the_end", "ab\xE4\xB8", "ab\\xE4\\xB8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolsini::Printable(c.text), c.printed) << c.name;
  }
}

TEST_F(EdgeAttacksLinux, AFileNameWithControlBytesIsPrintedEscaped) {
  ASSERT_EQ(symlink("gone\n\x1B[2J", "TOOLS.INI"), 0);
  const Outcome outcome = RunQvreg();
  EXPECT_EQ(outcome.exit_code, 1);
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_FALSE(HasControlBytes(outcome.out.substr(0, outcome.out.size() - 1))) << outcome.out;
  EXPECT_NE(outcome.out.find("gone\\x0A\\x1B[2J"), std::string::npos) << outcome.out;
}

// Whether `text` is UTF-8 throughout: no stray, cut, overlong or surrogate sequence.
bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || at + length > text.size()) return false;
    uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
      if ((byte(at + i) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

// Every failure the Linux build reports names a path. In a folder whose name holds control bytes
// (an escape sequence, a bell) and bytes that are no UTF-8, what a run prints holds neither: the
// folder's name reaches the terminal only escaped, on every way a run can fail.
TEST_F(EdgeAttacksLinux, EveryFailureInAFolderWithControlBytesIsPrintedEscaped) {
  const std::string ide = "ide\x1B]0;owned\x07\x1B[2J\xFF\xC0\xAF";
  const std::string lock = toolsini::LockFileName("TOOLS.INI");
  std::string why;
  const bool can_be_user = support::CanDropPrivileges(&why);
  struct Case {
    const char* name;
    std::function<void(toolsini::EdgeLimits*)> plant;
    bool needs_a_user;  // a failure that the mode bits make, which root would pass
    bool in_process;    // a moment of the pass that a hook of the tests plays
    const char* reason;
    std::vector<std::string> args = {};
  };
  int saves = 0;
  int held_lock = -1;
  const Case cases[] = {
      {"unreadable_file", [](toolsini::EdgeLimits*) { ASSERT_EQ(chmod("TOOLS.INI", 0), 0); }, true,
       false, "cannot be read"},
      {"read_only_file", [](toolsini::EdgeLimits*) { ASSERT_EQ(chmod("TOOLS.INI", 0444), 0); },
       true, false, "may not be written"},
      {"folder_not_writable", [](toolsini::EdgeLimits*) { ASSERT_EQ(chmod(".", 0555), 0); }, true,
       false, "may not be written"},
      {"not_a_regular_file",
       [](toolsini::EdgeLimits*) {
         ASSERT_EQ(unlink("TOOLS.INI"), 0);
         ASSERT_EQ(mkdir("TOOLS.INI", 0755), 0);
       },
       false, false, "is not a regular file"},
      {"dangling_link",
       [](toolsini::EdgeLimits*) {
         ASSERT_EQ(unlink("TOOLS.INI"), 0);
         ASSERT_EQ(symlink("gone.ini", "TOOLS.INI"), 0);
       },
       false, false, "does not exist"},
      {"hard_link_in_a_folder_others_may_write",
       [](toolsini::EdgeLimits*) {
         ASSERT_EQ(chmod(".", 0777), 0);
         ASSERT_EQ(link("TOOLS.INI", "backup.ini"), 0);
       },
       false, false, "has other names"},
      {"several_spellings",
       [](toolsini::EdgeLimits*) {
         ASSERT_EQ(rename("TOOLS.INI", "tools.ini"), 0);
         WriteBytes("Tools.ini", kThreeWritesBefore);
       },
       false, false, "several spellings"},
      {"append_only_folder",
       [](toolsini::EdgeLimits*) {
         // Where the file system or the runner cannot set the flag, the case shows nothing.
         int flags = 0;
         const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         if (ioctl(here, FS_IOC_GETFLAGS, &flags) == 0) {
           flags |= FS_APPEND_FL;
           ioctl(here, FS_IOC_SETFLAGS, &flags);
         }
         close(here);
       },
       false, false, "is append-only"},
      {"missing_folder_given",
       [](toolsini::EdgeLimits*) {},
       false,
       false,
       "cannot enter the folder",
       {"-C", "gone"}},
      {"folder_given_without_the_file",
       [](toolsini::EdgeLimits*) { ASSERT_EQ(unlink("TOOLS.INI"), 0); },
       false,
       false,
       "no TOOLS.INI in",
       {"-C", "."}},
      {"something_in_the_locks_way",
       [&lock](toolsini::EdgeLimits*) { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }, false, false,
       "is in the way"},
      {"lock_held",
       [&lock, &held_lock](toolsini::EdgeLimits* limits) {
         // An open file description of this process is as much another holder as a process.
         const int fd = held_lock = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         struct flock record {};
         record.l_type = F_WRLCK;
         record.l_whence = SEEK_SET;
         record.l_start = static_cast<off_t>(toolsini::kLockRecordOffset);
         record.l_len = static_cast<off_t>(toolsini::kLockRecordLength);
         ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &record), 0);
         limits->lock_wait = 100ms;
       },
       false, true, "is held by"},
      {"keeps_changing",
       [&saves](toolsini::EdgeLimits* limits) {
         limits->before_commit = [&saves] {
           SaveByRename(kThreeWritesBefore + "[S]\r\nN=" + std::to_string(++saves) + "\r\n");
         };
       },
       false, true, "keeps changing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_a_user && !can_be_user) continue;
    ScratchFolder folder;
    ASSERT_EQ(mkdir(ide.c_str(), 0755), 0);
    ASSERT_EQ(chdir(ide.c_str()), 0);
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    toolsini::EdgeLimits limits;
    c.plant(&limits);
    if (c.needs_a_user && geteuid() == 0) {
      ASSERT_EQ(chown(".", kNobody, kNobody), 0);
      ASSERT_EQ(chown("TOOLS.INI", kNobody, kNobody), 0);
    }
    std::string printed;
    if (c.in_process) {
      std::string error;
      EXPECT_FALSE(RunPass(&error, limits));
      printed = error;
    } else {
      const Outcome outcome = RunQvreg(c.args, c.needs_a_user);
      EXPECT_EQ(outcome.exit_code, 1) << outcome.out;
      printed = outcome.out;
    }
    if (held_lock >= 0) close(held_lock);
    held_lock = -1;
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    const int left = open(ide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool append_only = ioctl(left, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    if (append_only) {
      flags &= ~FS_APPEND_FL;
      ioctl(left, FS_IOC_SETFLAGS, &flags);
    }
    close(left);
    ASSERT_EQ(chmod(ide.c_str(), 0755), 0);
    if (std::string(c.name) == "append_only_folder" && !append_only) continue;  // none here
    EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
    EXPECT_NE(printed.find(toolsini::Printable(ide)), std::string::npos) << printed;
    if (!printed.empty() && printed.back() == '\n') printed.pop_back();
    EXPECT_FALSE(HasControlBytes(printed)) << printed;
    EXPECT_TRUE(IsUtf8(printed)) << printed;
  }
}

// Runs as root, with other users' files and folders and file systems of its own.
class EdgeAttacksLinuxAsRoot : public EdgeAttacksLinux {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play other users and mount";
  }
};

// A same-size save in the same tick of the file system's clock leaves size and time stamps as
// they were: only the bytes tell. A ramfs stamps in ticks of the kernel's clock.
TEST_F(EdgeAttacksLinuxAsRoot, ASameSizeSaveInTheSameTickIsSeen) {
  ASSERT_EQ(mkdir("fs", 0755), 0);
  if (mount("ramfs", "fs", "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount a ramfs";
  ASSERT_EQ(chdir("fs"), 0);
  std::string saved = kThreeWritesBefore;
  saved.replace(saved.find("MON51"), 5, "MON52");
  std::string saved_after = kThreeWritesAfter;
  saved_after.replace(saved_after.find("MON51"), 5, "MON52");
  int same_tick = 0;
  for (int round = 0; round < 200 && same_tick < 5; ++round) {
    // Starts just after a tick, so that the pass fits in the same one.
    WriteBytes("tick", "a");
    const auto tick = StatOf("tick").st_ctim.tv_nsec;
    ASSERT_TRUE(Await([&] {
      WriteBytes("tick", "a");
      return StatOf("tick").st_ctim.tv_nsec != tick;
    }));
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    const struct stat read = StatOf("TOOLS.INI");
    bool in_same_tick = false;
    bool once = false;
    toolsini::EdgeLimits limits;
    limits.before_commit = [&] {
      if (once) return;
      once = true;
      WriteBytes("TOOLS.INI", saved);
      const struct stat now = StatOf("TOOLS.INI");
      in_same_tick = now.st_mtim.tv_nsec == read.st_mtim.tv_nsec &&
                     now.st_ctim.tv_nsec == read.st_ctim.tv_nsec &&
                     now.st_ctim.tv_sec == read.st_ctim.tv_sec;
    };
    std::string error;
    ASSERT_TRUE(RunPass(&error, limits)) << error;
    if (!in_same_tick) continue;
    ++same_tick;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), saved_after) << "round " << round;
  }
  ASSERT_EQ(chdir(".."), 0);
  umount2("fs", MNT_DETACH);
  if (same_tick == 0) GTEST_SKIP() << "no save fell into the tick of the read";
}

// Another user's file that the runner may write but not lease: the IDE saves in place while the
// run writes. Its save is seen after the write and the pass runs again on it. The run is held
// after its last write into the file: the part past the old end goes first, the rest second.
TEST_F(EdgeAttacksLinuxAsRoot, InPlaceSaveDuringTheWriteWithoutALeaseIsKept) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(".", 0777), 0);
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(chmod("TOOLS.INI", 0666), 0);
  auto run = StartRun(Held({"pwritev:delay_exit=600000:when=2"}, "TOOLS.INI"),
                      /*unprivileged=*/true);
  // Held in a write is not yet held after the last one (the record's and the part past the old
  // end go first): the file holds the new bytes whole only then.
  ASSERT_TRUE(Await(
      [] { return RunHeldIn(SYS_pwritev) && ReadBytes("TOOLS.INI") == kThreeWritesAfter; }));
  WriteBytes("TOOLS.INI", kSaved);
  const Outcome outcome = run.get();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kSavedAfter);
  EXPECT_EQ(StatOf("TOOLS.INI").st_uid, 0u);
}

// A run killed in the middle of a rewrite in place (another user's file that the runner may write,
// which a new file could not stand in for) leaves its record beside the file; the next run puts
// the old bytes back from it before it reads the file, and the pass runs on them. A record cut
// short itself tells of a file not yet touched, and a save another program made since is no
// state a rewrite leaves: both are left as they are.
TEST_F(EdgeAttacksLinuxAsRoot, ARewriteInPlaceThatAKillCutShortIsPutBackByTheNextRun) {
  if (std::string why; !support::CanRunStrace(&why)) GTEST_SKIP() << why;
  // A file the pass only shortens, by blanking a stale entry: the length is set after the bytes.
  std::string long_link = kThreeWritesAfter;
  long_link.replace(long_link.find("TDRV2="), 6, "TDRV2=BIN\\QV-LINK-WITH-A-LONG-NAME.dll");
  struct Case {
    const char* name;
    std::vector<std::string> killed_at;
    const std::string* before;
    bool torn;                 // the kill leaves the file neither as it was nor as the pass left it
    const std::string* saved;  // another program's save after the kill, if any
    const std::string* after;  // what the next run leaves
  };
  const Case cases[] = {
      // The part past the old end is written, the old bytes not yet.
      {"after_the_part_past_the_old_end", Held({"pwritev:signal=SIGKILL:when=2"}, "TOOLS.INI"),
       &kThreeWritesBefore, true, nullptr, &kThreeWritesAfter},
      // Every byte written, the old end not yet cut off.
      {"before_the_length_is_set", Held({"ftruncate:signal=SIGKILL:when=1"}, "TOOLS.INI"),
       &long_link, true, nullptr, &kThreeWritesAfter},
      // The run's first write is its record's.
      {"while_the_record_is_written", Held({"pwritev:signal=SIGKILL:when=1"}), &kThreeWritesBefore,
       false, nullptr, &kThreeWritesAfter},
      {"then_saved_by_another_program", Held({"pwritev:signal=SIGKILL:when=2"}, "TOOLS.INI"),
       &kThreeWritesBefore, true, &kSaved, &kSavedAfter},
  };
  const std::string record = toolsini::CompanionName("TOOLS.INI", toolsini::Companion::kUndo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", 0777), 0);
    WriteBytes("TOOLS.INI", *c.before);
    ASSERT_EQ(chmod("TOOLS.INI", 0666), 0);
    const Outcome killed = RunQvreg({}, /*unprivileged=*/true, c.killed_at);
    EXPECT_NE(killed.exit_code, 0) << "the run was not killed: " << killed.out;
    const std::vector<std::string> left = ListFolder(".");
    EXPECT_NE(std::find(left.begin(), left.end(), record), left.end()) << "no record was left";
    const std::string cut = ReadBytes("TOOLS.INI");
    EXPECT_EQ(c.torn, cut != *c.before && cut != kThreeWritesAfter) << cut;
    if (c.saved != nullptr) WriteBytes("TOOLS.INI", *c.saved);
    const Outcome next = RunQvreg({}, /*unprivileged=*/true);
    EXPECT_EQ(next.exit_code, 0) << next.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), *c.after);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
    EXPECT_EQ(StatOf("TOOLS.INI").st_uid, 0u);
  }
}

// In a folder others may write, a record of a rewrite in place that another user put there is no
// record of a run of the runner's: root's run would otherwise write whatever old bytes it names
// into the file. Only the runner's own is taken; the other stays, and the pass runs on the file.
TEST_F(EdgeAttacksLinuxAsRoot, ARecordAnotherUserPutThereIsNotTaken) {
  // The file as a rewrite from the old bytes to the new ones leaves it when cut short.
  const std::string old_bytes = "[EVIL]\r\nA=1\r\n";
  const std::string cut = old_bytes + kThreeWritesBefore.substr(0, 40);
  const std::string new_bytes = old_bytes + kThreeWritesBefore;
  ASSERT_EQ(mkdir("plain", 0755), 0);
  ASSERT_EQ(chdir("plain"), 0);
  WriteBytes("TOOLS.INI", cut);
  ASSERT_EQ(RunQvreg().exit_code, 0);
  const std::string cut_after = ReadBytes("TOOLS.INI");  // the pass on the file, no record
  WriteBytes("TOOLS.INI", old_bytes);
  ASSERT_EQ(RunQvreg().exit_code, 0);
  const std::string put_back_after = ReadBytes("TOOLS.INI");  // the pass on the old bytes
  ASSERT_EQ(chdir(".."), 0);
  ASSERT_NE(cut_after, put_back_after);
  const std::string record = toolsini::CompanionName("TOOLS.INI", toolsini::Companion::kUndo);
  for (const bool another_users : {false, true}) {
    SCOPED_TRACE(another_users ? "another user's record" : "the runner's own record");
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", 01777), 0);
    WriteBytes("TOOLS.INI", cut);
    WriteBytes(record, toolsini::InPlaceRecord(old_bytes, new_bytes));
    if (another_users) {
      ASSERT_EQ(chown(record.c_str(), kNobody, kNobody), 0);
    }
    const Outcome outcome = RunQvreg();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), another_users ? cut_after : put_back_after);
    const std::vector<std::string> left = another_users
                                              ? std::vector<std::string>{record, "TOOLS.INI"}
                                              : std::vector<std::string>{"TOOLS.INI"};
    EXPECT_EQ(ListFolder("."), left);
  }
}

// Root at work in a folder another user owns or may write. A link or another name there may
// have been planted to aim root at a file of root's; where the sysctls would let a user make it,
// the tool holds it to the strictest rule itself.
TEST_F(EdgeAttacksLinuxAsRoot, PlantedLinksDoNotReachRootsFiles) {
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("private", 0700), 0);
  const std::string secret = folder_.path() + "/private/secret";
  const std::string roots_own = "root's own\n";
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    std::function<void()> plant;  // in the folder, as the user would
    int exit_code;
    const char* reason;
  };
  const Case cases[] = {
      {"folder_owners_symlink_to_roots_file", 0755, kNobody,
       [&] {
         ASSERT_EQ(symlink(secret.c_str(), "TOOLS.INI"), 0);
         ASSERT_EQ(lchown("TOOLS.INI", kNobody, kNobody), 0);
       },
       1, "is not followed"},
      {"hard_link_to_roots_file_in_a_sticky_folder", 01777, 0,
       [&] { ASSERT_EQ(link(secret.c_str(), "TOOLS.INI"), 0); }, 1, "hard link"},
      {"hard_link_to_roots_symlink_in_a_sticky_folder", 01777, 0,
       [&] {
         const std::string alias = folder_.path() + "/private/alias";
         ASSERT_EQ(symlink(secret.c_str(), alias.c_str()), 0);
         ASSERT_EQ(linkat(AT_FDCWD, alias.c_str(), AT_FDCWD, "TOOLS.INI", 0), 0);
       },
       1, "is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(secret, roots_own);
    unlink((folder_.path() + "/private/alias").c_str());
    const std::string ide = folder_.path() + "/" + c.name;
    ASSERT_EQ(mkdir(ide.c_str(), c.folder_mode), 0);
    ASSERT_EQ(chmod(ide.c_str(), c.folder_mode), 0);
    ASSERT_EQ(chown(ide.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(chdir(ide.c_str()), 0);
    c.plant();
    const Outcome outcome = RunQvreg();
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.out;
    EXPECT_NE(outcome.out.find(c.reason), std::string::npos) << outcome.out;
    EXPECT_EQ(ReadBytes(secret), roots_own);
    EXPECT_EQ(ListFolder(ide), std::vector<std::string>{"TOOLS.INI"});
  }
}

// What the folder's owner may point root at, and link, is their own: that still works.
TEST_F(EdgeAttacksLinuxAsRoot, TheFolderOwnersOwnLinksAreFollowed) {
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("prefix", 0755), 0);
  ASSERT_EQ(mkdir("prefix/ide", 0755), 0);
  WriteBytes("prefix/ide/TOOLS.INI", kThreeWritesBefore);
  ASSERT_EQ(link("prefix/ide/TOOLS.INI", "prefix/ide/backup.ini"), 0);
  ASSERT_EQ(symlink("ide/TOOLS.INI", "prefix/TOOLS.INI"), 0);
  for (const char* path : {"prefix", "prefix/ide", "prefix/ide/TOOLS.INI", "prefix/TOOLS.INI"}) {
    ASSERT_EQ(lchown(path, kNobody, kNobody), 0) << path;
  }
  ASSERT_EQ(chdir("prefix"), 0);
  const Outcome outcome = RunQvreg();
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(ReadBytes("prefix/ide/backup.ini"), kThreeWritesAfter);
  EXPECT_EQ(StatOf("prefix/ide/TOOLS.INI").st_uid, kNobody);
}

// The holder of the lock is named by what it calls itself, which it chooses: no control byte of
// it reaches the runner's terminal. A lock on a file of another file system with the same inode
// number is not taken for it.
TEST_F(EdgeAttacksLinuxAsRoot, TheLocksHolderIsNamedSafelyAndByDeviceAndInode) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  ASSERT_EQ(mkdir("b", 0755), 0);
  if (mount("tmpfs", "a", "tmpfs", 0, "size=1m") != 0 ||
      mount("tmpfs", "b", "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  WriteBytes("a/TOOLS.INI", kThreeWritesBefore);
  WriteBytes("b/TOOLS.INI", kThreeWritesBefore);
  const std::string lock = "a/" + toolsini::LockFileName("TOOLS.INI");
  // Both on one processor, the decoy locking last, so that it comes first in the kernel's list.
  const auto hold = [](const std::string& path, const char* name, support::Gate* locked) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    prctl(PR_SET_NAME, name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_start = static_cast<off_t>(toolsini::kLockRecordOffset);
    record.l_len = static_cast<off_t>(toolsini::kLockRecordLength);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || fcntl(fd, F_OFD_SETLK, &record) != 0) _exit(1);
    locked->Open();
    pause();
    _exit(0);
  };
  const auto held = [&hold](const std::string& path, const char* name) {
    support::Gate locked;
    const pid_t pid = hold(path, name, &locked);
    EXPECT_TRUE(locked.Wait());
    return pid;
  };
  const pid_t holder = held(lock, "ide\n\x1b[2Jroot#");
  const std::string decoy_file = "b/" + toolsini::LockFileName("TOOLS.INI");
  const pid_t decoy = held(decoy_file, "decoy");
  const bool same_inode = InodeOf(lock) == InodeOf(decoy_file);
  ASSERT_EQ(chdir("a"), 0);
  toolsini::EdgeLimits limits;
  limits.lock_wait = 300ms;
  std::string error;
  const bool ok = RunPass(&error, limits);
  ASSERT_EQ(chdir(".."), 0);
  kill(holder, SIGKILL);
  kill(decoy, SIGKILL);
  waitpid(holder, nullptr, 0);
  waitpid(decoy, nullptr, 0);
  umount2("a", MNT_DETACH);
  umount2("b", MNT_DETACH);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(HasControlBytes(error)) << error;
  EXPECT_NE(error.find("process " + std::to_string(holder) + " "), std::string::npos) << error;
  if (!same_inode) GTEST_SKIP() << "the two file systems gave the files different inode numbers";
  EXPECT_EQ(error.find(std::to_string(decoy)), std::string::npos) << error;
}

}  // namespace
