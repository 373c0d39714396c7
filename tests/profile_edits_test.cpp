// Many writes held in memory and rendered once must give the file that writing each of them to
// the file in turn gives, and every read between them must see the writes before it.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/profile_ways.h"
#include "tests/read_cases.h"
#include "tests/rendered.h"
#include "tests/support.h"
#include "toolsini/store/profile_in_memory.h"

namespace {

using namespace std::string_literals;
using support::kProfileWays;
using support::ProfileWay;
using support::Utf16LeFile;
using toolsini::Profile;
using toolsini::Text;

toolsini::AnsiCodePage Page() { return toolsini::AnsiCodePage(); }

struct Edit {
  Text section, key, value;
};

// Files that put the writes below at every kind of place: a last line without ending, a key
// without '=', duplicate blocks, an empty file, a UTF-16 file with half a unit at its end.
const std::string kFiles[] = {
    "",
    "[UV2]\r\nCDB0=a\r\n\r\n[C51]\r\nTDRV0=x\r\nTDRV1=BIN\\QV-OLD.dll\r\nTDRV2=y",
    "[c51]\nTDRV0\ntdrv1 = z \n; note\n[UV2]\n[C51]\nTDRV2=dup\n",
    "junk without ending",
    "[C51]",
    "\xEF\xBB\xBF[C51]\r\nTDRV0=\xC3\xA9\r\n",
    Utf16LeFile("[C51]\nTDRV0=v\n") + "A",
    Utf16LeFile("[UV2]\r\nCDB0=v"),
};

const std::vector<Edit> kEdits = {
    {u"UV2", u"CDB1", u"db"},  {u"C51", u"TDRV0", u"drv"}, {u"C51", u"TDRV1", u""},
    {u"C51", u"TDRV2", u""},   {u"C51", u"TDRV5", u"new"}, {u"NEW", u"k", u"1"},
    {u"new", u"K", u"2"},      {u"NEW", u"j", u"\"q\""},   {u"C51", u"tdrv5", u"again"},
    {u"UV2", u"CDB0", u"a"},   {u"C51", u"TDRV0", u"x"},   {u"Other", u"k", u"v"},
    {u"UV2", u"CDB1", u"db2"},
};

// Each way on its own, and the two ways against each other: the same reads, the same file.
TEST(ProfileEdits, RenderEqualsWritingEachInTurn) {
  for (const std::string& file : kFiles) {
    // Every prefix of the edits, so that each ordering of kinds of change is met.
    for (size_t count = 1; count <= kEdits.size(); ++count) {
      std::vector<std::optional<Text>> reads[std::size(kProfileWays)];
      std::string rendered[std::size(kProfileWays)];
      for (const ProfileWay& way : kProfileWays) {
        SCOPED_TRACE(way.name);
        const size_t w = &way - kProfileWays;
        Profile held(file, Page(), way.options);
        std::string stepwise = file;
        for (size_t i = 0; i < count; ++i) {
          const Edit& e = kEdits[i];
          std::string error;
          ASSERT_TRUE(held.Set(e.section, e.key, e.value, &error)) << error;
          std::string next;
          ASSERT_TRUE(support::WriteCopy(Profile(stepwise, Page(), way.options), e.section, e.key,
                                         e.value, &next, &error))
              << error;
          stepwise = std::move(next);
          Profile reread(stepwise, Page(), way.options);
          for (const Edit& probe : kEdits) {
            reads[w].push_back(held.Read(probe.section, probe.key));
            EXPECT_EQ(reads[w].back(), reread.Read(probe.section, probe.key))
                << "file #" << (&file - kFiles) << ", after " << i + 1 << " writes, key "
                << toolsini::ToUtf8(probe.key);
          }
        }
        rendered[w] = support::Rendered(held);
        EXPECT_EQ(rendered[w], stepwise)
            << "file #" << (&file - kFiles) << ", " << count << " writes";
      }
      EXPECT_EQ(reads[0], reads[1]) << "file #" << (&file - kFiles) << ", " << count << " writes";
      EXPECT_EQ(rendered[0], rendered[1])
          << "file #" << (&file - kFiles) << ", " << count << " writes";
    }
  }
}

TEST(ProfileEdits, ValueTheKeyAlreadyReadsAsChangesNothing) {
  const std::string files[] = {"[S]\r\nk=v", "[S]\nk = \"v\"  \n", "[S]\nk=v\n"};
  for (const ProfileWay& way : kProfileWays) {
    for (const std::string& file : files) {
      Profile profile(file, Page(), way.options);
      std::string error;
      ASSERT_TRUE(profile.Set(u"S", u"k", u"other", &error)) << error;
      ASSERT_TRUE(profile.Set(u"S", u"k", u"v", &error)) << error;
      EXPECT_EQ(support::Rendered(profile), file) << way.name;
    }
  }
}

TEST(ProfileEdits, RefusedWriteLeavesEarlierOnes) {
  for (const ProfileWay& way : kProfileWays) {
    SCOPED_TRACE(way.name);
    Profile profile("[S]\nk=1\n", Page(), way.options);
    std::string error;
    ASSERT_TRUE(profile.Set(u"S", u"k", u"2", &error)) << error;
    EXPECT_FALSE(profile.Set(u"S", u"j", u"\u00e9", &error));
    EXPECT_FALSE(profile.Set(u"S]\n[T", u"j", u"v", &error));
    EXPECT_EQ(support::Rendered(profile), "[S]\nk=2\n");
    EXPECT_EQ(profile.Read(u"S", u"j"), std::nullopt);
  }
}

// Write works on a copy; a copy must look nothing up through its original, which may be gone.
TEST(ProfileEdits, CopyStandsAlone) {
  for (const ProfileWay& way : kProfileWays) {
    SCOPED_TRACE(way.name);
    auto original = std::make_unique<Profile>("[S]\nk=1\n", Page(), way.options);
    ASSERT_EQ(original->Read(u"S", u"k"), u"1");
    Profile copy(*original);
    original.reset();
    std::string error;
    ASSERT_TRUE(copy.Set(u"S", u"k", u"2", &error)) << error;
    EXPECT_EQ(copy.Read(u"S", u"k"), u"2");
    EXPECT_EQ(support::Rendered(copy), "[S]\nk=2\n");
  }
}

// The read straight into the tool's buffer must give what Read gives, for every reading rule,
// every buffer size that cuts somewhere else, and a key written in the pass; and both ways must
// give the same.
TEST(ProfileEdits, ReadIntoTheBufferEqualsRead) {
  for (const support::ReadCase& row : support::ReadCases()) {
    SCOPED_TRACE(row.name);
    const std::optional<toolsini::AnsiCodePage> page =
        toolsini::AnsiCodePage::Numbered(toolsini::CodePageOfLocaleName(row.locale));
    ASSERT_TRUE(page);
    const Text section = toolsini::FromUtf8(row.section);
    const Text key = toolsini::FromUtf8(row.key);
    std::vector<std::optional<Text>> reads[std::size(kProfileWays)];
    for (const ProfileWay& way : kProfileWays) {
      SCOPED_TRACE(way.name);
      Profile profile(row.file, *page, way.options);
      for (int pass = 0; pass < 2; ++pass) {
        for (const size_t capacity :
             {size_t{1}, size_t{2}, size_t{4}, size_t{259}, size_t{260}, size_t{100000}}) {
          const std::optional<Text> read = profile.Read(section, key, capacity);
          reads[&way - kProfileWays].push_back(read);
          std::vector<char16_t> buffer(capacity + 1, u'#');
          size_t count = 0;
          const bool found = profile.ReadInto(section, key, buffer.data(), capacity, &count);
          ASSERT_EQ(found, read.has_value()) << "capacity " << capacity << ", pass " << pass;
          if (found) {
            EXPECT_EQ(Text(buffer.data(), count), *read) << "capacity " << capacity;
          }
        }
        std::string error;
        // The second round reads a key the pass has changed.
        if (!profile.Set(section, key, u"\"written\"", &error)) break;
      }
    }
    EXPECT_EQ(reads[0], reads[1]);
  }
}

}  // namespace
