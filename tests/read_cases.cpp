/*
 * Holds the expected outcome of looking up one key in an INI file, as a table of raw file bytes,
 * section, key and the value that must come back. Nothing is parsed here: the rows are plain data,
 * built once and handed out through a single accessor. Several files appear in two rows with
 * different lookups, so that a rule is pinned from both sides, what is found and what must stay
 * missing. The first rows cover line ends, headers, comments, quotes and NUL bytes; later groups
 * turn to code pages, the buffer's cut, broken UTF-8 and big-endian UTF-16.
 */
#include "tests/read_cases.h"

#include "tests/support.h"

namespace support {

using namespace std::string_literals;

namespace {

// Counts copies of `text`, not bytes, which the length rows rely on. In cp936_long_path_fits 160
// copies of a two-byte character make 320 bytes but 160 characters, so the path is 4 + 160 + 9 =
// 173 characters and fits the buffer, although its 333 bytes would not.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  // A count of zero or less skips the loop and gives an empty string.
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A std::string rather than a bare literal, so that `kBom8 + "..."` joins text; two literals
// cannot be added with +. The table copies it when it is first built, so ReadCases must not be
// called for the first time from another file's static initializer, which may run before this
// constant is constructed.
const std::string kBom8 = "\xEF\xBB\xBF";

}  // namespace

// The length rows come in neighbours because the result does not grow evenly with the input.
// Unquoted, 300 characters come back as 259, the buffer's 260 units less the terminator. Between
// quotes, 258 characters come back whole, 259 come back as 258, and 260 come back as 259. The `E`
// marks the last character before the closing quote, so its absence from the expected value shows
// what was lost. Changing one of these counts by one tests a different case.
const std::vector<ReadCase>& ReadCases() {
  // Rows fill ReadCase by position; leaving out the last field selects the "C" locale. An expected
  // "" means the key was found with an empty value, while std::nullopt means no value was found.
  // Files with a NUL byte need the `s` suffix: without it the string would stop at the NUL, and
  // nul_cut would shrink to "k=ab" and still pass without testing anything. A hex escape swallows
  // all hex digits after it, which is why "\xF0" and "AB" are separate literals. The u8 literals
  // convert to std::string only before C++20.
  static const std::vector<ReadCase> cases = {
      {"crlf", "[UV2]\r\nCDB0=a\r\nCDB1=b\r\n", "UV2", "CDB1", "b"},
      {"lf", "[UV2]\nCDB0=a\nCDB1=b\n", "UV2", "CDB1", "b"},
      {"cr", "[UV2]\rCDB0=a\rCDB1=b\r", "UV2", "CDB1", "b"},
      {"mixed_runs", "[UV2]\n\r\r\nCDB0=a\n\rCDB1=b", "UV2", "CDB1", "b"},
      {"no_final_line_ending", "[UV2]\r\nCDB0=last", "UV2", "CDB0", "last"},
      {"blanks_cut", " \t[ UV2 ]\x0b\r\n\x0c CDB0 \t=\x1a a  b \t\r\n", "UV2", "CDB0", "a  b"},
      {"comment_is_no_key", "[UV2]\r\n;CDB0=x\r\n", "UV2", "CDB0", std::nullopt},
      {"indented_comment_is_no_key", "[UV2]\r\n \t;CDB0=x\r\nCDB0=y\r\n", "UV2", "CDB0", "y"},
      {"hash_is_ordinary", "[S]\n#k=v\n", "S", "#k", "v"},
      {"semicolon_inside_value", "[S]\nk=v ;x\n", "S", "k", "v ;x"},
      {"header_junk_after_bracket", "[UV2] junk ]x\nCDB0=a\n", "UV2] junk", "CDB0", "a"},
      {"header_name_to_last_bracket", "[UV2]]\nCDB0=a\n", "UV2]", "CDB0", "a"},
      {"header_name_not_first_bracket", "[UV2]]\nCDB0=a\n", "UV2", "CDB0", std::nullopt},
      {"bracket_line_without_close_is_no_header", "[UV2]\n[C51\nTDRV0=x\n", "UV2", "TDRV0", "x"},
      {"no_header_no_section", "[UV2]\n[C51\nTDRV0=x\n", "C51", "TDRV0", std::nullopt},
      {"before_first_header", "CDB0=a\r\n[UV2]\r\n", "UV2", "CDB0", std::nullopt},
      {"names_ignore_ascii_case", "[uv2]\r\ncdb0=a\r\n", "UV2", "CDB0", "a"},
      {"non_ascii_names_exact_ansi", "[S]\n\xC4=1\n", "S", "\xC3\xA4", std::nullopt},
      {"non_ascii_names_match_ansi", "[S]\n\xC4=1\n", "S", "\xC3\x84", "1"},
      {"non_ascii_names_exact_utf8", "\xEF\xBB\xBF[S]\n\xC3\x84=1\n", "S", "\xC3\xA4",
       std::nullopt},
      {"first_block_only", "[UV2]\nCDB0=a\n[C51]\n[uv2]\nCDB0=b\nCDB1=c\n", "UV2", "CDB1",
       std::nullopt},
      {"first_block_wins", "[UV2]\nCDB0=a\n[UV2]\nCDB0=b\n", "UV2", "CDB0", "a"},
      {"first_line_wins", "[S]\nk=a\nK=b\n", "S", "k", "a"},
      {"line_without_equals_hides_later_key", "[S]\nk\nk=v\n", "S", "k", std::nullopt},
      {"line_without_equals_is_no_value", "[S]\nk\n", "S", "k", std::nullopt},
      {"quotes_removed", "[S]\nk= \"a b\" \n", "S", "k", "a b"},
      {"single_quotes_removed", "[S]\nk='a'\n", "S", "k", "a"},
      {"blanks_inside_quotes_kept", "[S]\nk=\" a \"\n", "S", "k", " a "},
      {"only_outer_pair", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
      {"mismatched_quotes_kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
      {"lone_quote_kept", "[S]\nk=\"\n", "S", "k", "\""},
      {"empty_quotes", "[S]\nk=\"\"\n", "S", "k", ""},
      {"quote_inside_kept", "[S]\nk=a(\"b\")\n", "S", "k", "a(\"b\")"},
      {"empty_value", "[S]\nk=\n", "S", "k", ""},
      {"blank_value", "[S]\nk= \t \n", "S", "k", ""},
      {"missing_key", "[S]\nk=v\n", "S", "j", std::nullopt},
      {"nul_ends_value", "[S]\nk=ab\0cd\nj=2\n"s, "S", "j", "2"},
      {"nul_cut", "[S]\nk=ab\0cd\n"s, "S", "k", "ab"},
      {"nul_ends_key_name", "[S]\nk\0x=v\n"s, "S", "k", "v"},
      {"nul_cut_after_blanks", "[S]\nk= ab \0 cd \n"s, "S", "k", "ab "},
      {"nul_cut_before_quotes", "[S]\nk=\"ab\0cd\"\n"s, "S", "k", "\"ab"},
      {"nul_first_is_no_key", "[S]\n\0k=v\n"s, "S", "k", std::nullopt},
      {"nul_ends_section_name", "[S\0x]\nk=v\n"s, "S", "k", "v"},
      {"utf16le", Utf16LeFile("[UV2]\r\nCDB0=\xC3\xA9\xE4\xB8\xAD\r\n"), "UV2", "CDB0",
       "\xC3\xA9\xE4\xB8\xAD"},
      {"utf16le_names_ignore_case", Utf16LeFile("[uv2]\ncdb0 = x\n"), "UV2", "CDB0", "x"},
      // Wine reads an odd last byte as one more unit whose other half is whatever its buffer
      // held (U+0341, U+7841, ... from run to run): no read of that unit can be held against it.
      {"utf16le_odd_last_byte_after_a_line", Utf16LeFile("[S]\nk=v\n") + "\x41", "S", "k", "v"},
      {"utf8_bom", "\xEF\xBB\xBF[UV2]\r\nCDB0=\xC3\xA9\r\n", "UV2", "CDB0", "\xC3\xA9"},
      {"utf8_bom_header_on_first_line", "\xEF\xBB\xBF[UV2]\nCDB0=a\n", "UV2", "CDB0", "a"},
      {"ansi_bytes_are_characters", "[S]\nk=\xE9\xFF\n", "S", "k", "\xC3\xA9\xC3\xBF"},
      {"empty_file", "", "S", "k", std::nullopt},

      // Read by Wine under the row's locale. A file without byte order mark goes whole through
      // the locale's code page before it is parsed, so a lead byte takes the byte after it, line
      // breaks included.
      {"cp1252_c1_range",
       "[S]\nk=\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
       "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\n",
       "S", "k",
       u8"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D"
       u8"\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A"
       u8"\u0153\u009D\u017E\u0178"},
      {"cp936_long_path_fits", "[C51]\r\nTDRV0=BIN\\" + Repeat("\xD6\xD0", 160) + "\\QV-X.DLL\r\n",
       "C51", "TDRV0", "BIN\\" + Repeat(u8"\u4E2D", 160) + "\\QV-X.DLL", "zh_CN.UTF-8"},
      {"cp936_cut_counts_characters", "[C51]\r\nTDRV0=" + Repeat("\xD6\xD0", 300) + "\r\n", "C51",
       "TDRV0", Repeat(u8"\u4E2D", 259), "zh_CN.UTF-8"},
      {"cp936_trail_5c_is_no_backslash", "[C51]\r\nTDRV0=BIN\\\x81\x5CQV-X.DLL\r\n", "C51", "TDRV0",
       u8"BIN\\\u4E57QV-X.DLL", "zh_CN.UTF-8"},
      {"cp936_lead_takes_line_feed", "[S]\nk=\x81\nj=2\n", "S", "k", "?j=2", "zh_CN.UTF-8"},
      {"cp936_lead_takes_line_feed_next_key", "[S]\nk=\x81\nj=2\n", "S", "j", std::nullopt,
       "zh_CN.UTF-8"},
      {"cp936_lead_takes_equals", "[S]\nk\x81=v\nk=w\n", "S", "k", "w", "zh_CN.UTF-8"},
      {"cp936_lead_before_nul", "[S]\nk=a\x81\0b\n"s, "S", "k", "a?", "zh_CN.UTF-8"},
      {"cp936_lead_at_end", "[S]\nk=a\x81", "S", "k", "a?", "zh_CN.UTF-8"},
      {"cp936_lone_bytes", "[S]\nk=\x80\xFF\n", "S", "k", u8"\u20AC\uF8F5", "zh_CN.UTF-8"},
      {"cp936_user_defined_area", "[S]\nk=\xA1\x40\xAA\xA1\n", "S", "k", u8"\uE4C6\uE000",
       "zh_CN.UTF-8"},
      {"cp936_names", "[\xD6\xD0]\n\xC4\xE3=1\n", u8"\u4E2D", u8"\u4F60", "1", "zh_CN.UTF-8"},
      {"cp932_trail_5c_is_no_backslash", "[C51]\r\nTDRV0=BIN\\\x95\x5CQV-X.DLL\r\n", "C51", "TDRV0",
       u8"BIN\\\u8868QV-X.DLL", "ja_JP.UTF-8"},
      {"cp932_lead_takes_carriage_return", "[S]\r\nk=\x81\r\nj=2\r\n", "S", "k", u8"\u30FB",
       "ja_JP.UTF-8"},
      {"cp932_lone_bytes", "[S]\nk=\x80\xA0\xB1\xFD\n", "S", "k", u8"\u0080\uF8F0\uFF71\uF8F1",
       "ja_JP.UTF-8"},
      {"cp950_user_defined_area", "[S]\nk=\x81\x40\xA4\x40\n", "S", "k", u8"\uEEB8\u4E00",
       "zh_TW.UTF-8"},
      {"cp949_5c_is_no_trail", "[S]\nk=\xB0\x5CQV\n", "S", "k", "?QV", "ko_KR.UTF-8"},
      {"utf8_as_ansi_code_page", "[S]\nk=\xE4\xB8\xAD<\xE0\x80\x80>\n", "S", "k",
       u8"\u4E2D<\uFFFD\uFFFD>", "hi_IN.UTF-8"},

      // The buffer's cut comes before the quotes: the closing quote must fit too.
      {"quoted_258_fits", "[S]\nk=\"" + Repeat("x", 258) + "\"\n", "S", "k", Repeat("x", 258)},
      {"quoted_259_loses_its_last", "[S]\nk=\"" + Repeat("x", 258) + "E\"\n", "S", "k",
       Repeat("x", 258)},
      {"quoted_260_cut", "[S]\nk=\"" + Repeat("x", 259) + "E\"\n", "S", "k", Repeat("x", 259)},
      {"opening_quote_only", "[S]\nk=\"" + Repeat("x", 300) + "\n", "S", "k",
       "\"" + Repeat("x", 258)},

      // Broken UTF-8 as Wine's converter decodes it.
      {"utf8_overlong_three", kBom8 + "[S]\nk=<\xE0\x80\x80>\n", "S", "k", u8"<\uFFFD\uFFFD>"},
      {"utf8_overlong_four", kBom8 + "[S]\nk=<\xF0\x80\x80\x80>\n", "S", "k",
       u8"<\uFFFD\uFFFD\uFFFD>"},
      {"utf8_overlong_two", kBom8 + "[S]\nk=<\xC0\xAF>\n", "S", "k", u8"<\uFFFD\uFFFD>"},
      {"utf8_surrogate", kBom8 + "[S]\nk=<\xED\xA0\x80>\n", "S", "k", u8"<\uFFFD\uFFFD>"},
      {"utf8_past_10ffff", kBom8 + "[S]\nk=<\xF4\x90\x80\x80>\n", "S", "k",
       u8"<\uFFFD\uFFFD\uFFFD>"},
      {"utf8_truncated", kBom8 + "[S]\nk=<\xE4\xB8><\xF0\x9F\x98>\n", "S", "k",
       u8"<\uFFFD><\uFFFD>"},
      {"utf8_no_lead", kBom8 + "[S]\nk=<\xF5\xF8\xFE\xFF>\n", "S", "k",
       u8"<\uFFFD\uFFFD\uFFFD\uFFFD>"},
      {"utf8_cut_by_end_takes_the_rest",
       kBom8 + "[S]\nk=a\xF0"
               "AB",
       "S", "k", u8"a\uFFFD"},
      {"utf8_broken_name", kBom8 + "[S]\nk\xFF=v\n", "S", u8"k\uFFFD", "v"},

      {"utf16be", Utf16BeFile("[UV2]\r\nCDB0=\xC3\xA9\xE4\xB8\xAD\r\n"), "UV2", "CDB0",
       "\xC3\xA9\xE4\xB8\xAD"},
      {"utf16be_names_ignore_case", Utf16BeFile("[uv2]\ncdb0 = x\n"), "UV2", "CDB0", "x"},
      {"utf16be_odd_last_byte_after_a_line", Utf16BeFile("[S]\nk=v\n") + "A", "S", "k", "v"},
      {"utf16be_mark_alone", "\xFE\xFF", "S", "k", std::nullopt},
  };
  // The static local is built on the first call and lives until the program ends, so references to
  // rows stay valid between tests. Later calls return the same vector, and const keeps one test
  // from altering the rows another will see.
  return cases;
}

}  // namespace support
