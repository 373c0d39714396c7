#include "toolsini/tools_ini.h"

#include <algorithm>
#include <vector>

#include "toolsini/platform_profile.h"

namespace toolsini {

const Text kToolsIniPath = u".\\TOOLS.INI";

namespace {

// The text is what the buffer holds up to its terminator, as a copy with "%s" takes it. The
// reader cuts a value at its first NUL, so that is every unit the read copied.
TextView ReadToolsEntryIn(TextView section, TextView key, char16_t (&buffer)[kReadBufferSize]) {
  return TextView(buffer,
                  ReadProfileValue(section, key, u"", buffer, kReadBufferSize, kToolsIniPath));
}

// The key of the next index, counted up in its own digits as "%d" would format it.
void CountUp(size_t prefix_size, std::vector<char16_t>* key, size_t* size) {
  size_t at = *size;
  while (at > prefix_size && (*key)[at - 1] == u'9') (*key)[--at] = u'0';
  if (at > prefix_size) {
    ++(*key)[at - 1];
    return;
  }
  (*key)[prefix_size] = u'1';  // 9 to 10, 99 to 100, ...
  if (*size == key->size()) key->push_back(u'0');
  (*key)[(*size)++] = u'0';
}

}  // namespace

Text ReadToolsEntry(TextView section, TextView key) {
  char16_t buffer[kReadBufferSize];
  return Text(ReadToolsEntryIn(section, key, buffer));
}

bool WriteToolsEntry(TextView section, TextView key, TextView value, std::string* error) {
  return WriteProfileValue(section, key, value, kToolsIniPath, error);
}

NumberedEntry FindNumberedEntry(TextView section, TextView prefix, TextView marker) {
  // A scan reads thousands of entries: each key and value stays in these buffers, and only
  // the one the scan stops at becomes text of its own.
  std::vector<char16_t> key(prefix.begin(), prefix.end());
  key.resize(prefix.size() + 12);
  key[prefix.size()] = u'0';
  size_t size = prefix.size() + 1;
  char16_t buffer[kReadBufferSize];
  int index = 0;
  TextView value = ReadToolsEntryIn(section, TextView(key.data(), size), buffer);
  while (!value.empty() && !Contains(value, marker)) {
    CountUp(prefix.size(), &key, &size);
    ++index;
    value = ReadToolsEntryIn(section, TextView(key.data(), size), buffer);
  }
  NumberedEntry entry;
  entry.index = index;
  entry.key = Text(key.data(), size);
  entry.value = Text(value);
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
