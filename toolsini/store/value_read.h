#ifndef QVREG_TOOLSINI_VALUE_READ_H_
#define QVREG_TOOLSINI_VALUE_READ_H_

// A key line's value as the platform's reader (GetPrivateProfileStringW) delivers it: where it
// lies on the line, the value with its blanks and everything from a NUL on cut, and what of it
// fits the caller's buffer once a pair of outer quotes goes. The value's scan has an ASCII twin
// that reads bytes below 0x80 as characters and gives up on a byte above 0x7F. Pure.

#include <cstddef>
#include <optional>

#include "toolsini/store/line_scan.h"
#include "toolsini/store/profile_text.h"
#include "toolsini/store/text.h"

namespace toolsini {

// What the platform's reader puts into a buffer of `capacity` units (its terminating NUL
// included) for a value that the file holds as `stored` (blanks and everything from a NUL on
// already cut): the buffer's cut comes first, and a pair of outer quotes is removed only as far
// as the value with its closing quote fitted. kWholeBuffer stands for a buffer that holds any
// value.
inline constexpr size_t kWholeBuffer = static_cast<size_t>(-1);
Text ReaderBufferContent(Text stored, size_t capacity);

// Which units of a stored value of `length` units, from `first` to `last`, the reader copies
// into a buffer of `capacity`: `count` of them after the first `skip`.
struct BufferSpan {
  size_t skip = 0, count = 0;
};
BufferSpan ReaderBufferSpan(size_t length, char16_t first, char16_t last, size_t capacity);

// The value of the key line that starts at `start`, blanks and all from a NUL on cut; nullopt
// without '='.
std::optional<Text> LineValue(const ProfileText& text, size_t start);

// What the byte-wise scan of a key line's value found.
enum class AsciiValue { kFound, kNoEquals, kNeedsDecoding };

// The bytes [begin, stop) of the value on the key line from `start` on, read byte by byte (only
// where text.ascii_fast()); `start` may lie anywhere on the line before its '='. kNeedsDecoding
// where a byte above 0x7F leaves the value to the decoder.
AsciiValue AsciiValueRange(const ProfileText& text, size_t start, size_t* begin, size_t* stop);

// Where the writer puts a new value on `line`: after its '=' and the blanks that follow it, or,
// on a key line without '=', after the name.
size_t ValueStart(const ProfileText& text, const Line& line);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_VALUE_READ_H_
