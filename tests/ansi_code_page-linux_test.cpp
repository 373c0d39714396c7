// The code page that Wine would read TOOLS.INI with, from the environment qvreg runs in.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "toolsini/store/ansi_code_page.h"

namespace {

class Environment {
 public:
  Environment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~Environment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // Sets LC_ALL, LC_CTYPE and LANG; nullptr unsets.
  void Set(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* values[] = {lc_all, lc_ctype, lang};
    for (size_t i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

bool Installed(const char* name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  freelocale(locale);
  return true;
}

TEST(AnsiCodePageLinux, FollowsLcCtypeAsWineDoes) {
  if (!Installed("ja_JP.UTF-8") || !Installed("zh_CN.UTF-8")) {
    GTEST_SKIP() << "needs the locales ja_JP.UTF-8 and zh_CN.UTF-8 (localedef -i ja_JP -f UTF-8 "
                    "ja_JP.UTF-8, likewise zh_CN)";
  }
  ASSERT_FALSE(Installed("xx_YY.UTF-8"));
  ASSERT_FALSE(Installed("ja_JP.eucJP"));
  struct Row {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    unsigned page;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, 1252},
      {nullptr, nullptr, "ja_JP.UTF-8", 932},
      {nullptr, "ja_JP.UTF-8", "zh_CN.UTF-8", 932},
      {"zh_CN.UTF-8", "C", "ja_JP.UTF-8", 936},
      {"", "", "ja_JP.UTF-8", 932},
      {"C.UTF-8", "ja_JP.UTF-8", nullptr, 1252},
      // A locale the C library does not have leaves Wine in the C locale, whatever follows,
      // where LC_CTYPE or LANG names it; where LC_ALL does, its name alone counts.
      {"xx_YY.UTF-8", "ja_JP.UTF-8", nullptr, 1252},
      {nullptr, "xx_YY.UTF-8", "ja_JP.UTF-8", 1252},
      {"ja_JP.eucJP", nullptr, nullptr, 932},
  };
  Environment environment;
  for (const Row& row : rows) {
    environment.Set(row.lc_all, row.lc_ctype, row.lang);
    EXPECT_EQ(toolsini::AnsiCodePageOfEnvironment().number(), row.page)
        << "LC_ALL=" << (row.lc_all ? row.lc_all : "(unset)")
        << " LC_CTYPE=" << (row.lc_ctype ? row.lc_ctype : "(unset)")
        << " LANG=" << (row.lang ? row.lang : "(unset)");
  }
}

}  // namespace
