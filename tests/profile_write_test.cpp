/*
 * Checks how the in-memory store writes one value, down to the exact bytes of the resulting file.
 * One table holds writes that must succeed, each with its contents before and after; the other
 * holds writes that must be refused with an error and no output. Each row runs through both
 * entries of kProfileWays, which must agree. Accepted output is parsed again and written a second
 * time, so a result that looks right but reads differently, or grows with each write, fails as
 * well.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/profile_ways.h"
#include "tests/rendered.h"
#include "tests/support.h"
#include "toolsini/store/profile_in_memory.h"

namespace {

using namespace std::string_literals;
using support::kProfileWays;
using support::ProfileWay;
using support::Utf16BeFile;
using support::Utf16LeFile;
using toolsini::FromUtf8;
using toolsini::Profile;

struct WriteCase {
  const char* name;
  // A std::string, as is the contents after the write, because files may hold NUL bytes. A literal
  // with a NUL inside needs the s suffix, or the conversion would stop at that NUL.
  std::string before;
  // Section, key and value are in UTF-8 here; the test converts them.
  const char* section;
  const char* key;
  const char* value;
  std::string after;
  unsigned code_page = 1252;  // of a file without byte order mark
};

// The number must be a page the store has, since the result is dereferenced unchecked.
toolsini::AnsiCodePage Page(unsigned number) { return *toolsini::AnsiCodePage::Numbered(number); }

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// WriteCase. Failures then show the row's name in place of the raw contents, one of which is over
// 100000 bytes long.
void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

// Rules the rows pin down: names match in any letter case and keep the file's spelling; the first
// match is the one replaced; a new key goes after the last key of the section's first block, ahead
// of trailing comments and blank lines. An added line ending copies the first one in the file, so
// "[A]\nx=1\r\n" gains "j=v\n", and is CR LF where the file has none. A last line without an
// ending gets one, even when only its value is replaced.
const WriteCase kWriteCases[] = {
    {"replace_keeps_spacing_after_equals", "[UV2]\r\nCDB0 =  old  \r\n", "UV2", "CDB0", "new",
     "[UV2]\r\nCDB0 =  new\r\n"},
    {"replace_keeps_spelling", "[uv2]\ncdb0=x\n", "UV2", "CDB0", "new", "[uv2]\ncdb0=new\n"},
    {"replace_last_line_without_ending", "[S]\r\nk=old", "S", "k", "new", "[S]\r\nk=new\r\n"},
    {"replace_first_of_duplicates", "[S]\nk=1\nK=2\n[s]\nk=3\n", "S", "k", "new",
     "[S]\nk=new\nK=2\n[s]\nk=3\n"},
    {"replace_drops_rest_after_nul", "[S]\nk=ab\0cd\nj=1\n"s, "S", "k", "new", "[S]\nk=new\nj=1\n"},
    {"replace_keeps_nul_elsewhere", "x\0y\n[S]\nz=a\0b\nk=1\n"s, "S", "k", "new",
     "x\0y\n[S]\nz=a\0b\nk=new\n"s},
    {"replace_with_empty_text", "[S]\r\nk=old\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
    {"replace_keeps_other_line_endings", "[S]\r\nk=1\nj=2\r", "S", "j", "new",
     "[S]\r\nk=1\nj=new\r"},
    {"add_after_last_key_before_comments", "[S]\nk=1\n; note\n\n[T]\nt=1\n", "S", "j", "v",
     "[S]\nk=1\nj=v\n; note\n\n[T]\nt=1\n"},
    {"add_after_blank_line_inside_block", "[S]\n\nk=1\n\n", "S", "j", "v", "[S]\n\nk=1\nj=v\n\n"},
    {"add_to_section_without_keys", "[S]\n; c\n\n[T]\n", "S", "j", "v", "[S]\nj=v\n; c\n\n[T]\n"},
    {"add_after_header_without_ending", "[S]", "S", "j", "v", "[S]\r\nj=v\r\n"},
    {"add_after_key_without_ending", "[S]\nk=1", "S", "j", "v", "[S]\nk=1\nj=v\n"},
    {"add_to_first_block", "[S]\na=1\n[T]\n[S]\nb=2\n", "S", "c", "v",
     "[S]\na=1\nc=v\n[T]\n[S]\nb=2\n"},
    {"add_beside_comment_lookalike", "[S]\n;k=old\n", "S", "k", "v", "[S]\nk=v\n;k=old\n"},
    {"add_spelled_as_given", "[s]\nA=1\n", "S", "CDB2", "v", "[s]\nA=1\nCDB2=v\n"},
    {"add_in_cr_file", "[A]\rx=1\r", "A", "j", "v", "[A]\rx=1\rj=v\r"},
    {"add_uses_first_line_ending", "[A]\nx=1\r\n", "A", "j", "v", "[A]\nx=1\r\nj=v\n"},
    {"key_before_first_header_ignored", "k=1\r\n[S]\r\n", "S", "k", "v", "k=1\r\n[S]\r\nk=v\r\n"},
    {"new_section_appended", "[A]\r\nx=1\r\n\r\n", "S", "j", "v",
     "[A]\r\nx=1\r\n\r\n[S]\r\nj=v\r\n"},
    {"new_section_after_missing_ending", "[A]\nx=1", "S", "j", "v", "[A]\nx=1\n[S]\nj=v\n"},
    {"new_section_beside_unclosed_header", "[S\nk=1\n", "S", "k", "v", "[S\nk=1\n[S]\nk=v\n"},
    {"new_section_in_empty_file", "", "S", "j", "v", "[S]\r\nj=v\r\n"},
    {"new_section_keeps_junk_before_headers", "junk\r\n", "S", "j", "v", "junk\r\n[S]\r\nj=v\r\n"},
    {"same_value_same_bytes", "[S]\r\nk = v\r\n", "S", "k", "v", "[S]\r\nk = v\r\n"},
    {"long_line_elsewhere_kept", "[S]\n" + std::string(100000, 'x') + "\nk=1\n", "S", "k", "2",
     "[S]\n" + std::string(100000, 'x') + "\nk=2\n"},
    {"utf16le_replace", Utf16LeFile("[UV2]\r\nCDB0=\xC3\xA9\r\n"), "UV2", "CDB0", "new",
     Utf16LeFile("[UV2]\r\nCDB0=new\r\n")},
    {"utf16le_add_key", Utf16LeFile("[UV2]\nCDB0=a\n"), "UV2", "CDB1", "b",
     Utf16LeFile("[UV2]\nCDB0=a\nCDB1=b\n")},
    {"utf16le_new_section", Utf16LeFile(""), "S", "k", "v", Utf16LeFile("[S]\r\nk=v\r\n")},
    {"key_without_equals_gets_value", "[S]\nk \nk=old\n", "S", "k", "v", "[S]\nk=v\nk=old\n"},
    {"utf16le_odd_last_byte_completed", Utf16LeFile("[S]\nk=v\n") + "A", "S", "j", "v",
     Utf16LeFile("[S]\nk=v\nA\nj=v\n")},
    {"utf16le_odd_last_byte_replaced", Utf16LeFile("[S]\nk=v") + "A", "S", "k", "new",
     Utf16LeFile("[S]\nk=new\n")},
    {"utf8_bom_add_key", "\xEF\xBB\xBF[S]\r\n\xC3\xA9=1\r\n", "S", "k", "v",
     "\xEF\xBB\xBF[S]\r\n\xC3\xA9=1\r\nk=v\r\n"},
    {"utf16be_replace", Utf16BeFile("[UV2]\r\nCDB0=\xC3\xA9\r\n"), "UV2", "CDB0", "new",
     Utf16BeFile("[UV2]\r\nCDB0=new\r\n")},
    {"utf16be_add_key", Utf16BeFile("[UV2]\nCDB0=a\n"), "UV2", "CDB1", "b",
     Utf16BeFile("[UV2]\nCDB0=a\nCDB1=b\n")},
    {"utf16be_new_section", Utf16BeFile(""), "S", "k", "v", Utf16BeFile("[S]\r\nk=v\r\n")},
    // The reader takes an odd last byte for the unit 00 XX in either byte order.
    {"utf16be_odd_last_byte_completed", Utf16BeFile("[S]\nk=v\n") + "A", "S", "j", "v",
     Utf16BeFile("[S]\nk=v\nA\nj=v\n")},
    {"utf16be_odd_last_byte_replaced", Utf16BeFile("[S]\nk=v") + "A", "S", "k", "new",
     Utf16BeFile("[S]\nk=new\n")},
    // Under a double-byte page a lead byte takes the byte after it: the CR here, so the line
    // ends at the LF, and the value replaced runs to it.
    {"cp936_value_ending_in_lead", "[S]\r\nk=\x81\r\nj=2\r\n", "S", "k", "new",
     "[S]\r\nk=new\nj=2\r\n", 936},
    {"cp936_trail_5c_kept", "[S]\nk=\xD6\x5C\nj=1\n", "S", "j", "2", "[S]\nk=\xD6\x5C\nj=2\n", 936},
    // A lone lead byte at the end would take the added line ending; a byte that is no trail
    // keeps it the default character it reads as.
    {"cp936_lone_lead_at_end", "[S]\nk=\x81", "S", "j", "v", "[S]\nk=\x81!\nj=v\n", 936},
    {"cp932_lone_lead_at_end_new_section", "[S]\r\nk=\x81", "T", "j", "v",
     "[S]\r\nk=\x81!\r\n[T]\r\nj=v\r\n", 932},
    {"cp936_replace_lone_lead_at_end", "[S]\nk=\x81", "S", "k", "v", "[S]\nk=v\n", 936},
    // A UTF-8 sequence cut short by the end reads as one U+FFFD; added text leaves it so.
    {"utf8_cut_by_end_kept", "\xEF\xBB\xBF[S]\nk=a\xE4\xB8", "S", "j", "v",
     "\xEF\xBB\xBF[S]\nk=a\xE4\xB8\nj=v\n"},
    {"utf8_cut_by_end_took_line_feed", "\xEF\xBB\xBF[S]\nk=a\xE4\n", "S", "j", "v",
     "\xEF\xBB\xBF[S]\nk=a\xE4\n\nj=v\n"},
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

// Writes the value, compares the bytes, then reads the result back through a new Profile and
// writes the same value once more.
TEST_P(ProfileWrite, ChangesOnlyTheValue) {
  const WriteCase& c = GetParam();
  const toolsini::Text section = FromUtf8(c.section);
  const toolsini::Text key = FromUtf8(c.key);
  const toolsini::Text value = FromUtf8(c.value);
  for (const ProfileWay& way : kProfileWays) {
    SCOPED_TRACE(way.name);
    std::string after;
    std::string error;
    Profile before(c.before, Page(c.code_page), way.options);
    // An ASSERT, because the checks below need the bytes this call puts into after.
    ASSERT_TRUE(support::WriteCopy(before, section, key, value, &after, &error)) << error;
    EXPECT_EQ(after, c.after);

    // Parsed from the bytes alone, so the reads below judge what a later reader of the file would
    // get and not what the writing Profile remembers.
    Profile written(after, Page(c.code_page), way.options);
    EXPECT_EQ(written.Read(section, key), value);
    // Every other key of the section reads as before.
    for (const char16_t* other : {u"k", u"j", u"CDB0", u"CDB1"}) {
      // Compares the text, not the pointers. The written key is left out because its value may
      // change; it has been checked above.
      if (other == key) continue;
      // Both sides are optional, so a key that was missing before must still be missing, and one
      // that was there must not vanish.
      EXPECT_EQ(written.Read(section, other), before.Read(section, other))
          << toolsini::ToUtf8(other);
    }
    std::string again;
    ASSERT_TRUE(support::WriteCopy(written, section, key, value, &again, &error)) << error;
    // The value is already in place, so nothing may be added. For the lone lead byte rows this
    // shows that the '!' and the line ending are put in once and not again on each write.
    EXPECT_EQ(again, after) << "a second identical write changed the bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileWrite, ::testing::ValuesIn(kWriteCases), support::RowName());

struct RefusedCase {
  const char* name;
  std::string before;
  // UTF-16 text rather than UTF-8 literals, so that a value can carry a NUL, given with its length
  // as in Text(u"a\0b", 3).
  toolsini::Text section, key, value;
};

// Has to stay in the namespace of RefusedCase, as for WriteCase above.
void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }

// Text that would not read back as given is refused. The value "a\r\nj=2" would become two lines
// and set j as well; the key "k=j" would give the line "k=j=v", which reads as key k with the
// value "j=v"; the key ";k" would turn the line into a comment. In the cut-short UTF-8 row the
// literal is split after \xF0 because A and B are hex digits and would be taken into the escape.
const RefusedCase kRefusedCases[] = {
    {"non_ascii_into_ansi_file", "[S]\nk=1\n", u"S", u"k", u"\u00e9"},
    {"line_break_in_value", "[S]\nk=1\n", u"S", u"k", u"a\r\nj=2"},
    {"nul_in_value", "[S]\nk=1\n", u"S", u"k", toolsini::Text(u"a\0b", 3)},
    {"leading_blank_in_value", "[S]\nk=1\n", u"S", u"k", u" v"},
    {"trailing_blank_in_value", "[S]\nk=1\n", u"S", u"k", u"v\t"},
    {"equals_in_key", "[S]\n", u"S", u"k=j", u"v"},
    {"comment_key", "[S]\n", u"S", u";k", u"v"},
    {"empty_key", "[S]\n", u"S", u"", u"v"},
    {"line_break_in_section", "", u"S]\n[T", u"k", u"v"},
    // The end of the file swallows these bytes into one U+FFFD; after more text they would
    // read again.
    {"after_utf8_cut_by_end",
     "\xEF\xBB\xBF[S]\nk=\xF0"
     "AB",
     u"S", u"j", u"v"},
    {"new_section_after_utf8_cut_by_end", "\xEF\xBB\xBF[S]\nk=\xF0\x80\x80", u"T", u"j", u"v"},
    // The CR that the cut-short sequence swallowed would come back before the '='.
    // Two bytes after the lead are too few for it: it would take the '=' and the CR.
    {"empty_value_after_utf8_lead_close_to_the_end", "\xEF\xBB\xBF[S]\nk\xF2=old\r", u"S",
     u"k\uFFFD", u""},
    {"value_after_utf8_cut_by_end_before_a_break", "\xEF\xBB\xBF[S]\nk\xF2\r", u"S", u"k\uFFFD",
     u"v"},
};

class ProfileWriteRefused : public ::testing::TestWithParam<RefusedCase> {};

// A refusal must leave the output alone and say why, and both ways must give the same reason.
TEST_P(ProfileWriteRefused, LeavesNoBytes) {
  const RefusedCase& c = GetParam();
  // One slot for each way, kept outside the loop so that the messages can be compared after it.
  std::string errors[std::size(kProfileWays)];
  for (const ProfileWay& way : kProfileWays) {
    SCOPED_TRACE(way.name);
    // A marker value: an output that was merely cleared or half written would differ from it.
    std::string after = "untouched";
    // The index is the distance of way from the start of the array, which holds only while way is
    // a reference into kProfileWays; a copy would have an address elsewhere.
    std::string& error = errors[&way - kProfileWays];
    EXPECT_FALSE(support::WriteCopy(Profile(c.before, toolsini::AnsiCodePage(), way.options),
                                    c.section, c.key, c.value, &after, &error));
    EXPECT_EQ(after, "untouched");
    EXPECT_FALSE(error.empty());
  }
  // Compares exactly two slots, so a third entry in kProfileWays would need a comparison of its
  // own.
  EXPECT_EQ(errors[0], errors[1]) << "the two ways refuse for different reasons";
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileWriteRefused, ::testing::ValuesIn(kRefusedCases),
                         support::RowName());

}  // namespace
