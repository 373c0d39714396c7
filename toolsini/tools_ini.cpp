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

// As "%d" formats a non-negative index, which a scan counts up from 0, into `key` after the
// prefix that it already holds.
TextView FormatNumberedIn(size_t prefix_size, int index, char16_t* key) {
  char16_t digits[12];
  size_t count = 0;
  unsigned rest = static_cast<unsigned>(index);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  size_t size = prefix_size;
  while (count > 0) key[size++] = digits[--count];
  return TextView(key, size);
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
  std::vector<char16_t> key(prefix.size() + 12);
  std::copy(prefix.begin(), prefix.end(), key.begin());
  char16_t buffer[kReadBufferSize];
  int index = 0;
  TextView name = FormatNumberedIn(prefix.size(), index, key.data());
  TextView value = ReadToolsEntryIn(section, name, buffer);
  while (!value.empty() && !Contains(value, marker)) {
    name = FormatNumberedIn(prefix.size(), ++index, key.data());
    value = ReadToolsEntryIn(section, name, buffer);
  }
  NumberedEntry entry;
  entry.index = index;
  entry.key = Text(name);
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
