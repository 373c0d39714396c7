#ifndef QVREG_TOOLSINI_PLATFORM_PROFILE_H_
#define QVREG_TOOLSINI_PLATFORM_PROFILE_H_

#include <cstddef>
#include <string>

#include "toolsini/text.h"

namespace toolsini {

// The platform's profile read: copies into `buffer` the value of `key` in `section` of the
// file at `path`, or `fallback` where the file, section or key is missing, cut to
// `capacity` - 1 units and terminated. Returns the number of units copied. On Windows this is
// GetPrivateProfileStringW; elsewhere the tool's own store, which reads as Wine's does.
size_t ReadProfileValue(TextView section, TextView key, TextView fallback, char16_t* buffer,
                        size_t capacity, const Text& path);

// The platform's profile write of one key, creating the key, section and file as needed.
// Returns false with the reason when the file could not be changed; the file is then as it was.
bool WriteProfileValue(TextView section, TextView key, TextView value, const Text& path,
                       std::string* error);

// Brackets one pass over the file at `path`: waits for any other run on the same folder to end
// its pass, so that runs take turns instead of overwriting each other's changes, and clears what
// an interrupted earlier run left. Windows' own profile functions need neither.
void BeginProfileSession(const Text& path);
void EndProfileSession();

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PLATFORM_PROFILE_H_
