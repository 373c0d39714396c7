#ifndef QVREG_MESSAGES_LANGUAGE_H_
#define QVREG_MESSAGES_LANGUAGE_H_

#include "messages/message_table.h"

// The user's language, from what each platform says it is. The platforms read it (app/startup-*);
// the rules are here, where both builds test them.

namespace messages {

// The locale variables, each null where it is not set.
struct LocaleVariables {
  const char* language = nullptr;  // LANGUAGE
  const char* lc_all = nullptr;
  const char* lc_messages = nullptr;
  const char* lang = nullptr;
};

// The language gettext would show a program's messages in, the program having English and
// Chinese ones. The locale of messages is named by the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty, "C" where none is. Where that locale is "C" or "POSIX", or is not
// installed (`locale_loads` false, as setlocale would fail), the messages are English and
// LANGUAGE does not count. Otherwise a LANGUAGE that is not empty comes first: a list of
// languages separated by colons, of which the first that messages exist in decides ("C" or
// "POSIX" there means English; a language neither English nor Chinese is passed over; none left:
// English). Without it the locale's own language decides. A language is the part of a name
// before "_", "." or "@": "zh", "zh_CN.UTF-8" and "zh_TW" are Chinese.
Language GettextLanguage(const LocaleVariables& variables, bool locale_loads);

// Chinese where the primary language of the Windows language identifier `lang_id` (such as
// GetUserDefaultUILanguage's) is Chinese, whatever the region or script; English otherwise.
Language LanguageOfLangId(unsigned lang_id);

}  // namespace messages

#endif  // QVREG_MESSAGES_LANGUAGE_H_
