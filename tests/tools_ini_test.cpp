#include "toolsini/tools_ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using support::ListFolder;
using support::ReadBytes;
using support::ScratchFolder;
using support::WriteBytes;
using toolsini::FindNumberedEntry;
using toolsini::ReadToolsEntry;
using toolsini::Text;
using toolsini::WriteToolsEntry;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

void Write(const Text& section, const Text& key, const Text& value) {
  std::string error;
  ASSERT_TRUE(WriteToolsEntry(section, key, value, &error)) << error;
}

TEST(ToolsIni, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
  ScratchFolder folder;
  EXPECT_EQ(ReadToolsEntry(u"UV2", u"CDB0"), u"");
  EXPECT_TRUE(ListFolder(".").empty()) << "a read created something";
  Write(u"UV2", u"CDB0", u"v");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), "[UV2]\r\nCDB0=v\r\n");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(StatOf("TOOLS.INI").st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST(ToolsIni, EachReadSeesTheWriteBeforeIt) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[C51]\nTDRV0=a\n");
  EXPECT_EQ(ReadToolsEntry(u"C51", u"TDRV0"), u"a");
  Write(u"C51", u"TDRV0", u"b");
  EXPECT_EQ(ReadToolsEntry(u"C51", u"TDRV0"), u"b");
  Write(u"C51", u"TDRV1", u"c");
  EXPECT_EQ(ReadToolsEntry(u"C51", u"TDRV1"), u"c");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), "[C51]\nTDRV0=b\nTDRV1=c\n");
}

TEST(ToolsIni, SeesAnotherProgramsEditOfTheSameSizeAndTime) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[S]\nk=aaaa\n");
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), u"aaaa");
  const struct stat before = StatOf("TOOLS.INI");
  WriteBytes("TOOLS.INI", "[S]\nk=bbbb\n");  // in place: same inode, same size
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "TOOLS.INI", times, 0), 0);
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), u"bbbb");
}

TEST(ToolsIni, SeesTheFileOfTheCurrentFolder) {
  ScratchFolder first;
  WriteBytes("TOOLS.INI", "[S]\nk=first\n");
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), u"first");
  ScratchFolder second;
  WriteBytes("TOOLS.INI", "[S]\nk=other\n");
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), u"other");
}

TEST(ToolsIni, ReadIsCutAt259Characters) {
  ScratchFolder folder;
  const std::string long_value(300, 'x');
  WriteBytes("TOOLS.INI", "[S]\nk=" + long_value + "\nq=\"" + long_value + "\"\n");
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), Text(259, u'x'));
  EXPECT_EQ(ReadToolsEntry(u"S", u"q"), Text(259, u'x'));
}

TEST(ToolsIni, SameValueWritesNothing) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[S]\r\nk = v\r\n");
  const struct stat before = StatOf("TOOLS.INI");
  Write(u"S", u"k", u"v");
  const struct stat after = StatOf("TOOLS.INI");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(ToolsIni, FileInOtherLetterCaseIsTheFile) {
  ScratchFolder folder;
  WriteBytes("tools.ini", "[S]\nk=lower\n");
  WriteBytes("Tools.ini", "[S]\nk=mixed\n");  // first in byte order
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), u"mixed");
  Write(u"S", u"k", u"new");
  EXPECT_EQ(ReadBytes("Tools.ini"), "[S]\nk=new\n");
  EXPECT_EQ(ReadBytes("tools.ini"), "[S]\nk=lower\n");
  EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"Tools.ini", "tools.ini"}));
}

TEST(ToolsIni, ExactNameWinsOverOtherCase) {
  ScratchFolder folder;
  WriteBytes("Tools.ini", "[S]\nk=mixed\n");
  WriteBytes("TOOLS.INI", "[S]\nk=exact\n");
  EXPECT_EQ(ReadToolsEntry(u"S", u"k"), u"exact");
}

TEST(ToolsIni, SymbolicLinkKeepsItsLinkAndModeIsKept) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir("ide", 0755), 0);
  ASSERT_EQ(mkdir("real", 0755), 0);
  WriteBytes("real/tools.ini", "[S]\r\nk=1\r\n");
  ASSERT_EQ(chmod("real/tools.ini", 0640), 0);
  ASSERT_EQ(symlink("../real/tools.ini", "ide/TOOLS.INI"), 0);
  ASSERT_EQ(chdir("ide"), 0);
  Write(u"S", u"k", u"2");
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_TRUE(S_ISLNK(StatOf("ide/TOOLS.INI").st_mode));
  EXPECT_EQ(ReadBytes("real/tools.ini"), "[S]\r\nk=2\r\n");
  EXPECT_EQ(StatOf("real/tools.ini").st_mode & 07777, 0640u);
  EXPECT_EQ(ListFolder("real"), std::vector<std::string>{"tools.ini"});
  EXPECT_EQ(ListFolder("ide"), std::vector<std::string>{"TOOLS.INI"});
}

// Entries that are no file to edit: the read sees nothing and the write is refused, leaving
// the entry as it was and nothing beside it.
TEST(ToolsIni, RefusesWhatIsNoRegularFile) {
  struct Case {
    const char* name;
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
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadToolsEntry(u"UV2", u"CDB0"), u"");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "blocked";
    std::string error;
    EXPECT_FALSE(WriteToolsEntry(u"UV2", u"CDB0", u"v", &error));
    EXPECT_NE(error.find("TOOLS.INI"), std::string::npos) << error;
    const struct stat after = StatOf("TOOLS.INI");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

struct ScanCase {
  const char* name;
  std::string file;
  const char16_t* section;
  const char16_t* prefix;
  const char16_t* marker;
  int index;
  const char16_t* key;
  const char16_t* value;
};

void PrintTo(const ScanCase& row, std::ostream* os) { *os << row.name; }

const std::string kLongPrefix(250, 'p');

const ScanCase kScanCases[] = {
    {"no_file_stops_at_zero", "", u"UV2", u"CDB", u"M", 0, u"CDB0", u""},
    {"empty_first_entry_stops_at_zero", "[UV2]\nCDB0=\nCDB1=M\n", u"UV2", u"CDB", u"M", 0, u"CDB0",
     u""},
    {"stops_at_first_gap", "[UV2]\nCDB0=a\nCDB1=b\nCDB3=M\n", u"UV2", u"CDB", u"M", 2, u"CDB2",
     u""},
    {"stops_at_marker",
     "[C51]\nTDRV0=0\nTDRV1=1\nTDRV2=2\nTDRV3=3\nTDRV4=4\nTDRV5=5\nTDRV6=6\nTDRV7=x\\QV-y\n"
     "TDRV8=\\QV-\n",
     u"C51", u"TDRV", u"\\QV-", 7, u"TDRV7", u"x\\QV-y"},
    {"indices_past_nine",
     "[C51]\nTDRV0=0\nTDRV1=1\nTDRV2=2\nTDRV3=3\nTDRV4=4\nTDRV5=5\nTDRV6=6\n"
     "TDRV7=7\nTDRV8=8\nTDRV9=9\nTDRV10=M\n",
     u"C51", u"TDRV", u"M", 10, u"TDRV10", u"M"},
    {"leading_zero_is_another_key", "[UV2]\nCDB00=M\n", u"UV2", u"CDB", u"M", 0, u"CDB0", u""},
    {"marker_is_case_sensitive", "[UV2]\nCDB0=m\n", u"UV2", u"CDB", u"M", 1, u"CDB1", u""},
    {"marker_past_259_not_found", "[UV2]\nCDB0=" + kLongPrefix + "0123456789M\n", u"UV2", u"CDB",
     u"M", 1, u"CDB1", u""},
};

class FindNumbered : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FindNumbered, StopsAtFirstEmptyOrMarked) {
  const ScanCase& c = GetParam();
  ScratchFolder folder;
  if (!c.file.empty()) WriteBytes("TOOLS.INI", c.file);
  const toolsini::NumberedEntry entry = FindNumberedEntry(c.section, c.prefix, c.marker);
  EXPECT_EQ(entry.index, c.index);
  EXPECT_EQ(entry.key, c.key);
  EXPECT_EQ(entry.value, c.value);
  EXPECT_EQ(entry.value, ReadToolsEntry(c.section, entry.key));
}

INSTANTIATE_TEST_SUITE_P(Rows, FindNumbered, ::testing::ValuesIn(kScanCases), support::RowName());

}  // namespace
