#include "registration/unregistration.h"

#include <utility>
#include <vector>

#include "registration/entries.h"
#include "toolsini/tools_ini.h"

namespace registration {

using toolsini::ProfileSession;
using toolsini::Text;
using toolsini::TextView;

namespace {

char16_t FoldAscii(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// Whether `key` is `prefix` followed by a number as "%d" writes it, the prefix in any ASCII
// letter case as the platform matches names.
bool IsNumberedKey(TextView key, TextView prefix) {
  if (key.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(key[i]) != FoldAscii(prefix[i])) return false;
  }
  const TextView number = key.substr(prefix.size());
  if (number.size() > 1 && number[0] == u'0') return false;
  for (const char16_t unit : number) {
    if (unit < u'0' || unit > u'9') return false;
  }
  return true;
}

// The numbered keys as the IDE reads them: from index 0 up to the first that reads empty.
void AddKeysTheIdeReads(ProfileSession& session, TextView section, TextView prefix,
                        std::vector<Text>* keys) {
  for (int index = 0;; ++index) {
    Text key = toolsini::FormatNumbered(prefix, index);
    if (toolsini::ReadToolsEntry(session, section, key).empty()) return;
    keys->push_back(std::move(key));
  }
}

bool BlankEntriesThatRead(ProfileSession& session, TextView section, TextView prefix,
                          TextView value, std::string* error) {
  // The names as the file holds them: a number past the first empty key, or a key in other
  // letter case, is the IDE's entry all the same. The platform's listing ends at a key with an
  // empty name, and the IDE reads on past it: its own keys are looked at too, all of them
  // before the first write. A key found twice reads empty the second time.
  std::vector<Text> keys = session.KeyNames(section);
  AddKeysTheIdeReads(session, section, prefix, &keys);
  for (const Text& key : keys) {
    if (!IsNumberedKey(key, prefix) || toolsini::ReadToolsEntry(session, section, key) != value) {
      continue;
    }
    if (!toolsini::WriteToolsEntry(session, section, key, kBlank, error)) return false;
  }
  return true;
}

}  // namespace

bool UnregisterDeviceDatabase(ProfileSession& session, std::string* error) {
  return BlankEntriesThatRead(session, kDatabaseSection, kDatabasePrefix, kDatabaseValue, error);
}

bool UnregisterTargetDriver(ProfileSession& session, std::string* error) {
  return BlankEntriesThatRead(session, kDriverSection, kDriverPrefix, kDriverValue, error);
}

bool UnregisterFromToolchain(ProfileSession& session, std::string* error) {
  // A file whose content could not be read may hold the entries all the same: saying that there
  // was nothing to take out would report a failure as success, as a registration never does.
  return session.Readable(error) && UnregisterDeviceDatabase(session, error) &&
         UnregisterTargetDriver(session, error);
}

}  // namespace registration
