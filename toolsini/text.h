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

// UTF-16 to UTF-8 and back; ill-formed input becomes U+FFFD.
std::string ToUtf8(TextView text);
Text FromUtf8(std::string_view utf8);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_TEXT_H_
