#include "toolsini/tools_ini.h"

#include <memory>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/other_copies.h"

namespace toolsini {

using messages::Id;
using messages::Say;

const Text kToolsIniPath = u".\\TOOLS.INI";

namespace {

// The text is what the buffer holds up to its terminator, as a copy with "%s" takes it. The
// reader cuts a value at its first NUL, so that is every unit the read copied.
TextView ReadToolsEntryIn(ProfileSession& session, TextView section, TextView key,
                          char16_t (&buffer)[kReadBufferSize]) {
  return TextView(buffer, session.Read(section, key, u"", buffer, kReadBufferSize));
}

// The key of the next index, counted up in its own digits as "%d" would format it.
void CountUp(size_t prefix_size, Text* key) {
  size_t at = key->size();
  while (at > prefix_size && (*key)[at - 1] == u'9') (*key)[--at] = u'0';
  if (at > prefix_size) {
    ++(*key)[at - 1];
  } else {
    (*key)[prefix_size] = u'1';  // 9 to 10, 99 to 100, ...
    key->push_back(u'0');
  }
}

}  // namespace

Text ReadToolsEntry(ProfileSession& session, TextView section, TextView key) {
  char16_t buffer[kReadBufferSize];
  return Text(ReadToolsEntryIn(session, section, key, buffer));
}

bool WriteToolsEntry(ProfileSession& session, TextView section, TextView key, TextView value,
                     std::string* error) {
  return session.Write(section, key, value, error);
}

NumberedEntry FindNumberedEntry(ProfileSession& session, TextView section, TextView prefix,
                                TextView marker) {
  // A scan reads thousands of entries: each value stays in this buffer, and only the one the
  // scan stops at becomes text of its own.
  NumberedEntry entry;
  entry.key = Text(prefix) + u'0';
  char16_t buffer[kReadBufferSize];
  TextView value = ReadToolsEntryIn(session, section, entry.key, buffer);
  while (!value.empty() && !Contains(value, marker)) {
    CountUp(prefix.size(), &entry.key);
    ++entry.index;
    value = ReadToolsEntryIn(session, section, entry.key, buffer);
  }
  entry.value = Text(value);
  return entry;
}

bool RunPass(ProfileSession& first, const Pass& pass, std::string* error,
             const EdgeLimits& limits) {
  // No pause between attempts: the session has read the file anew already, and a pause would
  // only give the next save more time to land before the commit.
  Backoff changing(limits.changing_wait);
  ProfileSession* session = &first;
  std::string why;  // of the last commit
  for (int attempt = 1;; ++attempt) {
    if (!pass(*session, error)) return false;
    why.clear();
    switch (session->Commit(&why)) {
      case CommitOutcome::kCommitted:
        return true;
      case CommitOutcome::kFailed:
        *error = why;
        return false;
      case CommitOutcome::kChangedMeanwhile:
        break;
    }
    if (ProfileSession* next = session->HandedOverTo()) session = next;
    if (changing.Over() && attempt >= limits.pass_attempts) break;
  }
  // A session that gave a reason of its own for the last run again (the Windows one handing the
  // pass to the platform's writer) had not seen the file change: that reason stands.
  *error = !why.empty() ? why : Say<Id::kKeepsChanging>(session->QuotedForMessages());
  return false;
}

namespace {

// One file, one transaction: its lock is given up before the next file's is taken. A missing file
// is refused with `refuse_missing` where given, and left missing, the pass done, where
// `missing_is_done`.
bool UpdateFile(const Text& path, const Pass& pass, std::string* error, const EdgeLimits& limits,
                const std::optional<std::string>& refuse_missing, bool missing_is_done) {
  const std::unique_ptr<ProfileSession> session = OpenProfileSession(path, error, limits);
  if (session == nullptr) return false;
  // Closing the session takes its lock file away again: the folder is left as it was.
  if (missing_is_done && session->Missing()) return true;
  if (refuse_missing && session->Missing()) {
    *error = *refuse_missing;
    return false;
  }
  return RunPass(*session, pass, error, limits);
}

}  // namespace

bool UpdateToolsIni(const Pass& pass, std::string* error, const EdgeLimits& limits,
                    const std::optional<std::string>& refuse_missing) {
  if (!UpdateFile(kToolsIniPath, pass, error, limits, refuse_missing, false)) return false;
  // An IDE that Windows gives a copy of its own reads that copy: each is changed as a file of
  // its own, every one tried, and the file's own change stands where one fails. A copy gone
  // meanwhile is not made anew.
  std::string failed;
  for (const Text& copy : OtherCopiesTheIdeMayRead(kToolsIniPath)) {
    std::string why;
    if (UpdateFile(copy, pass, &why, limits, std::nullopt, true)) continue;
    failed += (failed.empty() ? std::string() : Say<Id::kClauseSeparator>()) +
              Say<Id::kCopyNotChanged>(QuotedPathForMessages(ToUtf8(copy)), why);
  }
  if (failed.empty()) return true;
  *error = Say<Id::kChangedButCopies>(failed);
  return false;
}

}  // namespace toolsini
