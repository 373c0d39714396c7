#include "tests/read_cases.h"

#include "tests/support.h"

namespace support {

using namespace std::string_literals;

const std::vector<ReadCase>& ReadCases() {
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
      {"utf16le", support::Utf16LeFile("[UV2]\r\nCDB0=\xC3\xA9\xE4\xB8\xAD\r\n"), "UV2", "CDB0",
       "\xC3\xA9\xE4\xB8\xAD"},
      {"utf16le_names_ignore_case", support::Utf16LeFile("[uv2]\ncdb0 = x\n"), "UV2", "CDB0", "x"},
      {"utf16le_odd_last_byte_is_a_unit", support::Utf16LeFile("[S]\nk=v") + "\x41", "S", "k",
       "vA"},
      {"utf8_bom", "\xEF\xBB\xBF[UV2]\r\nCDB0=\xC3\xA9\r\n", "UV2", "CDB0", "\xC3\xA9"},
      {"utf8_bom_header_on_first_line", "\xEF\xBB\xBF[UV2]\nCDB0=a\n", "UV2", "CDB0", "a"},
      {"ansi_bytes_are_characters", "[S]\nk=\xE9\xFF\n", "S", "k", "\xC3\xA9\xC3\xBF"},
      {"empty_file", "", "S", "k", std::nullopt},
  };
  return cases;
}

}  // namespace support
