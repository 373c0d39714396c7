#include "toolsini/tools_ini.h"

#include "toolsini/platform_profile.h"

namespace toolsini {

const Text kToolsIniPath = u".\\TOOLS.INI";

Text ReadToolsEntry(TextView section, TextView key) {
  char16_t buffer[kReadBufferSize];
  ReadProfileValue(section, key, u"", buffer, kReadBufferSize, kToolsIniPath);
  return Text(buffer);
}

bool WriteToolsEntry(TextView section, TextView key, TextView value, std::string* error) {
  return WriteProfileValue(section, key, value, kToolsIniPath, error);
}

NumberedEntry FindNumberedEntry(TextView section, TextView prefix, TextView marker) {
  NumberedEntry entry;
  entry.key = FormatNumbered(prefix, 0);
  entry.value = ReadToolsEntry(section, entry.key);
  int next = 1;
  while (!entry.value.empty() && !Contains(entry.value, marker)) {
    entry.key = FormatNumbered(prefix, next);
    ++next;
    entry.value = ReadToolsEntry(section, entry.key);
  }
  entry.index = next - 1;
  return entry;
}

namespace {

constexpr int kPassAttempts = 5;

// Ends the session whatever leaves the scope, an exception too: its lock must go.
struct SessionGuard {
  ~SessionGuard() { EndProfileSession(); }
};

}  // namespace

bool UpdateToolsIni(const std::function<bool(std::string* error)>& pass, std::string* error) {
  if (!BeginProfileSession(kToolsIniPath, error)) return false;
  SessionGuard guard;
  for (int attempt = 0; attempt < kPassAttempts; ++attempt) {
    if (!pass(error)) return false;
    switch (CommitProfileSession(error)) {
      case CommitOutcome::kCommitted:
        return true;
      case CommitOutcome::kFailed:
        return false;
      case CommitOutcome::kChangedMeanwhile:
        break;
    }
  }
  return false;  // the commit said why
}

}  // namespace toolsini
