// The listing of a section's keys through the platform's session: on Linux the store's, on
// Windows (and under Wine) the platform's own GetPrivateProfileStringW, held to one table. (They
// part at a key with an empty name, where the platform's listing ends and the store's goes on:
// see the unregistration scenarios.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/session.h"
#include "tests/support.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace {

using toolsini::Text;

struct Row {
  const char* name;
  std::string file;
  const char16_t* section;
  std::vector<Text> keys;
};

const Row kRows[] = {
    {"in_file_order_as_spelled",
     "[C51]\r\nTDRV2=a\r\ntdrv0=\r\n  TDRV10  =  b\r\n",
     u"c51",
     {u"TDRV2", u"tdrv0", u"TDRV10"}},
    {"comments_and_blank_lines_are_no_keys", "[UV2]\n; CDB0=x\n\nCDB1=y\n", u"UV2", {u"CDB1"}},
    {"only_the_first_block", "[UV2]\nCDB0=a\n[C51]\nTDRV0=b\n[UV2]\nCDB1=c\n", u"UV2", {u"CDB0"}},
    {"ends_at_the_next_header", "[UV2]\nCDB0=a\n[C51]\nTDRV0=b\n", u"C51", {u"TDRV0"}},
    {"no_key_without_equals", "[UV2]\nCDB0\nCDB1=b\n", u"UV2", {u"CDB1"}},
    {"missing_section", "[UV2]\nCDB0=a\n", u"C51", {}},
    {"empty_file", "", u"UV2", {}},
    {"utf16_file",
     support::Utf16LeFile("[UV2]\r\nCDB0=\xe4\xb8\xad\r\nCDB1=b\r\n"),
     u"UV2",
     {u"CDB0", u"CDB1"}},
};

class KeyNames : public ::testing::TestWithParam<Row> {};

TEST_P(KeyNames, ListsTheKeysOfTheSectionAsThePlatformDoes) {
  const Row& row = GetParam();
  support::ScratchFolder folder;
  support::WriteBytes("TOOLS.INI", row.file);
  const std::unique_ptr<toolsini::ProfileSession> session = support::OpenToolsIni();
  ASSERT_NE(session, nullptr);
  const std::vector<Text> keys = session->KeyNames(row.section);
  std::string listed;
  for (const Text& key : keys) listed += toolsini::ToUtf8(key) + " ";
  EXPECT_EQ(keys, row.keys) << listed;
}

TEST(KeyNames, SeesTheSessionsWrites) {
  support::ScratchFolder folder;
  support::WriteBytes("TOOLS.INI", "[UV2]\r\nCDB0=a\r\n");
  const std::unique_ptr<toolsini::ProfileSession> session = support::OpenToolsIni();
  ASSERT_NE(session, nullptr);
  std::string error;
  ASSERT_TRUE(session->Write(u"UV2", u"CDB1", u"b", &error)) << error;
  ASSERT_TRUE(session->Write(u"C51", u"TDRV0", u"c", &error)) << error;
  EXPECT_EQ(session->KeyNames(u"UV2"), (std::vector<Text>{u"CDB0", u"CDB1"}));
  EXPECT_EQ(session->KeyNames(u"c51"), (std::vector<Text>{u"TDRV0"}));
}

inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, KeyNames, ::testing::ValuesIn(kRows), support::RowName());

}  // namespace
