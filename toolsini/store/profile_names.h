#ifndef QVREG_TOOLSINI_PROFILE_NAMES_H_
#define QVREG_TOOLSINI_PROFILE_NAMES_H_

// Section and key names compared as the platform's profile functions (GetPrivateProfileStringW,
// WritePrivateProfileStringW) compare them: ASCII letters without regard to case, every other
// UTF-16 unit exactly. A name in the file is a range of its bytes, decoded as the reader decodes
// it; each comparison has its byte-wise twin for ASCII, which the ASCII fast paths take. Pure.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolsini/store/profile_text.h"
#include "toolsini/store/text.h"

namespace toolsini {

inline char16_t FoldAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

// `name` with its ASCII letters in lower case.
Text Folded(TextView name);
bool EqualIgnoringAsciiCase(TextView a, TextView b);

// A hash of a name's folded units (FNV-1a over the units, mixed at the end), the same for a name
// in the file and for one asked for: NameHashEnd(NameHashStep(... kNameHashBasis ...)).
inline constexpr uint64_t kNameHashBasis = 14695981039346656037ull;
inline uint64_t NameHashStep(uint64_t hash, char16_t unit) {
  return (hash ^ unit) * 1099511628211ull;
}
inline uint64_t NameHashEnd(uint64_t hash) { return hash ^ (hash >> 29); }

// The hash of the name in the file's bytes [begin, end).
uint64_t NameHash(const ProfileText& text, size_t begin, size_t end);
// Whether the name in [begin, end) is `name`.
bool NameIs(const ProfileText& text, size_t begin, size_t end, TextView name);
// Whether the names in [begin, end) and [other_begin, other_end) are the same.
bool SameName(const ProfileText& text, size_t begin, size_t end, size_t other_begin,
              size_t other_end);

// What the byte-wise comparison of a key line's name found.
enum class AsciiMatch { kSame, kDifferent, kNeedsDecoding };

// Whether the key line that starts at `start` names `key`, read byte by byte; kNeedsDecoding
// where a byte above 0x7F leaves the answer to the decoder. `key_bytes` holds the key's bytes
// where it is ASCII, else it is empty. On kSame `stopped` gets a place on the line before its
// '=' (or at its end) from which a scan of the line may go on.
AsciiMatch MatchAsciiKeyLine(const ProfileText& text, size_t start, TextView key,
                             std::string_view key_bytes, size_t* stopped);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_NAMES_H_
