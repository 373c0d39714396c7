// The registration pass on a file in memory: what each scenario leaves, and how the pass and its
// commit loop meet a failed write or a file that another program changes.
#include "registration/registration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/memory_session.h"
#include "tests/scenarios.h"
#include "tests/support.h"
#include "toolsini/tools_ini.h"

namespace {

using support::MemorySession;
using support::Scenario;
using toolsini::CommitOutcome;

class Registration : public ::testing::TestWithParam<Scenario> {};

TEST_P(Registration, LeavesTheExpectedFileAndASecondRunChangesNothing) {
  const Scenario& s = GetParam();
  MemorySession session(s.before);
  std::string error;
  ASSERT_TRUE(toolsini::RunPass(session, registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(session.file(), s.after);
  EXPECT_EQ(session.commits(), s.before == s.after ? 0 : 1);

  MemorySession again(s.after);
  ASSERT_TRUE(toolsini::RunPass(again, registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(again.file(), s.after);
  EXPECT_EQ(again.commits(), 0) << "the second run changed the file";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Registration,
                         ::testing::ValuesIn(support::RegistrationScenarios()), support::RowName());

TEST(Registration, StopsAtTheFirstFailedWrite) {
  const std::string file = "[C51]\nTDRV0=x\\QV-OLD.dll\nTDRV1=y\\QV-LINK.dll\n";
  struct Case {
    int fail_from;
    int writes;  // the database, the driver, then the sweep's one blank
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}}) {
    SCOPED_TRACE(c.fail_from);
    MemorySession session(file);
    session.FailWritesFrom(c.fail_from, "the disk is full");
    std::string error;
    EXPECT_FALSE(toolsini::RunPass(session, registration::RegisterWithToolchain, &error));
    EXPECT_EQ(error, "the disk is full");
    EXPECT_EQ(session.writes(), c.writes) << "the pass went on after the failed write";
    EXPECT_EQ(session.commits(), 0);
    EXPECT_EQ(session.file(), file);
  }
}

TEST(Registration, AFileChangedBeforeTheCommitIsPassedAgain) {
  MemorySession session(std::string("[UV2]\r\nCDB0=a\r\n"));
  session.BeforeNextCommit([&] { session.ChangeFile("[UV2]\r\nCDB0=a\r\nCDB1=saved\r\n"); });
  std::string error;
  ASSERT_TRUE(toolsini::RunPass(session, registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(session.file(),
            "[UV2]\r\nCDB0=a\r\nCDB1=saved\r\nCDB2=" DB_NEW "\r\n[C51]\r\nTDRV0=" DRV_NEW "\r\n");
  EXPECT_EQ(session.commits(), 1);
}

TEST(Registration, AFileThatKeepsChangingEndsThePassUnwritten) {
  MemorySession session(std::string("[UV2]\r\n"));
  int changes = 0;
  std::function<void()> change = [&] {
    session.ChangeFile("[UV2]\r\nCDB0=save " + std::to_string(++changes) + "\r\n");
    session.BeforeNextCommit(change);
  };
  session.BeforeNextCommit(change);
  toolsini::EdgeLimits limits;
  limits.pass_attempts = 5;
  limits.changing_wait = std::chrono::milliseconds(0);
  std::string error;
  EXPECT_FALSE(toolsini::RunPass(session, registration::RegisterWithToolchain, &error, limits));
  EXPECT_EQ(error, "another program keeps changing the file");
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(session.file(), "[UV2]\r\nCDB0=save 5\r\n");
  EXPECT_EQ(session.commits(), 0);
}

}  // namespace
