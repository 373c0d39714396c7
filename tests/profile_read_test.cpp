/*
 * Checks what the in-memory store reads from file contents given as strings. The shared table of
 * read cases, the small-buffer rows and the long values each run through both entries of
 * kProfileWays, so a fast path that strays from the decoder fails under its own name. The code
 * page of a shared case comes from its locale name, and that mapping has a table of its own here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/profile_ways.h"
#include "tests/read_cases.h"
#include "tests/support.h"
#include "toolsini/store/profile_in_memory.h"

namespace {

using namespace std::string_literals;
using support::kProfileWays;
using support::ProfileWay;
using support::ReadCase;
using toolsini::FromUtf8;
using toolsini::Profile;

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, ReadsAsThePlatformReader) {
  const ReadCase& c = GetParam();
  // The locale name gives a page number and the number gives the page; a number the store does not
  // have leaves this empty, and the assertion stops the test before it is dereferenced.
  const std::optional<toolsini::AnsiCodePage> code_page =
      toolsini::AnsiCodePage::Numbered(toolsini::CodePageOfLocaleName(c.locale));
  ASSERT_TRUE(code_page) << c.locale;
  for (const ProfileWay& way : kProfileWays) {
    SCOPED_TRACE(way.name);
    const std::optional<toolsini::Text> value =
        Profile(c.file, *code_page, way.options).Read(FromUtf8(c.section), FromUtf8(c.key), 260);
    // A missing key is not the same as an empty value, so presence is compared first. It has to be
    // an ASSERT: the comparison below dereferences c.expected whenever value is set.
    ASSERT_EQ(value.has_value(), c.expected.has_value())
        << (value ? "read " + toolsini::ToUtf8(*value) : "missing");
    if (value) {
      EXPECT_EQ(toolsini::ToUtf8(*value), *c.expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileRead, ::testing::ValuesIn(support::ReadCases()),
                         support::RowName());

// Wine with buffers of a few units: the closing quote must fit for the quotes to go, and taking
// it out takes one more unit when the buffer already cut it.
TEST(ProfileRead, BufferCutsBeforeTheQuotesGo) {
  struct Row {
    const char* value;
    size_t capacity;
    const char16_t* expected;
  };
  // In "abc" with 4 units, abc and the closing quote make 4 once the opening quote is gone; the
  // buffer holds 3 of them, and taking out the quote then costs the c, which leaves ab. In "abcd"
  // the rest is 5, too long for the quotes rule, so abc stays. Without a closing quote the opening
  // one counts as text.
  const Row rows[] = {
      {"\"abcde\"", 4, u"abc"}, {"\"abcd\"", 4, u"abc"}, {"\"abc\"", 4, u"ab"},
      {"\"ab\"", 4, u"ab"},     {"'ab'", 4, u"ab"},      {"\"abc\"", 2, u"a"},
      {"\"abc\"", 1, u""},      {"abc", 1, u""},         {"abcd", 4, u"abc"},
      {"\"abc", 4, u"\"ab"},
  };
  for (const ProfileWay& way : kProfileWays) {
    for (const Row& row : rows) {
      Profile profile(std::string("[S]\nk=") + row.value + "\n", toolsini::AnsiCodePage(),
                      way.options);
      EXPECT_EQ(profile.Read(u"S", u"k", row.capacity), toolsini::Text(row.expected))
          << row.value << " in " << row.capacity << " units, " << way.name;
    }
  }
}

TEST(AnsiCodePage, WinesPageForTheLocaleName) {
  struct Row {
    const char* name;
    unsigned page;
  };
  // The charset after the dot does not matter (zh_CN gives 936 with UTF-8 and GB18030 alike), and
  // a name that is not known gives 1252.
  const Row rows[] = {
      {"C", 1252},
      {"POSIX", 1252},
      {"C.UTF-8", 1252},
      {"", 1252},
      {"zh_CN.UTF-8", 936},
      {"zh_CN.GB18030", 936},
      {"zh_SG.GBK", 936},
      {"ja_JP.eucJP", 932},
      {"ja_JP.UTF-8@unknown", 932},
      {"ko_KR.EUC-KR", 949},
      {"zh_TW", 950},
      {"zh_HK.UTF-8", 950},
      {"th_TH.UTF-8", 874},
      {"pl_PL.UTF-8", 1250},
      {"ru_RU.KOI8-R", 1251},
      {"el_GR@euro", 1253},
      {"tr_TR.UTF-8", 1254},
      {"he_IL", 1255},
      {"ar_EG.UTF-8", 1256},
      {"lt_LT", 1257},
      {"vi_VN", 1258},
      {"de_DE.UTF-8", 1252},
      // No fallback to the language, and a modifier counts where Wine knows it.
      {"ru_UA.UTF-8", 1252},
      {"tr_CY", 1252},
      {"sr_RS", 1252},
      {"sr_RS@latin", 1250},
      {"uz_UZ@cyrillic", 1251},
      {"be_BY@latin", 1252},
      {"ks_IN", 1252},
      {"ks_IN@devanagari", 65001},
      {"hi_IN.UTF-8", 65001},
      {"syr", 65001},
      {"japanese", 1252},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(toolsini::CodePageOfLocaleName(row.name), row.page) << row.name;
  }
}

TEST(ProfileRead, LongValueIsReadWhole) {
  // The 259-character view is the read buffer's, not the store's.
  const std::string value(5000, 'x');
  for (const ProfileWay& way : kProfileWays) {
    const toolsini::AnsiCodePage page;
    EXPECT_EQ(Profile("[S]\nk=" + value + "\n", page, way.options).Read(u"S", u"k")->size(), 5000u)
        << way.name;
    // A length of 5000 also shows that both quotes are gone; with them it would be 5002.
    EXPECT_EQ(Profile("[S]\nk=\"" + value + "\"\n", page, way.options).Read(u"S", u"k")->size(),
              5000u)
        << way.name;
  }
}

}  // namespace
