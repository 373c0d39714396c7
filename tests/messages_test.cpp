/*
 * Checks the message table, the choice of language and the documents against one another. The
 * table's two texts are compared by their placeholders, then rendered with arguments in each
 * language. The language is worked out from locale variables or from a Windows language id, both
 * handed in as plain values, so the rows do not depend on the machine. Where the source folder is
 * known at build time, the README and the manual pages are searched for the messages, each put
 * first into the spelling that document uses.
 */
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "messages/language.h"

namespace {

using messages::Id;
using messages::Language;
using messages::LocaleVariables;

// The placeholders of `text` ("{name}"), and anything else in braces as "?".
std::vector<std::string> PlaceholdersOf(std::string_view text) {
  std::vector<std::string> found;
  // Stops at each brace of either kind. "{file} {1}" gives "{file}", "?", "?": the digit ends the
  // second name before it starts, so its opening and closing braces are each reported.
  for (size_t at = text.find_first_of("{}"); at != std::string_view::npos;
       at = text.find_first_of("{}", at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) {
      ++end;
    }
    // A name needs at least one character, so "{}" is no placeholder, and the bound on end keeps
    // an unclosed "{file" from reading past the text.
    const bool placeholder =
        text[at] == '{' && end > at + 1 && end < text.size() && text[end] == '}';
    found.push_back(placeholder ? std::string(text.substr(at, end + 1 - at)) : "?");
    // Goes on from the closing brace, which would otherwise be found next and reported as a stray
    // one.
    if (placeholder) at = end;
  }
  return found;
}

// Whether `text` holds a character of the CJK blocks (U+3000 to U+9FFF, U+FF00 to U+FFEF).
bool HasChinese(std::string_view text) {
  // These characters take three bytes in UTF-8, hence the bound. Going byte by byte is enough,
  // since the bytes after a lead lie in 0x80 to 0xBF and cannot pass for one of these leads. 中 is
  // E4 B8 AD and is found by its E4.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && next >= 0xBC && next <= 0xBF)) {
      return true;
    }
  }
  return false;
}

bool IsAscii(std::string_view text) {
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative, and
  // they would pass as ASCII.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every message has both texts, each whole in its language, with the same placeholders and
// nothing else in braces.
TEST(Messages, EveryIdHasBothTextsWithTheSamePlaceholders) {
  ASSERT_EQ(messages::kMessageCount, static_cast<size_t>(Id::kCount));
  for (size_t i = 0; i < messages::kMessageCount; ++i) {
    const messages::Message& message = messages::kMessages[i];
    SCOPED_TRACE(message.english);
    // The table stands in the order of the ids, so an id is also the index of its message. A
    // message added in a different place from its id fails here.
    EXPECT_EQ(static_cast<size_t>(message.id), i);
    // A null text must end the test here, because a string_view cannot be made from a null
    // pointer.
    ASSERT_NE(message.english, nullptr);
    ASSERT_NE(message.chinese, nullptr);
    const std::string_view english = message.english;
    const std::string_view chinese = message.chinese;
    EXPECT_FALSE(english.empty());
    EXPECT_TRUE(IsAscii(english)) << "the English text holds a character that is not ASCII";
    EXPECT_TRUE(HasChinese(chinese)) << "the Chinese text holds no Chinese: " << chinese;
    std::vector<std::string> in_english = PlaceholdersOf(english);
    std::vector<std::string> in_chinese = PlaceholdersOf(chinese);
    // Counting in the English text is enough: a stray brace in the Chinese one leaves a "?" that
    // makes the comparison of the two lists fail.
    EXPECT_EQ(std::count(in_english.begin(), in_english.end(), "?"), 0) << "a stray brace";
    std::sort(in_english.begin(), in_english.end());
    std::sort(in_chinese.begin(), in_chinese.end());
    // Sorted and without repeats, the lists compare which placeholders occur, not where or how
    // often, so a translation may reorder them or name one twice.
    in_english.erase(std::unique(in_english.begin(), in_english.end()), in_english.end());
    in_chinese.erase(std::unique(in_chinese.begin(), in_chinese.end()), in_chinese.end());
    EXPECT_EQ(in_chinese, in_english) << chinese;
    // The count kept for an id is that of different placeholders; one used twice in a text counts
    // once.
    EXPECT_EQ(static_cast<size_t>(messages::PlaceholdersOf(message.id)), in_english.size());
  }
}

// Arguments are given in one order for both languages. A text that names them the other way round
// must still put each at its own placeholder.
TEST(Messages, RenderPutsEachArgumentAtItsPlaceholderInEitherLanguage) {
  struct Row {
    const char* name;
    Language language;
    Id id;
    std::vector<std::string_view> arguments;
    std::string expected;
  };
  const Row rows[] = {
      {"no_argument", Language::kEnglish, Id::kCannotReadIt, {}, "cannot read it"},
      {"no_argument_zh", Language::kChinese, Id::kCannotReadIt, {}, "无法读取它"},
      {"one", Language::kEnglish, Id::kCannotCreate, {"'/a/b'"}, "cannot create '/a/b'"},
      {"one_zh", Language::kChinese, Id::kCannotCreate, {"'/a/b'"}, "无法创建 '/a/b'"},
      // The Chinese text names the link before the file.
      {"order_zh",
       Language::kChinese,
       Id::kNoFolderOnTheWay,
       {"'/x'", "'/l'"},
       "'/l' 所指向的路径上的 '/x' 不是文件夹"},
      {"order",
       Language::kEnglish,
       Id::kNoFolderOnTheWay,
       {"'/x'", "'/l'"},
       "'/x' on the way to what '/l' points at is no folder"},
      // What an argument holds is not read as a placeholder.
      {"braces_in_argument",
       Language::kEnglish,
       Id::kWriteFailedBecause,
       {"{1}{2}"},
       "error: writing TOOLS.INI failed: {1}{2}"},
      {"prefix_zh",
       Language::kChinese,
       Id::kWriteFailedBecause,
       {"无法创建 'x': No space left on device"},
       "错误: 写入 TOOLS.INI 失败: 无法创建 'x': No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string rendered;
    // The arguments are spelled out in braces at each call, so their number is fixed there and the
    // row's size picks the call. The default takes exactly two; a row with three needs a case of
    // its own.
    switch (row.arguments.size()) {
      case 0:
        rendered = messages::Render(row.language, row.id, {});
        break;
      case 1:
        rendered = messages::Render(row.language, row.id, {row.arguments[0]});
        break;
      default:
        rendered = messages::Render(row.language, row.id, {row.arguments[0], row.arguments[1]});
        break;
    }
    EXPECT_EQ(rendered, row.expected);
  }
}

TEST(Messages, SayUsesTheLanguageChosenAtStartUp) {
  // The language is state of the whole process. It is put back at the end so that tests run
  // afterwards find it as it was, and the checks between are EXPECTs, which do not leave the test
  // early.
  const Language before = messages::CurrentLanguage();
  messages::UseLanguage(Language::kChinese);
  EXPECT_EQ(messages::Say<Id::kDoesNotExist>("'/t/TOOLS.INI'"), "'/t/TOOLS.INI' 不存在");
  messages::UseLanguage(Language::kEnglish);
  EXPECT_EQ(messages::Say<Id::kDoesNotExist>(std::string("'/t/TOOLS.INI'")),
            "'/t/TOOLS.INI' does not exist");
  messages::UseLanguage(before);
}

// gettext's rule, with messages in English and Chinese. The locale loads unless a row says not.
TEST(GettextLanguage, FollowsTheLocaleVariablesAsGettextReadsThem) {
  struct Row {
    const char* name;
    LocaleVariables variables;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    bool locale_loads;
    Language expected;
  };
  constexpr Language kEn = Language::kEnglish;
  constexpr Language kZh = Language::kChinese;
  // The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names the locale; nullptr
  // stands for a variable that is not set. Unless that locale is C or POSIX, the LANGUAGE list
  // then decides: "fr:de_DE:zh_TW" passes over two languages without messages and gives Chinese,
  // while "fr:de" runs out and gives English even under zh_CN. An entry "C" ends the search with
  // English.
  const Row rows[] = {
      {"none_set", {}, true, kEn},
      {"lang", {nullptr, nullptr, nullptr, "zh_CN.UTF-8"}, true, kZh},
      {"lang_english", {nullptr, nullptr, nullptr, "en_US.UTF-8"}, true, kEn},
      {"lang_other_language", {nullptr, nullptr, nullptr, "de_DE.UTF-8"}, true, kEn},
      {"lang_taiwan", {nullptr, nullptr, nullptr, "zh_TW.UTF-8"}, true, kZh},
      {"lang_bare", {nullptr, nullptr, nullptr, "zh"}, true, kZh},
      {"lang_modifier", {nullptr, nullptr, nullptr, "zh_CN@pinyin"}, true, kZh},
      {"lc_all_wins", {nullptr, "C", "zh_CN.UTF-8", "zh_CN.UTF-8"}, true, kEn},
      {"lc_all_chinese", {nullptr, "zh_CN.UTF-8", "C", "en_US.UTF-8"}, true, kZh},
      {"lc_messages_before_lang", {nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8"}, true, kZh},
      {"lc_messages_english", {nullptr, nullptr, "en_GB.UTF-8", "zh_CN.UTF-8"}, true, kEn},
      {"empty_ones_do_not_count", {nullptr, "", "", "zh_CN.UTF-8"}, true, kZh},
      {"posix", {nullptr, "POSIX", nullptr, nullptr}, true, kEn},
      // LANGUAGE counts only where the locale is not C.
      {"language_under_c", {"zh_CN", "C", nullptr, nullptr}, true, kEn},
      {"language_under_posix", {"zh_CN", nullptr, nullptr, "POSIX"}, true, kEn},
      {"language_without_locale", {"zh_CN", nullptr, nullptr, nullptr}, true, kEn},
      {"language_under_c_utf8", {"zh_CN", "C.UTF-8", nullptr, nullptr}, true, kZh},
      {"language_first", {"zh_CN:en", nullptr, nullptr, "en_US.UTF-8"}, true, kZh},
      {"language_english_first", {"en:zh", nullptr, nullptr, "zh_CN.UTF-8"}, true, kEn},
      {"language_skips_others", {"fr:de_DE:zh_TW", nullptr, nullptr, "en_US.UTF-8"}, true, kZh},
      {"language_none_known", {"fr:de", nullptr, nullptr, "zh_CN.UTF-8"}, true, kEn},
      {"language_c_entry", {"C:zh", nullptr, nullptr, "zh_CN.UTF-8"}, true, kEn},
      {"language_empty_entries", {"::zh", nullptr, nullptr, "en_US.UTF-8"}, true, kZh},
      {"language_empty", {"", nullptr, nullptr, "zh_CN.UTF-8"}, true, kZh},
      // A locale that is not installed leaves the program in "C".
      {"not_installed", {nullptr, nullptr, nullptr, "zh_CN.UTF-8"}, false, kEn},
      {"not_installed_language", {"zh", nullptr, nullptr, "zh_CN.UTF-8"}, false, kEn},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(messages::GettextLanguage(row.variables, row.locale_loads), row.expected);
  }
}

TEST(LanguageOfLangId, ChineseForEveryChineseRegionAndScript) {
  struct Row {
    unsigned lang_id;
    Language expected;
  };
  // The low ten bits of a language id are the language, the rest its region or script. 0x0804,
  // 0x0C04 and 0x7C04 all leave 0x04, Chinese; 0x0409 leaves 0x09, English.
  const Row rows[] = {
      {0x0804, Language::kChinese},  // zh-CN
      {0x0404, Language::kChinese},  // zh-TW
      {0x0C04, Language::kChinese},  // zh-HK
      {0x1004, Language::kChinese},  // zh-SG
      {0x0004, Language::kChinese},  // zh-Hans
      {0x7C04, Language::kChinese},  // zh-Hant
      {0x0409, Language::kEnglish},  // en-US
      {0x0809, Language::kEnglish},  // en-GB
      {0x0411, Language::kEnglish},  // ja-JP: no messages in Japanese
      {0x0412, Language::kEnglish},  // ko-KR
      {0x0000, Language::kEnglish},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(messages::LanguageOfLangId(row.lang_id), row.expected) << std::hex << row.lang_id;
  }
}

#ifdef QVREG_SOURCE_DIR
std::string SourceFile(const std::string& name) {
  // A file that cannot be opened gives an empty string, which the caller has to check for.
  std::ifstream in(std::string(QVREG_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A message as the documents show it: "<file>" for "{file}".
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '{' ? '<' : c == '}' ? '>' : c;
  return out;
}

// As the manual page's source writes it.
std::string InRoff(const std::string& text) {
  std::string out;
  // Each character of the message is looked at once, so the backslashes added here are not escaped
  // again: "a-b" becomes "a\-b".
  for (const char c : text) {
    if (c == '\\') {
      out += "\\(rs";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string WithoutBreakPoints(std::string text) {
  // Searches again from the same place, as the erase has moved the following text there; two break
  // points in a row both go. "ab\:cd" becomes "abcd".
  for (size_t at = text.find("\\:"); at != std::string::npos; at = text.find("\\:", at)) {
    text.erase(at, 2);
  }
  return text;
}

// The README and both manual pages list every message, the README in both languages.
TEST(MessageDocsLinux, ReadmeAndManualPagesListEveryMessage) {
  const std::string readme = SourceFile("README.md");
  const std::string english_page = SourceFile("packaging/qvreg.1.in");
  // Break points may stand inside a message on this page and would hide it from a search for the
  // whole text.
  const std::string chinese_page = WithoutBreakPoints(SourceFile("packaging/qvreg.zh_CN.1.in"));
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(english_page.empty());
  ASSERT_FALSE(chinese_page.empty());
  for (const messages::Message& message : messages::kMessages) {
    if (message.id == Id::kUsage) continue;  // what --help prints
    const std::string english = Shown(message.english);
    const std::string chinese = Shown(message.chinese);
    // The backquotes are part of what is searched for, so a message that is only a piece of a
    // longer one does not count as listed.
    EXPECT_NE(readme.find("`" + english + "`"), std::string::npos) << "README: " << english;
    EXPECT_NE(readme.find("`" + chinese + "`"), std::string::npos) << "README: " << chinese;
    // The prefixes with the reason in italics.
    if (message.id == Id::kWriteFailedBecause || message.id == Id::kFolderFailedBecause) continue;
    EXPECT_NE(english_page.find(InRoff(english)), std::string::npos) << "qvreg.1: " << english;
    EXPECT_NE(chinese_page.find(InRoff(chinese)), std::string::npos) << "zh_CN: " << chinese;
  }
}
#endif

}  // namespace
