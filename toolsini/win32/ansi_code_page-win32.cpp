// The platform's own converter is the reference here: the tables are what it gives.
#include <windows.h>

#include "toolsini/store/ansi_code_page.h"

namespace toolsini {

namespace {

// The units that MultiByteToWideChar makes of `size` bytes, at most two.
int Convert(unsigned number, const unsigned char* bytes, int size, char16_t units[2]) {
  wchar_t wide[4];
  const int count =
      MultiByteToWideChar(number, 0, reinterpret_cast<const char*>(bytes), size, wide, 4);
  for (int i = 0; i < count && i < 2; ++i) units[i] = static_cast<char16_t>(wide[i]);
  // The count is not capped at two, so callers can tell one unit from several; on 0, `units` stays
  // as it was.
  return count;
}

}  // namespace

// Fills the table in two passes: single bytes first, noting which are lead bytes, then a row of
// 256 trail bytes for each lead. An unknown code page returns false before the table is touched.
bool LoadCodePageTable(unsigned number, CodePageTable* table) {
  CPINFO info;
  if (!GetCPInfo(number, &info)) return false;
  bool leads[256] = {};
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    char16_t units[2] = {};
    if (Convert(number, &byte, 1, units) >= 1) table->single[b] = units[0];
    leads[b] = info.MaxCharSize > 1 && IsDBCSLeadByteEx(number, byte);
  }
  int rows = 0;
  for (int lead = 0; lead < 256; ++lead) {
    if (!leads[lead]) continue;
    // Rows count from 1, so row 1 holds pairs 0 to 255 and row 2 holds 256 to 511.
    table->row[lead] = static_cast<uint8_t>(++rows);
    table->pairs.resize(static_cast<size_t>(rows) * 256, CodePageTable::kSplit);
    // Taken after the resize, which may move the storage.
    char16_t* row = &table->pairs[static_cast<size_t>(rows - 1) * 256];
    for (int trail = 0; trail < 256; ++trail) {
      const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                     static_cast<unsigned char>(trail)};
      char16_t units[2] = {};
      // Only a pair that makes exactly one unit is stored; others keep kSplit.
      if (Convert(number, pair, 2, units) == 1) row[trail] = units[0];
    }
  }
  return true;
}

AnsiCodePage AnsiCodePageOfEnvironment() {
  const std::optional<AnsiCodePage> page = AnsiCodePage::Numbered(GetACP());
  // Falls back to a default-constructed page when Numbered yields none.
  return page ? *page : AnsiCodePage();
}

}  // namespace toolsini
