// The pass of --uninstall on a file in memory: what it blanks and what it leaves, and that a
// registration after it gives what the first registration gave.
#include "registration/unregistration.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registration/registration.h"
#include "tests/memory_session.h"
#include "tests/scenarios.h"
#include "tests/session.h"
#include "tests/support.h"
#include "toolsini/tools_ini.h"

namespace {

using support::MemorySession;
using support::Scenario;
using namespace std::string_literals;

#define DB_KEPT "UV4\\QV.CDB(\"Quorvine MCU Database\")"

// A TOOLS.INI before --uninstall and the file as it leaves it (none is made where there was none).
const Scenario kUninstallScenarios[] = {
    {"no_file", std::nullopt, ""},
    {"registered",
     "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\nCDB1=" DB_NEW "\r\n\r\n[C51]\r\n"
     "TDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=" DRV_NEW "\r\nTDRV2=\r\n",
     "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\nCDB1=\r\n\r\n[C51]\r\n"
     "TDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=\r\nTDRV2=\r\n"},
    {"nothing_of_the_makers", "; IDE\n[UV2]\nCDB0=a\n[C51]\nTDRV0=b\n",
     "; IDE\n[UV2]\nCDB0=a\n[C51]\nTDRV0=b\n"},
    // Past the first empty key, in other letter case, with blanks and quotes the reader takes off.
    {"any_index_and_spelling",
     "[uv2]\nCDB0=a\nCDB1=\ncdb7 = " DB_NEW "  \nCdB12=\"" DB_NEW "\"\n[C51]\nTDRV0=\n"
     "TDRV100=" DRV_NEW "\ntdrv3=" DRV_NEW "\n",
     "[uv2]\nCDB0=a\nCDB1=\ncdb7 = \nCdB12=\n[C51]\nTDRV0=\nTDRV100=\ntdrv3=\n"},
    // What a registration keeps, close misses, other keys and other sections stay.
    {"kept_and_near_misses_stay",
     "[UV2]\nCDB0=" DB_KEPT "\nCDB1=x" DB_NEW "\nCDB2=c51\\quorvine\\cdb\\qv.cdb(\"Quorvine MCU "
     "Database\")\nCDB01=" DB_NEW "\nCDB=" DB_NEW "\nCDB-1=" DB_NEW "\nXCDB3=" DB_NEW
     "\nTDRV0=" DRV_NEW
     "\n[C51]\nTDRV0=D:\\Tools\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")\nTDRV1=BIN\\QV-OLD.dll\n"
     "CDB0=" DB_NEW "\n;TDRV2=" DRV_NEW "\n[ARM]\nTDRV0=" DRV_NEW "\n",
     "[UV2]\nCDB0=" DB_KEPT "\nCDB1=x" DB_NEW "\nCDB2=c51\\quorvine\\cdb\\qv.cdb(\"Quorvine MCU "
     "Database\")\nCDB01=" DB_NEW "\nCDB=" DB_NEW "\nCDB-1=" DB_NEW "\nXCDB3=" DB_NEW
     "\nTDRV0=" DRV_NEW
     "\n[C51]\nTDRV0=D:\\Tools\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")\nTDRV1=BIN\\QV-OLD.dll\n"
     "CDB0=" DB_NEW "\n;TDRV2=" DRV_NEW "\n[ARM]\nTDRV0=" DRV_NEW "\n"},
    // Past a key with an empty name, where the platform's listing would end.
    {"past_an_empty_name", "[C51]\nTDRV0=a\n=x\nTDRV1=" DRV_NEW "\n",
     "[C51]\nTDRV0=a\n=x\nTDRV1=\n"},
    // The reader sees the first block of a section and the first line of a key only.
    {"first_block_and_first_line",
     "[C51]\nTDRV0=" DRV_NEW "\nTDRV0=" DRV_NEW "\n[UV2]\nCDB0=a\n[C51]\nTDRV1=" DRV_NEW "\n",
     "[C51]\nTDRV0=\nTDRV0=" DRV_NEW "\n[UV2]\nCDB0=a\n[C51]\nTDRV1=" DRV_NEW "\n"},
};

class Unregistration : public ::testing::TestWithParam<Scenario> {};

TEST_P(Unregistration, LeavesTheExpectedFileAndASecondRunChangesNothing) {
  const Scenario& s = GetParam();
  MemorySession session(s.before);
  std::string error;
  ASSERT_TRUE(toolsini::RunPass(session, registration::UnregisterFromToolchain, &error)) << error;
  if (s.before) {
    EXPECT_EQ(session.file(), s.after);
  } else {
    EXPECT_EQ(session.file(), std::nullopt) << "a file was created";
  }
  EXPECT_EQ(session.commits(), s.before.value_or("") == s.after ? 0 : 1);

  MemorySession again(session.file());
  ASSERT_TRUE(toolsini::RunPass(again, registration::UnregisterFromToolchain, &error)) << error;
  EXPECT_EQ(again.commits(), 0) << "the second run changed the file";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Unregistration, ::testing::ValuesIn(kUninstallScenarios),
                         support::RowName());

// Uninstalling what a registration left, then registering again, gives the registration's file.
class ReinstallAfterUninstall : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReinstallAfterUninstall, GivesTheFirstRegistrationsFile) {
  const Scenario& s = GetParam();
  MemorySession registered(s.after);
  std::string error;
  ASSERT_TRUE(toolsini::RunPass(registered, registration::UnregisterFromToolchain, &error))
      << error;
  MemorySession again(registered.file());
  ASSERT_TRUE(toolsini::RunPass(again, registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(again.file(), s.after);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReinstallAfterUninstall,
                         ::testing::ValuesIn(support::RegistrationScenarios()), support::RowName());

// Files in which the platform's listing of a section ends early, at a key with an empty name
// ("=x", or a line that starts with a NUL, which Wine reads as one), while the IDE reads the
// maker's entry after it by its name.
struct EarlyEnd {
  const char* name;
  std::string file;
  size_t listed;  // how many of the store's names the platform lists
  const char16_t* section;
  const char16_t* key;  // the maker's entry, to be blanked
  const char16_t* kept_key;
  const char16_t* kept_value;
};

const EarlyEnd kEarlyEnds[] = {
    {"equals_first", "[C51]\r\nTDRV0=a\r\n=x\r\nTDRV1=" DRV_NEW "\r\n", 1, u"C51", u"TDRV1",
     u"TDRV0", u"a"},
    {"nul_first", "[UV2]\r\nCDB0=a\r\n\0CDB7=b\r\nCDB1=" DB_NEW "\r\n"s, 1, u"UV2", u"CDB1",
     u"CDB0", u"a"},
    {"listing_empty", "[C51]\r\n=\r\nTDRV0=" DRV_NEW "\r\nTDRV1=b\r\n", 0, u"C51", u"TDRV0",
     u"TDRV1", u"b"},
};

inline void PrintTo(const EarlyEnd& row, std::ostream* os) { *os << row.name; }

// A session that lists a section's keys as the platform does: its listing ends where the file
// has a key with an empty name.
class PlatformListing : public MemorySession {
 public:
  PlatformListing(std::string file, size_t listed)
      : MemorySession(std::move(file)), listed_(listed) {}
  std::vector<toolsini::Text> KeyNames(toolsini::TextView section) override {
    std::vector<toolsini::Text> names = MemorySession::KeyNames(section);
    if (names.size() > listed_) names.resize(listed_);
    return names;
  }

 private:
  size_t listed_;
};

class UnregistrationPastAnEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(UnregistrationPastAnEarlyEnd, BlanksWhatTheIdeReadsWhereTheListingEnds) {
  const EarlyEnd& row = GetParam();
  PlatformListing session(row.file, row.listed);
  std::string error;
  ASSERT_TRUE(toolsini::RunPass(session, registration::UnregisterFromToolchain, &error)) << error;
  MemorySession after(session.file());
  EXPECT_EQ(toolsini::ReadToolsEntry(after, row.section, row.key), u"");
  EXPECT_EQ(toolsini::ReadToolsEntry(after, row.section, row.kept_key), row.kept_value);
}

// The same through the platform's own session: on Windows (and under Wine) its listing is the
// platform's.
TEST_P(UnregistrationPastAnEarlyEnd, BlanksWhatTheIdeReadsThroughThePlatform) {
  const EarlyEnd& row = GetParam();
  support::ScratchFolder folder;
  support::WriteBytes("TOOLS.INI", row.file);
  {
    const std::unique_ptr<toolsini::ProfileSession> session = support::OpenToolsIni();
    ASSERT_NE(session, nullptr);
    std::string error;
    ASSERT_TRUE(toolsini::RunPass(*session, registration::UnregisterFromToolchain, &error))
        << error;
  }
  EXPECT_EQ(support::ReadOnce(row.section, row.key), u"");
  EXPECT_EQ(support::ReadOnce(row.section, row.kept_key), row.kept_value);
}

INSTANTIATE_TEST_SUITE_P(Files, UnregistrationPastAnEarlyEnd, ::testing::ValuesIn(kEarlyEnds),
                         support::RowName());

TEST(Unregistration, StopsAtTheFirstFailedWrite) {
  const std::string file = "[UV2]\nCDB0=" DB_NEW "\n[C51]\nTDRV0=" DRV_NEW "\nTDRV1=" DRV_NEW "\n";
  for (const int fail_from : {0, 1, 2}) {
    SCOPED_TRACE(fail_from);
    MemorySession session(file);
    session.FailWritesFrom(fail_from, "the disk is full");
    std::string error;
    EXPECT_FALSE(toolsini::RunPass(session, registration::UnregisterFromToolchain, &error));
    EXPECT_EQ(error, "the disk is full");
    EXPECT_EQ(session.writes(), fail_from + 1) << "the pass went on after the failed write";
    EXPECT_EQ(session.commits(), 0);
    EXPECT_EQ(session.file(), file);
  }
}

}  // namespace
