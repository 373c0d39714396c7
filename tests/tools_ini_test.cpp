// The tool's read, write and scan, on real files through the platform's session.
#include "toolsini/tools_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/session.h"
#include "tests/support.h"

namespace {

using support::ListFolder;
using support::ReadBytes;
using support::ReadOnce;
using support::ScratchFolder;
using support::WriteBytes;
using toolsini::FindNumberedEntry;
using toolsini::ReadToolsEntry;
using toolsini::Text;
using toolsini::WriteToolsEntry;

// Commits in a session of its own, so a test that holds a session open writes through
// WriteToolsEntry instead.
void Write(const Text& section, const Text& key, const Text& value) {
  std::string error;
  ASSERT_TRUE(support::WriteOnce(section, key, value, &error)) << error;
}

TEST(ToolsIni, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
  ScratchFolder folder;
  EXPECT_EQ(ReadOnce(u"UV2", u"CDB0"), u"");
  EXPECT_TRUE(ListFolder(".").empty()) << "a read created something";
  Write(u"UV2", u"CDB0", u"v");
  // With no earlier line endings to follow, a new file gets CRLF.
  EXPECT_EQ(ReadBytes("TOOLS.INI"), "[UV2]\r\nCDB0=v\r\n");
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST(ToolsIni, EachReadSeesTheWriteBeforeIt) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[C51]\nTDRV0=a\n");
  const auto session = support::OpenToolsIni();
  // ASSERT, because the session is dereferenced next.
  ASSERT_NE(session, nullptr);
  std::string error;
  EXPECT_EQ(ReadToolsEntry(*session, u"C51", u"TDRV0"), u"a");
  ASSERT_TRUE(WriteToolsEntry(*session, u"C51", u"TDRV0", u"b", &error)) << error;
  // Not committed yet: the session must answer from its own pending state.
  EXPECT_EQ(ReadToolsEntry(*session, u"C51", u"TDRV0"), u"b");
  ASSERT_TRUE(WriteToolsEntry(*session, u"C51", u"TDRV1", u"c", &error)) << error;
  EXPECT_EQ(ReadToolsEntry(*session, u"C51", u"TDRV1"), u"c");
  EXPECT_EQ(ReadToolsEntry(*session, u"C51", u"TDRV0"), u"b");
  ASSERT_EQ(session->Commit(&error), toolsini::CommitOutcome::kCommitted) << error;
  // Fresh sessions, so these values have come through the file and not from the first session's
  // memory.
  EXPECT_EQ(ReadOnce(u"C51", u"TDRV0"), u"b");
  EXPECT_EQ(ReadOnce(u"C51", u"TDRV1"), u"c");
}

TEST(ToolsIni, SeesTheFileOfTheCurrentFolder) {
  ScratchFolder first;
  WriteBytes("TOOLS.INI", "[S]\nk=first\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"first");
  // Nested on purpose: the current folder changes within one process, and a path resolved once and
  // remembered would still read "first".
  ScratchFolder second;
  WriteBytes("TOOLS.INI", "[S]\nk=other\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), u"other");
}

TEST(ToolsIni, ReadIsCutAt259Characters) {
  ScratchFolder folder;
  const std::string long_value(300, 'x');
  WriteBytes("TOOLS.INI", "[S]\nk=" + long_value + "\nq=\"" + long_value + "\"\n");
  EXPECT_EQ(ReadOnce(u"S", u"k"), Text(259, u'x'));
  // The quotes are taken off before the cut; the other way round, the result would be a quote and
  // 258 letters.
  EXPECT_EQ(ReadOnce(u"S", u"q"), Text(259, u'x'));
}

// One file and one scan of it. When no marker is found, index and key name the first free slot and
// value is empty.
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

// Found by gtest through the argument's type; without it a failing row would be printed as raw
// bytes.
void PrintTo(const ScanCase& row, std::ostream* os) { *os << row.name; }

// With the ten digits after it the marker is character 261, past the 259 that a read returns. It
// must stay above kScanCases, since globals of one source file are made in order.
const std::string kLongPrefix(250, 'p');

// TDRV0 up to TDRV<count - 1>, then the marker: the scan counts past 99 and 109.
std::string DriversThenMarker(int count) {
  std::string file = "[C51]\n";
  // The values are plain digits, so none can hold the marker M. For 110 they run from TDRV0 to
  // TDRV109, and M stands at TDRV110.
  for (int i = 0; i < count; ++i)
    file += "TDRV" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  return file + "TDRV" + std::to_string(count) + "=M\n";
}

// An entry ends the scan when it is missing, empty or holds the marker anywhere in its value. With
// CDB0=a, CDB1=b and CDB3=M the scan stops at 2 and never sees the marker behind the gap.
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
    {"indices_past_ninety_nine", DriversThenMarker(110), u"C51", u"TDRV", u"M", 110, u"TDRV110",
     u"M"},
    {"leading_zero_is_another_key", "[UV2]\nCDB00=M\n", u"UV2", u"CDB", u"M", 0, u"CDB0", u""},
    {"marker_is_case_sensitive", "[UV2]\nCDB0=m\n", u"UV2", u"CDB", u"M", 1, u"CDB1", u""},
    {"marker_past_259_not_found", "[UV2]\nCDB0=" + kLongPrefix + "0123456789M\n", u"UV2", u"CDB",
     u"M", 1, u"CDB1", u""},
};

class FindNumbered : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FindNumbered, StopsAtFirstEmptyOrMarked) {
  const ScanCase& c = GetParam();
  ScratchFolder folder;
  // An empty text stands for no file at all, not for a file of no bytes.
  if (!c.file.empty()) WriteBytes("TOOLS.INI", c.file);
  const auto session = support::OpenToolsIni();
  ASSERT_NE(session, nullptr);
  const toolsini::NumberedEntry entry = FindNumberedEntry(*session, c.section, c.prefix, c.marker);
  EXPECT_EQ(entry.index, c.index);
  EXPECT_EQ(entry.key, c.key);
  EXPECT_EQ(entry.value, c.value);
  // The value handed back must be what a plain read of that key gives in the same session.
  EXPECT_EQ(entry.value, ReadToolsEntry(*session, c.section, entry.key));
}

// gtest takes only letters, digits and underscores in these names, and no two alike, so each row's
// name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Rows, FindNumbered, ::testing::ValuesIn(kScanCases), support::RowName());

}  // namespace
