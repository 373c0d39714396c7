#ifndef QVREG_TOOLSINI_TEXT_H_
#define QVREG_TOOLSINI_TEXT_H_

#include <string>
#include <string_view>

namespace toolsini {

// Wide text as the platform's profile functions deliver it: UTF-16 code units, so that a
// length or a cut counts exactly what a 260-character WCHAR buffer holds.
using Text = std::u16string;
using TextView = std::u16string_view;

// True when `needle` occurs anywhere in `haystack`, comparing code units exactly.
bool Contains(TextView haystack, TextView needle);

// `prefix` followed by `index` in decimal, as "%d" formats a non-negative int.
Text FormatNumbered(TextView prefix, int index);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(TextView text);

// UTF-8 to UTF-16 as the platform's converter (MultiByteToWideChar with CP_UTF8) decodes it,
// ill-formed input included; see DecodeUtf8Character.
Text FromUtf8(std::string_view utf8);

// Decodes the character that starts at `utf8[at]` (at < utf8.size()), with `utf8` ending where
// the converted text ends, into one or two units. Returns the index after it. Ill-formed input
// becomes U+FFFD as the platform's converter makes it: a byte that starts no sequence is one
// U+FFFD; a sequence cut short by a byte that does not continue it is one U+FFFD for the bytes
// taken, the next byte starting afresh; a three- or four-byte lead whose second byte already
// makes an overlong form, a surrogate or a value past U+10FFFF is one U+FFFD for both bytes;
// and a lead with fewer bytes left than it needs makes a single U+FFFD of the rest of the text,
// whatever those bytes are.
size_t DecodeUtf8Character(std::string_view utf8, size_t at, char16_t units[2], size_t* count);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_TEXT_H_
