// The registration pass on a file in memory: what each scenario leaves, and how the pass and its
// commit loop meet a failed write or a file that another program changes.
#include "registration/registration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

// Each commit meets one event: another program's save before it ('c'), the session going on by
// other means, with a reason of its own ('a'), or nothing ('.'). Where the attempts run out, the
// pass says once that the file keeps changing, unless the last commit gave a reason of its own.
TEST(Registration, AFileThatKeepsChangingEndsThePassUnwritten) {
  const std::string kKeepsChanging =
      "another program keeps changing '/memory/TOOLS.INI'; close it (the IDE?) and run qvreg again";
  const std::string kOtherMeans = "the platform reads the file otherwise";
  struct Case {
    const char* name;
    std::string events;  // one a commit
    bool committed;
    std::string error;
    std::string file;  // afterwards, where nothing was committed
  };
  const Case cases[] = {
      {"keeps_changing", "ccccc", false, kKeepsChanging, "[UV2]\r\nCDB0=save 5\r\n"},
      {"other_means_at_the_last_attempt", "cccca", false, kOtherMeans, "[UV2]\r\nCDB0=save 4\r\n"},
      {"other_means_then_keeps_changing", "acccc", false, kKeepsChanging,
       "[UV2]\r\nCDB0=save 5\r\n"},
      {"other_means_then_committed", "a.", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySession session(std::string("[UV2]\r\n"));
    size_t commit = 0;
    std::function<void()> next = [&] {
      const char event = c.events[commit++];
      if (event == 'c') session.ChangeFile("[UV2]\r\nCDB0=save " + std::to_string(commit) + "\r\n");
      if (event == 'a') session.RunAgainAtNextCommit(kOtherMeans);
      if (commit < c.events.size()) session.BeforeNextCommit(next);
    };
    session.BeforeNextCommit(next);
    // The attempts alone bound the pass here, not the time: none runs after the fifth.
    toolsini::EdgeLimits limits;
    limits.pass_attempts = 5;
    limits.changing_wait = std::chrono::milliseconds(0);
    std::string error;
    EXPECT_EQ(toolsini::RunPass(session, registration::RegisterWithToolchain, &error, limits),
              c.committed);
    EXPECT_EQ(commit, c.events.size()) << "commits";
    if (c.committed) {
      EXPECT_EQ(session.commits(), 1);
      EXPECT_EQ(session.file(), "[UV2]\r\nCDB0=" DB_NEW "\r\n[C51]\r\nTDRV0=" DRV_NEW "\r\n");
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(session.commits(), 0);
      EXPECT_EQ(session.file(), c.file);
    }
  }
}

}  // namespace
