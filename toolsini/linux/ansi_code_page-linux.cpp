// Code pages from glibc's iconv, completed to what Wine's converter gives, and the page Wine
// picks for the environment.
#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "toolsini/store/ansi_code_page.h"

namespace toolsini {

namespace {

struct Run {
  uint16_t first, last;  // byte pairs, lead byte high, within one lead byte's row
  char16_t unit;         // what `first` decodes to; the run counts up from it
};

struct Single {
  unsigned char byte;
  char16_t unit;
};

// Where glibc has no mapping, Wine has these: the user-defined areas of the double-byte pages
// go to the private use area, and so do a few bytes alone.
struct WineAdditions {
  unsigned number;
  char16_t default_unit;  // what a lead byte alone or an undefined pair gives
  std::vector<Run> runs;
  std::vector<Single> singles;
};

const WineAdditions* AdditionsFor(unsigned number) {
  static const WineAdditions kAdditions[] = {
      {932,
       u'\u30FB',
       {},
       {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}}},
      {936,
       u'?',
       {
           {0xA140, 0xA17E, 0xE4C6}, {0xA180, 0xA1A0, 0xE505}, {0xA240, 0xA27E, 0xE526},
           {0xA280, 0xA2A0, 0xE565}, {0xA2AB, 0xA2B0, 0xE766}, {0xA2E3, 0xA2E4, 0xE76C},
           {0xA2EF, 0xA2F0, 0xE76E}, {0xA2FD, 0xA2FE, 0xE770}, {0xA340, 0xA37E, 0xE586},
           {0xA380, 0xA3A0, 0xE5C5}, {0xA440, 0xA47E, 0xE5E6}, {0xA480, 0xA4A0, 0xE625},
           {0xA4F4, 0xA4FE, 0xE772}, {0xA540, 0xA57E, 0xE646}, {0xA580, 0xA5A0, 0xE685},
           {0xA5F7, 0xA5FE, 0xE77D}, {0xA640, 0xA67E, 0xE6A6}, {0xA680, 0xA6A0, 0xE6E5},
           {0xA6B9, 0xA6C0, 0xE785}, {0xA6D9, 0xA6DF, 0xE78D}, {0xA6EC, 0xA6ED, 0xE794},
           {0xA6F3, 0xA6F3, 0xE796}, {0xA6F6, 0xA6FE, 0xE797}, {0xA740, 0xA77E, 0xE706},
           {0xA780, 0xA7A0, 0xE745}, {0xA7C2, 0xA7D0, 0xE7A0}, {0xA7F2, 0xA7FE, 0xE7AF},
           {0xA896, 0xA8A0, 0xE7BC}, {0xA8BC, 0xA8BC, 0xE7C7}, {0xA8BF, 0xA8BF, 0xE7C8},
           {0xA8C1, 0xA8C4, 0xE7C9}, {0xA8EA, 0xA8FE, 0xE7CD}, {0xA958, 0xA958, 0xE7E2},
           {0xA95B, 0xA95B, 0xE7E3}, {0xA95D, 0xA95F, 0xE7E4}, {0xA989, 0xA995, 0xE7E7},
           {0xA997, 0xA9A3, 0xE7F4}, {0xA9F0, 0xA9FE, 0xE801}, {0xAAA1, 0xAAFE, 0xE000},
           {0xABA1, 0xABFE, 0xE05E}, {0xACA1, 0xACFE, 0xE0BC}, {0xADA1, 0xADFE, 0xE11A},
           {0xAEA1, 0xAEFE, 0xE178}, {0xAFA1, 0xAFFE, 0xE1D6}, {0xD7FA, 0xD7FE, 0xE810},
           {0xF8A1, 0xF8FE, 0xE234}, {0xF9A1, 0xF9FE, 0xE292}, {0xFAA1, 0xFAFE, 0xE2F0},
           {0xFBA1, 0xFBFE, 0xE34E}, {0xFCA1, 0xFCFE, 0xE3AC}, {0xFDA1, 0xFDFE, 0xE40A},
           {0xFE50, 0xFE7E, 0xE815}, {0xFE80, 0xFEA0, 0xE844}, {0xFEA1, 0xFEFE, 0xE468},
       },
       {{0xFF, 0xF8F5}}},
      {949,
       u'?',
       {
           {0xC9A1, 0xC9FE, 0xE000},
           {0xFEA1, 0xFEFE, 0xE05E},
       },
       {{0x80, 0x0080}, {0xFF, 0xF8F7}}},
      {950,
       u'?',
       {
           {0x8140, 0x817E, 0xEEB8}, {0x81A1, 0x81FE, 0xEEF7}, {0x8240, 0x827E, 0xEF55},
           {0x82A1, 0x82FE, 0xEF94}, {0x8340, 0x837E, 0xEFF2}, {0x83A1, 0x83FE, 0xF031},
           {0x8440, 0x847E, 0xF08F}, {0x84A1, 0x84FE, 0xF0CE}, {0x8540, 0x857E, 0xF12C},
           {0x85A1, 0x85FE, 0xF16B}, {0x8640, 0x867E, 0xF1C9}, {0x86A1, 0x86FE, 0xF208},
           {0x8740, 0x877E, 0xF266}, {0x87A1, 0x87FE, 0xF2A5}, {0x8840, 0x887E, 0xF303},
           {0x88A1, 0x88FE, 0xF342}, {0x8940, 0x897E, 0xF3A0}, {0x89A1, 0x89FE, 0xF3DF},
           {0x8A40, 0x8A7E, 0xF43D}, {0x8AA1, 0x8AFE, 0xF47C}, {0x8B40, 0x8B7E, 0xF4DA},
           {0x8BA1, 0x8BFE, 0xF519}, {0x8C40, 0x8C7E, 0xF577}, {0x8CA1, 0x8CFE, 0xF5B6},
           {0x8D40, 0x8D7E, 0xF614}, {0x8DA1, 0x8DFE, 0xF653}, {0x8E40, 0x8E7E, 0xE311},
           {0x8EA1, 0x8EFE, 0xE350}, {0x8F40, 0x8F7E, 0xE3AE}, {0x8FA1, 0x8FFE, 0xE3ED},
           {0x9040, 0x907E, 0xE44B}, {0x90A1, 0x90FE, 0xE48A}, {0x9140, 0x917E, 0xE4E8},
           {0x91A1, 0x91FE, 0xE527}, {0x9240, 0x927E, 0xE585}, {0x92A1, 0x92FE, 0xE5C4},
           {0x9340, 0x937E, 0xE622}, {0x93A1, 0x93FE, 0xE661}, {0x9440, 0x947E, 0xE6BF},
           {0x94A1, 0x94FE, 0xE6FE}, {0x9540, 0x957E, 0xE75C}, {0x95A1, 0x95FE, 0xE79B},
           {0x9640, 0x967E, 0xE7F9}, {0x96A1, 0x96FE, 0xE838}, {0x9740, 0x977E, 0xE896},
           {0x97A1, 0x97FE, 0xE8D5}, {0x9840, 0x987E, 0xE933}, {0x98A1, 0x98FE, 0xE972},
           {0x9940, 0x997E, 0xE9D0}, {0x99A1, 0x99FE, 0xEA0F}, {0x9A40, 0x9A7E, 0xEA6D},
           {0x9AA1, 0x9AFE, 0xEAAC}, {0x9B40, 0x9B7E, 0xEB0A}, {0x9BA1, 0x9BFE, 0xEB49},
           {0x9C40, 0x9C7E, 0xEBA7}, {0x9CA1, 0x9CFE, 0xEBE6}, {0x9D40, 0x9D7E, 0xEC44},
           {0x9DA1, 0x9DFE, 0xEC83}, {0x9E40, 0x9E7E, 0xECE1}, {0x9EA1, 0x9EFE, 0xED20},
           {0x9F40, 0x9F7E, 0xED7E}, {0x9FA1, 0x9FFE, 0xEDBD}, {0xA040, 0xA07E, 0xEE1B},
           {0xA0A1, 0xA0FE, 0xEE5A}, {0xFA40, 0xFA7E, 0xE000}, {0xFAA1, 0xFAFE, 0xE03F},
           {0xFB40, 0xFB7E, 0xE09D}, {0xFBA1, 0xFBFE, 0xE0DC}, {0xFC40, 0xFC7E, 0xE13A},
           {0xFCA1, 0xFCFE, 0xE179}, {0xFD40, 0xFD7E, 0xE1D7}, {0xFDA1, 0xFDFE, 0xE216},
           {0xFE40, 0xFE7E, 0xE274}, {0xFEA1, 0xFEFE, 0xE2B3},
       },
       {{0x80, 0x0080}, {0xFF, 0xF8F8}}},
  };
  for (const WineAdditions& additions : kAdditions) {
    if (additions.number == number) return &additions;
  }
  return nullptr;
}

enum class Converted { kUnit, kIncomplete, kInvalid };

// One character alone, a byte or a pair, from the initial state and flushed.
Converted ConvertOne(iconv_t cd, const unsigned char* bytes, size_t size, char16_t* unit) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char16_t out[4];
  char* in_at = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
  size_t in_left = size;
  char* out_at = reinterpret_cast<char*>(out);
  size_t out_left = sizeof out;
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
    return errno == EINVAL ? Converted::kIncomplete : Converted::kInvalid;
  }
  iconv(cd, nullptr, nullptr, &out_at, &out_left);
  if (in_left != 0 || out_left != sizeof out - sizeof out[0]) return Converted::kInvalid;
  *unit = out[0];
  return Converted::kUnit;
}

}  // namespace

bool LoadCodePageTable(unsigned number, CodePageTable* table) {
  const std::string name = "CP" + std::to_string(number);
  // Native byte order, so that a unit is read straight from the output.
  const iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const WineAdditions* additions = AdditionsFor(number);
  const char16_t default_unit = additions != nullptr ? additions->default_unit : 0;

  bool leads[256] = {};
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    char16_t unit = 0;
    switch (ConvertOne(cd, &byte, 1, &unit)) {
      case Converted::kUnit:
        table->single[b] = unit;
        break;
      case Converted::kIncomplete:
        leads[b] = default_unit != 0;
        table->single[b] = default_unit;
        break;
      case Converted::kInvalid:
        // Wine gives a byte it has no character for the control character of its value.
        table->single[b] = static_cast<char16_t>(b);
        break;
    }
  }
  if (additions != nullptr) {
    for (const Single& single : additions->singles) table->single[single.byte] = single.unit;
    for (const Run& run : additions->runs) {
      leads[run.first >> 8] = true;
      table->single[run.first >> 8] = default_unit;
    }
  }

  int rows = 0;
  for (int lead = 0; lead < 256; ++lead) {
    if (!leads[lead]) continue;
    table->row[lead] = static_cast<uint8_t>(++rows);
    table->pairs.resize(static_cast<size_t>(rows) * 256, default_unit);
    char16_t* row = &table->pairs[static_cast<size_t>(rows - 1) * 256];
    // A NUL ends the pair before it starts: the lead stands alone, the NUL follows.
    row[0] = CodePageTable::kSplit;
    for (int trail = 1; trail < 256; ++trail) {
      const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                     static_cast<unsigned char>(trail)};
      char16_t unit = 0;
      if (ConvertOne(cd, pair, 2, &unit) == Converted::kUnit) row[trail] = unit;
    }
  }
  iconv_close(cd);
  if (additions != nullptr) {
    for (const Run& run : additions->runs) {
      char16_t* row = &table->pairs[(table->row[run.first >> 8] - 1) * 256u];
      for (unsigned pair = run.first; pair <= run.last; ++pair) {
        row[pair & 0xFF] = static_cast<char16_t>(run.unit + (pair - run.first));
      }
    }
  }
  return true;
}

AnsiCodePage AnsiCodePageOfEnvironment() {
  // Wine sets its system locale from LC_CTYPE as the C library resolves it, and falls back to
  // the C locale (and 1252) where the C library does not have the locale that LC_CTYPE or LANG
  // names. A locale that LC_ALL names counts by its name alone, there or not (measured:
  // LC_ALL=ja_JP.eucJP, which the C library lacks, gives 932).
  const char* name = nullptr;
  bool by_name = false;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      by_name = variable == std::string_view("LC_ALL");
      break;
    }
  }
  unsigned number = name != nullptr ? CodePageOfLocaleName(name) : 1252;
  // Loading a locale costs time at every start, and a 1252 locale gives 1252 either way.
  if (number != 1252 && !by_name) {
    const locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) number = 1252;
    if (locale != static_cast<locale_t>(0)) freelocale(locale);
  }
  const std::optional<AnsiCodePage> page = AnsiCodePage::Numbered(number);
  return page ? *page : AnsiCodePage();
}

}  // namespace toolsini
