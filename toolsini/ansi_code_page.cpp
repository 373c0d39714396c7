/*
 * Supplies the tables that turn the bytes of an ANSI code page into UTF-16 units, and picks a page
 * number for a locale name. Tables are shared by number through one mutex-guarded map, so pages
 * with the same number point at the same read-only table. UTF-8 goes round that map and carries no
 * table. The locale lookup stands apart: it yields just a number, from a fixed list, and loads
 * nothing.
 */
#include "toolsini/ansi_code_page.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace toolsini {

namespace {

// A missing or unreadable table leaves each byte its own unit rather than no page at all.
std::shared_ptr<const CodePageTable> Latin1Table() {
  auto table = std::make_shared<CodePageTable>();
  for (int b = 0; b < 256; ++b) table->single[b] = static_cast<char16_t>(b);
  return table;
}

// Tables are built on first use and kept for the process: a pass constructs a store for every
// state of the file, and building a double-byte table converts some 30,000 byte pairs.
std::shared_ptr<const CodePageTable> SharedTable(unsigned number) {
  static std::mutex mutex;
  static std::map<unsigned, std::shared_ptr<const CodePageTable>> tables;
  // Held while a table is loaded too, so threads that ask for the same number at once wait for one
  // build instead of each making their own.
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = tables.find(number);
  if (found != tables.end()) return found->second;
  auto table = std::make_shared<CodePageTable>();
  std::shared_ptr<const CodePageTable> shared;
  if (LoadCodePageTable(number, table.get())) shared = std::move(table);
  // A failed load is stored as null as well: later calls for that number get null at once and the
  // load is not tried again in this process.
  tables.emplace(number, shared);
  return shared;
}

}  // namespace

AnsiCodePage::AnsiCodePage(unsigned number, std::shared_ptr<const CodePageTable> table)
    : number_(number), table_(std::move(table)) {}

// The number stays 1252 even where the Latin-1 table stands in, so the number alone does not tell
// which table is in use.
AnsiCodePage::AnsiCodePage() : number_(1252), table_(SharedTable(1252)) {
  if (table_ == nullptr) table_ = Latin1Table();
}

std::optional<AnsiCodePage> AnsiCodePage::Numbered(unsigned number) {
  // The null table is deliberate here, whereas a null from SharedTable means the page could not be
  // loaded and yields no page.
  if (number == kUtf8) return AnsiCodePage(number, nullptr);
  std::shared_ptr<const CodePageTable> table = SharedTable(number);
  if (table == nullptr) return std::nullopt;
  return AnsiCodePage(number, std::move(table));
}

unsigned CodePageOfLocaleName(std::string_view name) {
  // Measured on Wine 8 for every locale glibc supports; all others get 1252. A modifier is
  // listed only where it changes the page of its locale.
  static const std::pair<std::string_view, unsigned> kPages[] = {
      {"am_ET", 65001},
      {"ar_AE", 1256},
      {"ar_BH", 1256},
      {"ar_DZ", 1256},
      {"ar_EG", 1256},
      {"ar_IQ", 1256},
      {"ar_JO", 1256},
      {"ar_KW", 1256},
      {"ar_LB", 1256},
      {"ar_LY", 1256},
      {"ar_MA", 1256},
      {"ar_OM", 1256},
      {"ar_QA", 1256},
      {"ar_SA", 1256},
      {"ar_SY", 1256},
      {"ar_TN", 1256},
      {"ar_YE", 1256},
      {"as_IN", 65001},
      {"be_BY", 1251},
      {"be_BY@latin", 1252},
      {"bg_BG", 1251},
      {"bn_BD", 65001},
      {"bn_IN", 65001},
      {"bo_CN", 65001},
      {"chr_US", 65001},
      {"ckb_IQ", 1256},
      {"cs_CZ", 1250},
      {"dv_MV", 65001},
      {"dz_BT", 65001},
      {"el_GR", 1253},
      {"et_EE", 1257},
      {"fa_IR", 1256},
      {"gu_IN", 65001},
      {"he_IL", 1255},
      {"hi_IN", 65001},
      {"hr_HR", 1250},
      {"hu_HU", 1250},
      {"hy_AM", 65001},
      {"ja_JP", 932},
      {"ka_GE", 65001},
      {"kk_KZ", 65001},
      {"km_KH", 65001},
      {"kn_IN", 65001},
      {"ko_KR", 949},
      {"kok_IN", 65001},
      {"ks_IN@devanagari", 65001},
      {"ky_KG", 1251},
      {"lo_LA", 65001},
      {"lt_LT", 1257},
      {"lv_LV", 1257},
      {"mi_NZ", 65001},
      {"mk_MK", 1251},
      {"ml_IN", 65001},
      {"mn_MN", 1251},
      {"mni_IN", 65001},
      {"mr_IN", 65001},
      {"mt_MT", 65001},
      {"my_MM", 65001},
      {"ne_NP", 65001},
      {"om_ET", 65001},
      {"or_IN", 65001},
      {"pa_IN", 65001},
      {"pl_PL", 1250},
      {"ps_AF", 65001},
      {"ro_RO", 1250},
      {"ru_RU", 1251},
      {"sa_IN", 65001},
      {"sah_RU", 1251},
      {"sd_IN@devanagari", 65001},
      {"si_LK", 65001},
      {"sk_SK", 1250},
      {"sl_SI", 1250},
      {"so_SO", 65001},
      {"sq_AL", 1250},
      {"sr_RS@latin", 1250},
      {"st_ZA", 65001},
      {"syr", 65001},
      {"ta_IN", 65001},
      {"ta_LK", 65001},
      {"te_IN", 65001},
      {"tg_TJ", 1251},
      {"th_TH", 874},
      {"ti_ER", 65001},
      {"ti_ET", 65001},
      {"tk_TM", 1250},
      {"tr_TR", 1254},
      {"ts_ZA", 65001},
      {"tt_RU", 1251},
      {"ug_CN", 1256},
      {"uk_UA", 1251},
      {"ur_IN", 1256},
      {"ur_PK", 1256},
      {"uz_UZ@cyrillic", 1251},
      {"ve_ZA", 65001},
      {"vi_VN", 1258},
      {"zh_CN", 936},
      {"zh_HK", 950},
      {"zh_SG", 936},
      {"zh_TW", 950},
  };
  const size_t dot = name.find('.');
  const size_t at = name.find('@');
  // npos is the largest size_t, so the minimum is whichever mark comes first, or the whole name
  // where there is neither. "sr_RS.UTF-8@latin" gives "sr_RS", and the modifier below becomes
  // "latin".
  const std::string_view locale = name.substr(0, std::min(dot, at));
  std::string_view modifier;
  if (at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    modifier = modifier.substr(0, modifier.find('.'));
  }
  const auto find = [](std::string_view key) -> std::optional<unsigned> {
    for (const auto& [listed, page] : kPages) {
      if (listed == key) return page;
    }
    return std::nullopt;
  };
  if (!modifier.empty()) {
    // The key with its modifier goes first, since it may differ from the plain locale:
    // "be_BY@latin" is 1252 but "be_BY" 1251. An unlisted modifier falls through to the plain
    // locale, so "ru_RU@x" still gets 1251.
    if (const auto page = find(std::string(locale) + "@" + std::string(modifier))) return *page;
  }
  return find(locale).value_or(1252);
}

}  // namespace toolsini
