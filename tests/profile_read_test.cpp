#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/read_cases.h"
#include "tests/support.h"
#include "toolsini/profile_in_memory.h"

namespace {

using namespace std::string_literals;
using toolsini::FromUtf8;
using toolsini::Profile;

using support::ReadCase;

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, ReadsAsThePlatformReader) {
  const ReadCase& c = GetParam();
  const std::optional<toolsini::Text> value =
      Profile(c.file).Read(FromUtf8(c.section), FromUtf8(c.key));
  ASSERT_EQ(value.has_value(), c.expected.has_value())
      << (value ? "read " + toolsini::ToUtf8(*value) : "missing");
  if (value) {
    EXPECT_EQ(toolsini::ToUtf8(*value), *c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileRead, ::testing::ValuesIn(support::ReadCases()),
                         support::RowName());

TEST(ProfileRead, LongValueIsReadWhole) {
  // The 259-character view is the read buffer's, not the store's.
  const std::string value(5000, 'x');
  EXPECT_EQ(Profile("[S]\nk=" + value + "\n").Read(u"S", u"k")->size(), 5000u);
}

}  // namespace
