#include "toolsini/tools_ini.h"

#include "toolsini/platform_profile.h"

namespace toolsini {

const Text kToolsIniPath = u".\\TOOLS.INI";

namespace {

// Into the caller's strings, so that a scan of thousands of entries reuses their storage.
void ReadToolsEntryInto(TextView section, TextView key, Text* value) {
  char16_t buffer[kReadBufferSize];
  // The text is what the buffer holds up to its terminator, as a copy with "%s" takes it. The
  // reader cuts a value at its first NUL, so that is every unit the read copied.
  value->assign(buffer,
                ReadProfileValue(section, key, u"", buffer, kReadBufferSize, kToolsIniPath));
}

// As "%d" formats a non-negative index, which a scan counts up from 0.
void FormatNumberedInto(TextView prefix, int index, Text* key) {
  char16_t digits[12];
  size_t count = 0;
  unsigned rest = static_cast<unsigned>(index);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  key->assign(prefix);
  while (count > 0) key->push_back(digits[--count]);
}

}  // namespace

Text ReadToolsEntry(TextView section, TextView key) {
  Text value;
  ReadToolsEntryInto(section, key, &value);
  return value;
}

bool WriteToolsEntry(TextView section, TextView key, TextView value, std::string* error) {
  return WriteProfileValue(section, key, value, kToolsIniPath, error);
}

NumberedEntry FindNumberedEntry(TextView section, TextView prefix, TextView marker) {
  NumberedEntry entry;
  FormatNumberedInto(prefix, 0, &entry.key);
  ReadToolsEntryInto(section, entry.key, &entry.value);
  int next = 1;
  while (!entry.value.empty() && !Contains(entry.value, marker)) {
    FormatNumberedInto(prefix, next, &entry.key);
    ++next;
    ReadToolsEntryInto(section, entry.key, &entry.value);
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
