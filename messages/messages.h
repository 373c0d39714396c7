#ifndef QVREG_MESSAGES_MESSAGES_H_
#define QVREG_MESSAGES_MESSAGES_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "messages/message_table.h"

// Every message the tool prints is made here, from its id (messages/message_table.h) and its
// arguments, in the one language the platform chose at start-up: a message is never half in
// one language and half in the other. What comes from outside (names, paths, the system's error
// text) goes in as an argument, escaped by the caller as every message escapes it.

namespace messages {

// The language of every message from now on; set once, at start-up. English until then.
void UseLanguage(Language language);
Language CurrentLanguage();

// Message `id` in `language`, each placeholder replaced by its argument: the n-th of `arguments`
// for the n-th placeholder of the English text.
std::string Render(Language language, Id id, std::initializer_list<std::string_view> arguments);

// Message `kId` in the language chosen at start-up. It takes as many arguments as it has
// placeholders, which the compiler checks.
template <Id kId, typename... Arguments>
std::string Say(const Arguments&... arguments) {
  static_assert(sizeof...(Arguments) == PlaceholdersOf(kId),
                "a message takes one argument for each of its placeholders");
  return Render(CurrentLanguage(), kId, {std::string_view(arguments)...});
}

}  // namespace messages

#endif  // QVREG_MESSAGES_MESSAGES_H_
