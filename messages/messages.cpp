/*
 * Builds a message's text by copying the chosen language's wording and swapping each placeholder
 * for its argument, matched by name through the English text, so a translation may reorder them.
 */
#include "messages/messages.h"

#include <algorithm>
#include <vector>

namespace messages {

namespace {

Language g_language = Language::kEnglish;

}  // namespace

void UseLanguage(Language language) { g_language = language; }

Language CurrentLanguage() { return g_language; }

std::string Render(Language language, Id id, std::initializer_list<std::string_view> arguments) {
  // The arguments' order is that of the placeholders in the English text.
  std::vector<std::string_view> names;
  for (const char* at = MessageOf(id).english; *at != '\0'; ++at) {
    const std::string_view name(at, PlaceholderAt(at));
    // A placeholder repeated in the English text keeps its first position and uses up one
    // argument.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  std::string out;
  for (const char* at = TextOf(language, id); *at != '\0';) {
    const std::string_view name(at, PlaceholderAt(at));
    if (name.empty()) {
      out += *at++;
      continue;
    }
    const size_t index =
        static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    // A placeholder whose index has no argument is dropped from the output.
    if (index < arguments.size()) out.append(*(arguments.begin() + index));
    at += name.size();
  }
  return out;
}

}  // namespace messages
