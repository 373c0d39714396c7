#ifndef QVREG_TOOLSINI_ANSI_CODE_PAGE_H_
#define QVREG_TOOLSINI_ANSI_CODE_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "toolsini/store/text.h"

namespace toolsini {

// A code page as the platform's converter (MultiByteToWideChar) decodes it, byte by byte.
struct CodePageTable {
  // In `pairs`: the lead byte is a character on its own and the byte after it starts the next.
  static constexpr char16_t kSplit = 0xFFFF;
  char16_t single[256] = {};  // each byte alone; a lead byte alone is the page's default character
  uint8_t row[256] = {};      // 0 for a byte that leads no pair, else 1 + its row in `pairs`
  std::vector<char16_t> pairs;  // 256 units per lead byte, indexed by the byte after it
};

// The ANSI code page in which the platform's profile reader decodes a file without a byte order
// mark. Cheap to copy; the tables are built once per process and shared.
class AnsiCodePage {
 public:
  static constexpr unsigned kUtf8 = 65001;

  // Windows-1252, the page of the C locale.
  AnsiCodePage();
  // The page `number` (874, 932, 936, 949, 950, 1250 to 1258, 65001), or nullopt where the
  // platform cannot decode it.
  static std::optional<AnsiCodePage> Numbered(unsigned number);

  unsigned number() const { return number_; }

  // Decodes the character that starts at `bytes[at]` (at < bytes.size()), with `bytes` ending
  // where the converted text ends, into one or two units; returns the index after it. A double-
  // byte page's lead byte takes whatever byte follows it but a NUL.
  size_t Decode(std::string_view bytes, size_t at, char16_t units[2], size_t* count) const {
    if (table_ == nullptr) return DecodeUtf8Character(bytes, at, units, count);
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    *count = 1;
    if (table_->row[lead] != 0 && at + 1 < bytes.size()) {
      const unsigned char trail = static_cast<unsigned char>(bytes[at + 1]);
      const char16_t unit = table_->pairs[(table_->row[lead] - 1) * 256u + trail];
      if (unit != CodePageTable::kSplit) {
        units[0] = unit;
        return at + 2;
      }
    }
    units[0] = table_->single[lead];
    return at + 1;
  }

  // The table of a single- or double-byte page; none for UTF-8.
  const CodePageTable* table() const { return table_.get(); }

 private:
  AnsiCodePage(unsigned number, std::shared_ptr<const CodePageTable> table);
  unsigned number_;
  std::shared_ptr<const CodePageTable> table_;  // none for UTF-8
};

// The code page that Wine gives a process whose LC_CTYPE locale is `name` (as "zh_CN.UTF-8",
// "sr_RS@latin" or "C"), assuming the locale exists: found by language, territory and modifier;
// the codeset plays no part; 1252 for a name Wine does not know.
unsigned CodePageOfLocaleName(std::string_view name);

// Platform seam.

// The ANSI code page the platform's profile reader uses for a program started in this
// process's environment. On Windows the system's; elsewhere Wine's choice for the environment:
// the locale that LC_ALL, LC_CTYPE or LANG (the first one set and not empty) names, where the
// C library has that locale, else 1252.
AnsiCodePage AnsiCodePageOfEnvironment();

// Fills `table` with the platform's decoding of the double-byte page `number` (the single-byte
// pages are built in). False where the platform has no such page.
bool LoadCodePageTable(unsigned number, CodePageTable* table);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_ANSI_CODE_PAGE_H_
