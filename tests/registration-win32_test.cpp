// The registration scenarios on the platform's own profile functions. Wine's writer lays the
// whole file out anew, so the outcome is compared as the platform reads it back.
#include <gtest/gtest.h>

#include "app/run.h"
#include "registration/registration.h"
#include "tests/platform_view.h"
#include "tests/scenarios.h"
#include "tests/support.h"
#include "toolsini/tools_ini.h"

namespace {

using support::ReadPlatformView;
using support::Scenario;

class PlatformRegistration : public ::testing::TestWithParam<Scenario> {};

TEST_P(PlatformRegistration, LeavesWhatThePlatformReadsAsExpected) {
  const Scenario& s = GetParam();
  support::ScratchFolder folder;
  if (s.before) support::WriteBytes("TOOLS.INI", *s.before);
  support::WriteBytes("expected.ini", s.after);
  const support::PlatformView expected = ReadPlatformView(L".\\expected.ini");
  ASSERT_FALSE(expected.empty());

  std::string error;
  ASSERT_TRUE(toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), expected);
  ASSERT_TRUE(toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), expected) << "a second run changed a value";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PlatformRegistration,
                         ::testing::ValuesIn(support::RegistrationScenarios()), support::RowName());

}  // namespace
