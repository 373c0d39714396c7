#include "registration/registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/scenarios.h"
#include "tests/support.h"

namespace {

using support::ReadBytes;
using support::Scenario;
using support::ScratchFolder;

class Registration : public ::testing::TestWithParam<Scenario> {};

TEST_P(Registration, LeavesTheExpectedFileAndASecondRunChangesNothing) {
  const Scenario& s = GetParam();
  ScratchFolder folder;
  if (s.before) support::WriteBytes("TOOLS.INI", *s.before);
  std::string error;
  ASSERT_TRUE(registration::RegisterWithToolchain(&error)) << error;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), s.after);

  struct stat first {};
  ASSERT_EQ(stat("TOOLS.INI", &first), 0);
  ASSERT_TRUE(registration::RegisterWithToolchain(&error)) << error;
  struct stat second {};
  ASSERT_EQ(stat("TOOLS.INI", &second), 0);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), s.after);
  EXPECT_EQ(second.st_ino, first.st_ino) << "the second run rewrote the file";
  EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Registration,
                         ::testing::ValuesIn(support::RegistrationScenarios()), support::RowName());

TEST(Registration, StopsAtTheFirstFailedWrite) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir("TOOLS.INI", 0755), 0);
  std::string error;
  EXPECT_FALSE(registration::RegisterWithToolchain(&error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
