#include "registration/unregistration.h"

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

bool BlankEntriesThatRead(ProfileSession& session, TextView section, TextView prefix,
                          TextView value, std::string* error) {
  // The names as the file holds them: a number past the first empty key, or a key in other
  // letter case, is the IDE's entry all the same.
  const std::vector<Text> keys = session.KeyNames(section);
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
  return UnregisterDeviceDatabase(session, error) && UnregisterTargetDriver(session, error);
}

}  // namespace registration
