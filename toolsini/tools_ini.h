#ifndef QVREG_TOOLSINI_TOOLS_INI_H_
#define QVREG_TOOLSINI_TOOLS_INI_H_

#include <functional>
#include <optional>
#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace toolsini {

// The IDE's tool-configuration file, relative to the current directory.
extern const Text kToolsIniPath;

// Characters of the read buffer, terminator included: a longer value is seen cut.
constexpr size_t kReadBufferSize = 260;

// The value of `key` in `section` of the session's file; the empty text where the file, the
// section or the key is missing or the file cannot be read. At most kReadBufferSize - 1
// characters.
Text ReadToolsEntry(ProfileSession& session, TextView section, TextView key);

// Sets `key` in `section` to `value`, creating what is missing. The empty text leaves the key
// with nothing after the equals sign. Returns false with the reason when the change cannot be
// made; the session is then as it was.
bool WriteToolsEntry(ProfileSession& session, TextView section, TextView key, TextView value,
                     std::string* error);

// Where a scan of `prefix`0, `prefix`1, ... stopped: at the first value that is empty or
// contains the marker. `value` is the one read at `key`, which is `prefix` and `index`.
struct NumberedEntry {
  int index = 0;
  Text key;
  Text value;
};

NumberedEntry FindNumberedEntry(ProfileSession& session, TextView section, TextView prefix,
                                TextView marker);

// A pass: reads and writes through the session, false with the reason when it cannot be made.
using Pass = std::function<bool(ProfileSession& session, std::string* error)>;

// Runs `pass` on `session` and commits it; a pass whose file another program changed meanwhile
// is run again on the new content, as often as `limits` allow, and on the session `session` hands
// it to where it hands it over (ProfileSession::HandedOverTo). Returns false with the reason, the
// file as it was, when the pass or the commit fails.
bool RunPass(ProfileSession& session, const Pass& pass, std::string* error,
             const EdgeLimits& limits = EdgeLimits());

// Runs `pass` as one transaction on TOOLS.INI in the current directory: other runs wait for theirs
// to end, the pass's reads and writes see each other, and its writes reach the file together,
// at most one change of the file, or not at all. Every wait and bound follows `limits`. A file that
// is missing (in every letter case) is created by a commit that writes; where `refuse_missing` is
// given, the pass does not run on it, nothing is made, and the result is false with that reason.
// Then the same on each other copy the IDE may read (OtherCopiesTheIdeMayRead), each a
// transaction of its own, none created: false with the reason where one of them fails, the
// file's own change made.
bool UpdateToolsIni(const Pass& pass, std::string* error, const EdgeLimits& limits = EdgeLimits(),
                    const std::optional<std::string>& refuse_missing = std::nullopt);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_TOOLS_INI_H_
