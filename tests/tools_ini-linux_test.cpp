// What the Linux store promises beyond the profile functions' contract: the file found in
// other letter case, links and modes kept, no write of unchanged bytes, refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/session.h"
#include "tests/support.h"
#include "toolsini/tools_ini.h"

namespace {

using support::ListFolder;
using support::ReadBytes;
using support::ReadOnce;
using support::ScratchFolder;
using support::WriteBytes;
using support::WriteOnce;
using toolsini::Text;

// Uses lstat, so a link is described itself and not its target; the link tests below rely on that.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A failed ASSERT leaves only this helper: the failure is recorded and the calling test goes on.
void Write(const Text& section, const Text& key, const Text& value) {
  std::string error;
  ASSERT_TRUE(WriteOnce(section, key, value, &error)) << error;
}

TEST(ToolsIniLinux, NewFileGetsTheModeOfNewFilesAndLineEndingsKept) {
  ScratchFolder folder;
  Write(u"UV2", u"CDB0", u"v");
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(StatOf("TOOLS.INI").st_mode & 07777, 0666 & ~mask);
  // From here on the file has LF endings: both the replaced value and the added line must take LF,
  // though a new file gets CRLF.
  WriteBytes("TOOLS.INI", "[C51]\nTDRV0=a\n");
  Write(u"C51", u"TDRV0", u"b");
  Write(u"C51", u"TDRV1", u"c");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), "[C51]\nTDRV0=b\nTDRV1=c\n");
}

// A store that trusted inode, size and modification time to tell whether its copy is current would
// still answer aaaa.
TEST(ToolsIniLinux, SeesAnotherProgramsEditOfTheSameSizeAndTime) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[S]\nk=aaaa\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"aaaa");
  const struct stat before = StatOf("TOOLS.INI");
  WriteBytes("TOOLS.INI", "[S]\nk=bbbb\n");  // in place: same inode, same size
  // Access time, then modification time, the order utimensat takes them in.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "TOOLS.INI", times, 0), 0);
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"bbbb");
}

// The blanks around '=' are not part of the value, so writing v changes nothing and the line keeps
// its layout.
TEST(ToolsIniLinux, SameValueWritesNothing) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[S]\r\nk = v\r\n");
  const struct stat before = StatOf("TOOLS.INI");
  Write(u"S", u"k", u"v");
  const struct stat after = StatOf("TOOLS.INI");
  // A new inode would mean the file was replaced; a moved change time would betray even a rewrite
  // that restored the modification time.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(ToolsIniLinux, FileInOtherLetterCaseIsTheFile) {
  ScratchFolder folder;
  WriteBytes("tools.ini", "[S]\nk=lower\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"lower");
  Write(u"S", u"k", u"new");
  EXPECT_EQ(ReadBytes("tools.ini"), "[S]\nk=new\n");
  // On a file system that tells case apart, a write that missed the lower-case name would leave a
  // second file here.
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"tools.ini"});
}

// Which of several spellings the IDE reads depends on the order of the folder's entries, which
// differs between file systems: none is chosen.
TEST(ToolsIniLinux, SeveralSpellingsWithoutTheExactOneAreRefused) {
  ScratchFolder folder;
  WriteBytes("tools.ini", "[S]\nk=lower\n");
  WriteBytes("Tools.ini", "[S]\nk=mixed\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"");
  std::string error;
  EXPECT_FALSE(WriteOnce(u"S", u"k", u"new", &error));
  // The message lists the candidates sorted by bytes, capitals first, so the test does not depend
  // on the folder's order.
  EXPECT_NE(error.find("'Tools.ini', 'tools.ini'"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes("Tools.ini"), "[S]\nk=mixed\n");
  EXPECT_EQ(ReadBytes("tools.ini"), "[S]\nk=lower\n");
  EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"Tools.ini", "tools.ini"}));
}

// Two spellings again, but the exact one settles the choice, so nothing is refused.
TEST(ToolsIniLinux, ExactNameWinsOverOtherCase) {
  ScratchFolder folder;
  WriteBytes("Tools.ini", "[S]\nk=mixed\n");
  WriteBytes("TOOLS.INI", "[S]\nk=exact\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"exact");
}

TEST(ToolsIniLinux, SymbolicLinkKeepsItsLinkAndModeIsKept) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir("ide", 0755), 0);
  ASSERT_EQ(mkdir("real", 0755), 0);
  WriteBytes("real/tools.ini", "[S]\r\nk=1\r\n");
  ASSERT_EQ(chmod("real/tools.ini", 0640), 0);
  // The target is relative to the link's own folder, ide, hence the leading "..".
  ASSERT_EQ(symlink("../real/tools.ini", "ide/TOOLS.INI"), 0);
  ASSERT_EQ(chdir("ide"), 0);
  Write(u"S", u"k", u"2");
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_TRUE(S_ISLNK(StatOf("ide/TOOLS.INI").st_mode));
  EXPECT_EQ(ReadBytes("real/tools.ini"), "[S]\r\nk=2\r\n");
  // 0640 is not what a new file gets under the common mask 022 (0644), so a replacement that lost
  // the mode would show.
  EXPECT_EQ(StatOf("real/tools.ini").st_mode & 07777, 0640u);
  // Neither folder may keep a temporary file from the write.
  EXPECT_EQ(ListFolder("real"), std::vector<std::string>{"tools.ini"});
  EXPECT_EQ(ListFolder("ide"), std::vector<std::string>{"TOOLS.INI"});
}

// Entries that are no file to edit: the read sees nothing and the write is refused, leaving
// the entry as it was and nothing beside it.
TEST(ToolsIniLinux, RefusesWhatIsNoRegularFile) {
  struct Case {
    const char* name;
    // Works on the current folder, so it is called only once the case's ScratchFolder exists.
    void (*make)();
  };
  const Case cases[] = {
      {"folder", [] { ASSERT_EQ(mkdir("TOOLS.INI", 0755), 0); }},
      {"fifo", [] { ASSERT_EQ(mkfifo("TOOLS.INI", 0644), 0); }},
      {"dangling_link", [] { ASSERT_EQ(symlink("missing.ini", "TOOLS.INI"), 0); }},
      {"link_to_device", [] { ASSERT_EQ(symlink("/dev/null", "TOOLS.INI"), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    c.make();
    const struct stat before = StatOf("TOOLS.INI");
    // Timed for the fifo: opening one to read waits for a writer unless the open is non-blocking.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadOnce(u"UV2", u"CDB0"), u"");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "blocked";
    std::string error;
    EXPECT_FALSE(WriteOnce(u"UV2", u"CDB0", u"v", &error));
    EXPECT_NE(error.find("TOOLS.INI"), std::string::npos) << error;
    const struct stat after = StatOf("TOOLS.INI");
    // The mode holds the file type as well, so an entry replaced by a regular file is noticed.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Also shows that missing.ini was not created through the dangling link.
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

}  // namespace
