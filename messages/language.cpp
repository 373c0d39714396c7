#include "messages/language.h"

#include <optional>
#include <string_view>

namespace messages {

namespace {

bool Set(const char* value) { return value != nullptr && value[0] != '\0'; }

// The language part of a locale name: "zh" of "zh_CN.UTF-8@x".
std::string_view LanguagePart(std::string_view name) {
  return name.substr(0, name.find_first_of("_.@"));
}

// The language of messages a name asks for, where there are messages in it.
std::optional<Language> MessagesIn(std::string_view name) {
  if (name == "C" || name == "POSIX") return Language::kEnglish;
  const std::string_view language = LanguagePart(name);
  if (language == "en") return Language::kEnglish;
  if (language == "zh") return Language::kChinese;
  return std::nullopt;
}

}  // namespace

Language GettextLanguage(const LocaleVariables& variables, bool locale_loads) {
  const char* locale = Set(variables.lc_all)        ? variables.lc_all
                       : Set(variables.lc_messages) ? variables.lc_messages
                       : Set(variables.lang)        ? variables.lang
                                                    : "C";
  const std::string_view name = locale;
  if (name == "C" || name == "POSIX" || !locale_loads) return Language::kEnglish;
  if (Set(variables.language)) {
    std::string_view list = variables.language;
    while (!list.empty()) {
      const size_t colon = list.find(':');
      const std::string_view entry = list.substr(0, colon);
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      if (entry.empty()) continue;
      if (const std::optional<Language> language = MessagesIn(entry)) return *language;
    }
    // gettext shows the untranslated messages then, not the locale's.
    return Language::kEnglish;
  }
  return MessagesIn(name).value_or(Language::kEnglish);
}

Language LanguageOfLangId(unsigned lang_id) {
  constexpr unsigned kPrimaryLanguageMask = 0x3FF;  // PRIMARYLANGID
  constexpr unsigned kChinese = 0x04;               // LANG_CHINESE
  return (lang_id & kPrimaryLanguageMask) == kChinese ? Language::kChinese : Language::kEnglish;
}

}  // namespace messages
