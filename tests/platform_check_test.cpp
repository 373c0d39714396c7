// The checks of the store against the platform's listings, on listings written out by hand.
#include "toolsini/platform_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using toolsini::MadeWrite;
using toolsini::Text;
using toolsini::TextView;

// Sections in file order, each with its listed lines.
using Sections = std::vector<std::pair<Text, std::vector<Text>>>;

// A listing held in memory in place of the platform's. The views handed out point into the texts
// of sections_, so those texts must stay unchanged for the object's life, and lines_[i] belongs to
// sections_[i]. A copy would still hold views of the original's texts, so the tests build each
// Listing where it is used.
class Listing : public toolsini::ProfileListing {
 public:
  explicit Listing(Sections sections) : sections_(std::move(sections)) {
    // The loop runs over the member, not the parameter, which has been moved from by now. It binds
    // by reference because a view of a loop copy would dangle after the round.
    for (const auto& [name, lines] : sections_) {
      names_.push_back(name);
      lines_.emplace_back(lines.begin(), lines.end());
    }
  }
  const std::vector<TextView>& Names() override { return names_; }
  const std::vector<TextView>& Lines(TextView section) override {
    // A linear search from the front, so of two blocks whose names differ only in ASCII case the
    // earlier one answers.
    for (size_t i = 0; i < sections_.size(); ++i) {
      if (Upper(sections_[i].first) == Upper(Text(section))) return lines_[i];  // the first block
    }
    return none_;
  }

 private:
  // Folds ASCII letters only: 'a' is 97 and becomes 65, 'A', while a letter such as é stays as it
  // is. Section names that differ in the case of such letters therefore count as different
  // sections.
  static Text Upper(Text text) {
    for (char16_t& c : text) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    return text;
  }
  Sections sections_;
  std::vector<TextView> names_;
  std::vector<std::vector<TextView>> lines_;
  // Lines returns a reference, so the empty answer for a missing section has to live as long as
  // the listing does.
  const std::vector<TextView> none_;
};

// One read as the store is said to have answered it. The capacity counts UTF-16 units with the
// terminator among them: 260 leaves room for 259 units of value, 10 for 9. The constructor lets a
// row leave the capacity out.
struct Seen {
  Seen(Text section_, Text key_, Text seen_, size_t capacity_ = 260)
      : section(std::move(section_)),
        key(std::move(key_)),
        seen(std::move(seen_)),
        capacity(capacity_) {}
  Text section, key, seen;
  size_t capacity;
};

struct ReadsCase {
  const char* name;
  Sections file;
  std::vector<Seen> reads;
  bool agree;
};

// One section for most read rows: a plain value, a key listed twice in different case with the
// first value quoted, a line without '=', and a value of 300 units that does not fit the default
// buffer. It stands before the table because the rows copy it while the globals are initialized in
// order.
const Sections kDrivers = {{u"C51",
                            {u"TDRV0=BIN\\A.DLL", u"tdrv1=\"quoted\"", u"TDRV1=later", u"TDRV2",
                             u"TDRV3=" + Text(300, u'x')}}};

// The cut rows all read TDRV3: with the default 260 units the platform gives 259 of the 300
// characters, with 10 it gives 9, and a read that claims all 300 through 260 units must be
// refused.
const std::vector<ReadsCase> kReadsCases = {
    {"same_value", kDrivers, {Seen(u"C51", u"TDRV0", u"BIN\\A.DLL")}, true},
    {"other_value", kDrivers, {Seen(u"C51", u"TDRV0", u"BIN\\B.DLL")}, false},
    {"names_ignore_ascii_case", kDrivers, {Seen(u"c51", u"Tdrv0", u"BIN\\A.DLL")}, true},
    {"first_line_wins_quotes_go", kDrivers, {Seen(u"C51", u"TDRV1", u"quoted")}, true},
    {"a_later_line_is_not_read", kDrivers, {Seen(u"C51", u"TDRV1", u"later")}, false},
    {"line_without_equals_reads_the_fallback", kDrivers, {Seen(u"C51", u"TDRV2", u"")}, true},
    {"missing_key_reads_the_fallback", kDrivers, {Seen(u"C51", u"TDRV9", u"")}, true},
    {"missing_key_read_as_a_value", kDrivers, {Seen(u"C51", u"TDRV9", u"x")}, false},
    {"missing_section", kDrivers, {Seen(u"UV2", u"CDB0", u"")}, true},
    // The listing ends a line's string at a NUL in its value, and what the reader returns ends
    // there too, the blanks before it kept.
    {"value_cut_at_a_nul_keeps_its_blanks",
     {{u"C51", {u"TDRV0=ab "}}},
     {Seen(u"C51", u"TDRV0", u"ab ")},
     true},
    {"cut_by_the_buffer", kDrivers, {Seen(u"C51", u"TDRV3", Text(259, u'x'))}, true},
    {"cut_by_a_smaller_buffer", kDrivers, {Seen(u"C51", u"TDRV3", Text(9, u'x'), 10)}, true},
    {"not_cut", kDrivers, {Seen(u"C51", u"TDRV3", Text(300, u'x'))}, false},
    {"one_of_many_disagrees",
     kDrivers,
     {Seen(u"C51", u"TDRV0", u"BIN\\A.DLL"), Seen(u"C51", u"TDRV1", u"quoted"),
      Seen(u"C51", u"TDRV2", u"?")},
     false},
};

class PlatformReads : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(PlatformReads, AgreeOnlyWhereEveryReadSawWhatThePlatformReads) {
  const ReadsCase& c = GetParam();
  Listing listing(c.file);
  toolsini::ReadLog log;
  // The fallback is empty in each row, so a missing key and an empty value look alike here. The
  // test with thousands of lines passes a fallback of its own to tell them apart.
  for (const Seen& read : c.reads) log.Add(read.section, read.key, u"", read.capacity, read.seen);
  std::string why;
  EXPECT_EQ(toolsini::ReadsAgree(listing, log, &why), c.agree) << why;
  // A refusal must come from comparing a value with the platform's, which the message shows; a
  // refusal for another cause does not pass.
  if (!c.agree) {
    EXPECT_NE(why.find("the platform reads"), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlatformReads, ::testing::ValuesIn(kReadsCases), support::RowName());

// One outcome of writing to kBefore: the listing afterwards, the writes said to have led there,
// and whether the two fit together.
struct WritesCase {
  const char* name;
  Sections after;
  std::vector<MadeWrite> writes;
  bool agree;
};

// The state before the writes in each row. Rows take over untouched sections as kBefore[i], so
// this has to be initialized before the table. ARM has no lines, which makes the rows cover a
// section that must survive though it holds no key.
const Sections kBefore = {
    {u"UV2", {u"CDB0=UV4\\C51.CDB"}},
    {u"C51", {u"PATH=\"C:\\IDE\"", u"TDRV0=BIN\\A.DLL", u"TDRV1=BIN\\QV-OLD"}},
    {u"ARM", {}}};

// Lines that were written and lines that were not follow different rules. A written key may be
// listed in other letter case, as cdb1 for CDB1, but an unwritten line whose name turns from PATH
// to path is refused. Values on both are compared as read: PATH may lose its quotes, while one
// more backslash inside them is a change. Of the writes S/k=1 and s/K=2 the second counts, as both
// name the same key.
const std::vector<WritesCase> kWritesCases = {
    {"key_added_and_value_replaced",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB", u"CDB1=NEW"}},
      {u"C51", {u"PATH=\"C:\\IDE\"", u"TDRV0=BIN\\A.DLL", u"TDRV1="}},
      {u"ARM", {}}},
     {{u"UV2", u"CDB1", u"NEW"}, {u"C51", u"TDRV1", u""}},
     true},
    {"section_added_by_a_write",
     {kBefore[0], kBefore[1], kBefore[2], {u"S", {u"k=v"}}},
     {{u"S", u"k", u"v"}},
     true},
    {"written_blanks_are_cut_by_the_reader",
     {kBefore[0], kBefore[1], kBefore[2], {u"S", {u"k=v"}}},
     {{u"S", u"k", u"  v "}},
     true},
    {"last_write_of_a_key_counts",
     {kBefore[0], kBefore[1], kBefore[2], {u"S", {u"k=2"}}},
     {{u"S", u"k", u"1"}, {u"s", u"K", u"2"}},
     true},
    {"written_value_reads_otherwise",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB", u"CDB1=NEW(cut"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB1", u"NEW(cut)"}},
     false},
    {"written_key_missing",
     {kBefore[0], kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB1", u"NEW"}},
     false},
    {"other_line_changed",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB", u"CDB1=NEW"}},
      {u"C51", {u"PATH=\"C:\\IDE\\\"", u"TDRV0=BIN\\A.DLL", u"TDRV1=BIN\\QV-OLD"}},
      {u"ARM", {}}},
     {{u"UV2", u"CDB1", u"NEW"}},
     false},
    {"other_line_lost",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB", u"CDB1=NEW"}},
      {u"C51", {u"PATH=\"C:\\IDE\"", u"TDRV0=BIN\\A.DLL"}},
      {u"ARM", {}}},
     {{u"UV2", u"CDB1", u"NEW"}},
     false},
    // What the platform's reader returns is compared, not the listed line: the store leaves a
    // line alone whose value reads as the one written.
    {"written_value_kept_in_its_quotes",
     {{u"UV2", {u"CDB0=\"UV4\\C51.CDB\""}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"UV4\\C51.CDB"}},
     true},
    {"written_value_kept_in_single_quotes",
     {{u"UV2", {u"CDB0='UV4\\C51.CDB'"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"UV4\\C51.CDB"}},
     true},
    {"quotes_written_and_read_away",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"\"UV4\\C51.CDB\""}},
     true},
    {"mismatched_quotes_stay",
     {{u"UV2", {u"CDB0=\"UV4\\C51.CDB'"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"UV4\\C51.CDB"}},
     false},
    {"quotes_inside_the_value_stay",
     {{u"UV2", {u"CDB0=\"UV4\\C51.CDB(\"x\")\""}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"UV4\\C51.CDB(\"x\")"}},
     true},
    {"written_with_blanks_around",
     {{u"UV2", {u"CDB0=\"UV4\\C51.CDB\""}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u" UV4\\C51.CDB\t"}},
     true},
    {"blanks_inside_the_quotes_are_read",
     {{u"UV2", {u"CDB0=\" UV4\\C51.CDB\""}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"UV4\\C51.CDB"}},
     false},
    {"key_listed_in_other_case",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB", u"cdb1=NEW"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB1", u"NEW"}},
     true},
    {"key_listed_twice_the_first_reads",
     {{u"UV2", {u"CDB0=NEW", u"CDB0=UV4\\C51.CDB"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"NEW"}},
     true},
    {"key_listed_twice_the_second_is_not_read",
     {{u"UV2", {u"CDB0=UV4\\C51.CDB", u"CDB0=NEW"}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", u"NEW"}},
     false},
    // Through the IDE's 260 units the closing quote's cut takes the 259th character along.
    {"quoted_value_of_259_reads_cut_through_the_ides_buffer",
     {{u"UV2", {u"CDB0=\"" + Text(259, u'x') + u"\""}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", Text(259, u'x')}},
     false},
    {"quoted_value_of_258_reads_whole",
     {{u"UV2", {u"CDB0=\"" + Text(258, u'x') + u"\""}}, kBefore[1], kBefore[2]},
     {{u"UV2", u"CDB0", Text(258, u'x')}},
     true},
    {"other_line_loses_quotes_that_read_away",
     {kBefore[0], {u"C51", {u"PATH=C:\\IDE", u"TDRV0=BIN\\A.DLL", u"TDRV1=NEW"}}, kBefore[2]},
     {{u"C51", u"TDRV1", u"NEW"}},
     true},
    {"other_line_in_other_case",
     {kBefore[0], {u"C51", {u"path=\"C:\\IDE\"", u"TDRV0=BIN\\A.DLL", u"TDRV1=NEW"}}, kBefore[2]},
     {{u"C51", u"TDRV1", u"NEW"}},
     false},
    {"section_lost", {kBefore[0], kBefore[1]}, {}, false},
    {"section_added_without_a_write", {kBefore[0], kBefore[1], kBefore[2], {u"S", {}}}, {}, false},
    {"sections_reordered", {kBefore[1], kBefore[0], kBefore[2]}, {}, false},
};

class PlatformWrites : public ::testing::TestWithParam<WritesCase> {};

// Both listings are made afresh for each row, and only the one after the writes varies. The
// wording of a refusal is left open, since rows are refused for different reasons; it just may not
// be empty.
TEST_P(PlatformWrites, AgreeOnlyWhereTheWritesAloneChangedWhatThePlatformReads) {
  const WritesCase& c = GetParam();
  Listing before(kBefore);
  Listing after(c.after);
  std::string why;
  EXPECT_EQ(toolsini::WritesAgree(before, after, c.writes, &why), c.agree) << why;
  if (!c.agree) {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlatformWrites, ::testing::ValuesIn(kWritesCases),
                         support::RowName());

// The raw lines of one section, and the key names the store is said to list for it.
struct KeyNamesCase {
  const char* name;
  std::vector<Text> lines;
  std::vector<Text> seen;
  bool agree;
};

// In the first row CDB1= counts although its value is empty, NOVALUE does not for want of '=', and
// cdb2 keeps the case it is listed in.
const std::vector<KeyNamesCase> kKeyNamesCases = {
    {"keys_with_equals_in_order",
     {u"CDB0=a", u"CDB1=", u"NOVALUE", u"cdb2=c"},
     {u"CDB0", u"CDB1", u"cdb2"},
     true},
    {"a_key_left_out", {u"CDB0=a", u"CDB1=b"}, {u"CDB0"}, false},
    {"a_key_without_equals_listed", {u"CDB0=a", u"NOVALUE"}, {u"CDB0", u"NOVALUE"}, false},
    {"the_platform_stops_at_an_empty_name", {u"CDB0=a", u"=x", u"CDB1=b"}, {u"CDB0"}, true},
    {"the_store_goes_on_past_an_empty_name",
     {u"CDB0=a", u"=x", u"CDB1=b"},
     {u"CDB0", u"CDB1"},
     false},
};

class PlatformKeyNames : public ::testing::TestWithParam<KeyNamesCase> {};

TEST_P(PlatformKeyNames, AgreeOnlyWhereTheListingIsThePlatforms) {
  const KeyNamesCase& c = GetParam();
  // The section is listed as UV2 and asked for as uv2, so the agreeing rows also need section
  // names to match without regard to ASCII case.
  Listing listing({{u"UV2", c.lines}});
  std::string why;
  EXPECT_EQ(toolsini::KeyNamesAgree(listing, {{u"uv2", c.seen}}, &why), c.agree) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlatformKeyNames, ::testing::ValuesIn(kKeyNamesCases),
                         support::RowName());

// Listings of thousands of lines are looked up through tables: every key of a large section is
// found, its first line read, a key listed again later in other letter case is not, and a key
// the section lacks reads the fallback.
TEST(PlatformListingsOfThousandsOfLines, ReadsFindTheFirstLineOfEveryKey) {
  std::vector<Text> lines;
  toolsini::ReadLog log;
  std::vector<Text> keys, values;
  for (int i = 0; i < 3000; ++i) {
    keys.push_back(toolsini::FromUtf8("TDRV" + std::to_string(i)));
    values.push_back(toolsini::FromUtf8("BIN\\D" + std::to_string(i) + ".DLL"));
    lines.push_back(keys.back() + u"=" + values.back());
  }
  // Matches TDRV17 apart from its case and stands behind all 3000 lines, so a table that let later
  // lines replace earlier ones would answer "later".
  lines.push_back(u"tdrv17=later");
  for (int i = 0; i < 3000; ++i) log.Add(u"C51", keys[i], u"", 260, values[i]);
  // The keys end at TDRV2999, so this one is missing. Its fallback is not empty, which shows that
  // the fallback itself is compared.
  log.Add(u"C51", u"TDRV3000", u"none", 260, u"none");
  Listing listing({{u"C51", lines}});
  std::string why;
  EXPECT_TRUE(toolsini::ReadsAgree(listing, log, &why)) << why;
  // One wrong read makes a whole log disagree, so the wrong answer gets a log of its own.
  toolsini::ReadLog later;
  later.Add(u"C51", u"TDRV17", u"", 260, u"later");
  EXPECT_FALSE(toolsini::ReadsAgree(listing, later, &why));
}

// Reads mostly follow the listing's order, and the line after the last one found is tried
// first: where that line is a key listed again, its first line is the one read.
TEST(PlatformListingsOfThousandsOfLines, AReadInTheListingsOrderMeetsAKeyListedAgain) {
  // After B is found on the second line, the next line is a=3, which also matches a read of A. The
  // answer must still be 1, from the first line. The reads of C and then B go on forward and then
  // back again.
  Listing listing({{u"C51", {u"A=1", u"B=2", u"a=3", u"C=4"}}});
  std::string why;
  toolsini::ReadLog first;
  for (const auto& [key, seen] : std::vector<std::pair<Text, Text>>{
           {u"A", u"1"}, {u"B", u"2"}, {u"A", u"1"}, {u"C", u"4"}, {u"B", u"2"}}) {
    first.Add(u"C51", key, u"", 260, seen);
  }
  EXPECT_TRUE(toolsini::ReadsAgree(listing, first, &why)) << why;
  toolsini::ReadLog later;
  // Reading B first puts the lookup right before a=3, so the wrong answer 3 is offered just where
  // a shortcut would accept it.
  later.Add(u"C51", u"B", u"", 260, u"2");
  later.Add(u"C51", u"A", u"", 260, u"3");
  EXPECT_FALSE(toolsini::ReadsAgree(listing, later, &why));
}

// A written section's other lines are compared whatever the length of their names, those whose
// length is a written key's, modulo 64 too.
TEST(PlatformListingsOfThousandsOfLines, UnwrittenLinesOfAWrittenSectionAreCompared) {
  // 65 modulo 64 is 1, the length of the written key A, so this unwritten name falls together with
  // it wherever lengths are told apart modulo 64.
  const Text long_key(65, u'B');
  std::vector<Text> lines_before = {u"A=1", long_key + u"=2"};
  for (int i = 0; i < 2000; ++i)
    lines_before.push_back(toolsini::FromUtf8("K" + std::to_string(i) + "=v"));
  std::vector<Text> lines_after = lines_before;
  lines_after[0] = u"A=new";
  Listing before({{u"S", lines_before}});
  const std::vector<MadeWrite> writes = {{u"S", u"A", u"new"}};
  std::string why;
  Listing after({{u"S", lines_after}});
  EXPECT_TRUE(toolsini::WritesAgree(before, after, writes, &why)) << why;
  for (const size_t changed : {size_t{1}, size_t{1500}}) {
    // Starting from lines_after keeps the write itself in place, so the one added x is all there
    // is to refuse.
    std::vector<Text> otherwise = lines_after;
    otherwise[changed] += u"x";
    Listing changed_after({{u"S", otherwise}});
    EXPECT_FALSE(toolsini::WritesAgree(before, changed_after, writes, &why)) << changed;
  }
}

}  // namespace
