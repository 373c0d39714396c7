#ifndef QVREG_TOOLSINI_LINE_SCAN_H_
#define QVREG_TOOLSINI_LINE_SCAN_H_

// The lines of a profile file: where each starts and ends as the platform's writer
// (WritePrivateProfileStringW) counts lines, and what the reader (GetPrivateProfileStringW) makes
// of it: a section header, a key line, or neither. Each scan has two twins that must agree: the
// ASCII fast path reads bytes below 0x80 as characters, byte by byte; the decoded path reads every
// character through the decoder. The ASCII twin gives up on a byte above 0x7F. Pure.

#include <cstddef>
#include <cstdint>

#include "toolsini/store/profile_text.h"

namespace toolsini {

inline constexpr size_t kNoPosition = static_cast<size_t>(-1);

// A line as the writer counts lines: each CRLF, lone CR or lone LF ends one, so blank lines are
// lines of their own. Positions are byte offsets into the file, each at the start of a character.
struct Line {
  enum Kind { kNothing, kHeader, kKey };
  Kind kind = kNothing;
  size_t start = 0;  // first byte of the line
  size_t end = 0;    // its line ending, or the end of the file
  size_t next = 0;   // the following line (== end on a last line without ending)
  // The section's or key's name: blanks cut, then cut at a NUL, as the reader sees it.
  size_t name_begin = 0, name_end = 0;
  size_t equals = kNoPosition;  // the first '=' of a key line
  size_t content_end = 0;       // after the last character that is not blank
  uint64_t name_hash = 0;       // NameHash of the name, where the scan that found it had it
  bool hashed = false;
};

// The line that starts at `start`, all of it.
Line ScanLine(const ProfileText& text, size_t start);

// What indexing a section's keys needs of the line at `start`: its kind, its name and where the
// next line starts. The fast twin reads the line only up to its '=' (beyond, only its end), and
// hashes the name as it goes; where it cannot, this is ScanLine.
Line ScanLineForIndex(const ProfileText& text, size_t start);

// The name in the bytes [from, to): blanks cut, then cut at its first NUL.
void NameBounds(const ProfileText& text, size_t from, size_t to, size_t* begin, size_t* end);

// The name of the key line that starts at `start`: it runs to the line's first '='.
void KeyName(const ProfileText& text, size_t start, size_t* begin, size_t* end);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LINE_SCAN_H_
