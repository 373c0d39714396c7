#ifndef QVREG_TOOLSINI_PLATFORM_PROFILE_H_
#define QVREG_TOOLSINI_PLATFORM_PROFILE_H_

#include <cstddef>
#include <string>

#include "toolsini/text.h"

namespace toolsini {

// One pass over a profile file is a transaction where the platform allows it. On Linux the file
// is read once when the session begins, every read and write of the pass works on it in memory,
// and the commit replaces the file at most once; on Windows each call goes to the platform's
// profile functions and the session calls have nothing to do.

// Begins the session on the file at `path`: waits (bounded) for another run on the same file to
// end its pass, then reads the file. False with the reason when the pass cannot be run.
bool BeginProfileSession(const Text& path, std::string* error);

enum class CommitOutcome {
  kCommitted,         // the pass's writes are in the file (or there were none to make)
  kChangedMeanwhile,  // another program changed the file; the session now holds its new
                      // content with the pass's writes dropped, and the pass may run again
  kFailed,            // the file is as it was; the error says why
};
// A committed session is done: only EndProfileSession may follow.
CommitOutcome CommitProfileSession(std::string* error);

// Ends the session; writes not committed are dropped.
void EndProfileSession();

// The platform's profile read: copies into `buffer` the value of `key` in `section` of the
// file at `path`, or `fallback` where the file, section or key is missing, cut to
// `capacity` - 1 units and terminated. Returns the number of units copied. Within a session it
// sees the session's writes.
size_t ReadProfileValue(TextView section, TextView key, TextView fallback, char16_t* buffer,
                        size_t capacity, const Text& path);

// The platform's profile write of one key, creating the key, section and file as needed.
// Returns false with the reason when the write cannot be made; the file is then as it was.
// Outside a session it is a session of its own.
bool WriteProfileValue(TextView section, TextView key, TextView value, const Text& path,
                       std::string* error);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PLATFORM_PROFILE_H_
