#include "tests/crosscheck/locale_scenarios.h"

#include <iconv.h>

#include "toolsini/store/text.h"

namespace crosscheck {

namespace {

// The UTF-8 text `utf8` in ANSI code page `code_page`; written out in the source as UTF-8 so
// that a reader sees the characters.
std::string Ansi(unsigned code_page, const std::string& utf8) {
  iconv_t encoder = iconv_open(("CP" + std::to_string(code_page)).c_str(), "UTF-8");
  if (encoder == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = utf8, out(utf8.size() * 2, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  size_t in_left = in.size(), out_left = out.size();
  const bool ok = iconv(encoder, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1);
  iconv_close(encoder);
  if (!ok) return {};
  out.resize(out.size() - out_left);
  return out;
}

std::string Utf16BeFile(const std::string& utf8) {
  std::string bytes = "\xFE\xFF";
  for (char16_t c : toolsini::FromUtf8(utf8)) {
    bytes.push_back(static_cast<char>(c >> 8));
    bytes.push_back(static_cast<char>(c & 0xFF));
  }
  return bytes;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

#define DB_NEW "C51\\Quorvine\\CDB\\QV.CDB(\"Quorvine MCU Database\")"
#define DRV_NEW "Quorvine\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")"
#define DRV_KEEP "BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")"
#define IDE_CDB "CDB0=UV4\\C51.CDB(\"Generic 8051 Devices\")\r\n"
#define IDE_TDRV "TDRV0=BIN\\MON51.DLL (\"Monitor-51 Driver\")\r\n"

// With the entry to keep after it: 200 characters for the IDE, 344 bytes.
const std::string kLongChinesePath = "D:\\" + Repeat("开发工具软件目录\\", 18);
// The last character's trail byte is 0x5C: no backslash before "QV-" for the IDE.
const std::string kTrailChinese = "D:\\工具\\乗";     // 乗: 81 5C in 936
const std::string kTrailJapanese = "D:\\ツール\\表";  // 表: 95 5C in 932

}  // namespace

const std::vector<LocaleScenario>& LocaleScenarios() {
  static const std::vector<LocaleScenario> scenarios = {
      // The maker's driver is registered already, its path within the 259 characters the IDE
      // reads: the pass adds only the database.
      {"long_path_936", 936,
       Ansi(936, "[UV2]\r\n" IDE_CDB "\r\n[C51]\r\n" IDE_TDRV "TDRV1=" + kLongChinesePath +
                     DRV_KEEP "\r\n"),
       Ansi(936, "[UV2]\r\n" IDE_CDB "CDB1=" DB_NEW "\r\n\r\n[C51]\r\n" IDE_TDRV "TDRV1=" +
                     kLongChinesePath + DRV_KEEP "\r\n")},
      // Another program's driver whose folder ends in a trail byte 0x5C: not the maker's, so
      // the driver goes into the first free entry and that one stays.
      {"trail_5c_936", 936,
       Ansi(936, "[C51]\r\n" IDE_TDRV "TDRV1=" + kTrailChinese + "QV-PROBE.dll(\"Other\")\r\n"),
       Ansi(936, "[C51]\r\n" IDE_TDRV "TDRV1=" + kTrailChinese +
                     "QV-PROBE.dll(\"Other\")\r\nTDRV2=" DRV_NEW "\r\n[UV2]\r\nCDB0=" DB_NEW
                     "\r\n")},
      {"trail_5c_932", 932,
       Ansi(932, "[C51]\r\n" IDE_TDRV "TDRV1=" + kTrailJapanese + "QV-PROBE.dll(\"Other\")\r\n"),
       Ansi(932, "[C51]\r\n" IDE_TDRV "TDRV1=" + kTrailJapanese +
                     "QV-PROBE.dll(\"Other\")\r\nTDRV2=" DRV_NEW "\r\n[UV2]\r\nCDB0=" DB_NEW
                     "\r\n")},
      // Big-endian UTF-16 stays so; both entries go in after the IDE's.
      {"utf16be", 0,
       Utf16BeFile("[UV2]\r\n" IDE_CDB "ORGANIZATION=\"实验室\"\r\n[C51]\r\n" IDE_TDRV),
       Utf16BeFile("[UV2]\r\n" IDE_CDB "ORGANIZATION=\"实验室\"\r\nCDB1=" DB_NEW
                   "\r\n[C51]\r\n" IDE_TDRV "TDRV1=" DRV_NEW "\r\n")},
      // 259 characters between the quotes: the IDE reads 258 of them, without the closing
      // parenthesis, so the entry is the maker's but not the one to keep, and is rewritten.
      {"quoted_259", 0, "[C51]\r\nTDRV0=\"D:\\" + std::string(220, 'p') + "\\" DRV_KEEP "\"\r\n",
       "[C51]\r\nTDRV0=" DRV_NEW "\r\n[UV2]\r\nCDB0=" DB_NEW "\r\n"},
      // E0 80 80 is two U+FFFD for the IDE: the entry to keep ends at unit 260 and is cut.
      {"invalid_utf8", 0,
       "\xEF\xBB\xBF[C51]\r\nTDRV0=" + std::string(223, 'p') + "\xE0\x80\x80" DRV_KEEP "\r\n",
       "\xEF\xBB\xBF[C51]\r\nTDRV0=" DRV_NEW "\r\n[UV2]\r\nCDB0=" DB_NEW "\r\n"},
  };
  return scenarios;
}

}  // namespace crosscheck
