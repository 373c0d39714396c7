#ifndef QVREG_TOOLSINI_FILE_TAIL_H_
#define QVREG_TOOLSINI_FILE_TAIL_H_

// How text that a write puts at or near the end of a file meets the file's last character. The
// platform's reader converts the whole file at once, so a character that the end of the file cut
// short (half a UTF-16 unit, a lone lead byte of a double-byte code page, a UTF-8 sequence cut
// short) may take the bytes written after it into it; a write must leave every character it does
// not change reading as before. Pure.

#include <cstddef>
#include <string>

#include "toolsini/store/line_scan.h"
#include "toolsini/store/profile_text.h"

namespace toolsini {

// How text added at the end of the file meets its last character.
enum class Tail {
  kKept,             // it stays as it reads, whatever follows
  kKeptBeforeBreak,  // it stays only if what follows starts with a line break
  kCompleteUnit,     // half a UTF-16 unit: the added text first completes it
  kFill,             // a lone lead byte: the added text first completes it with FileTail::fill
  kRefuse,           // no text may follow it
};

struct FileTail {
  bool ends_with_break = true;  // the reader's last character is a line break (or there is none)
  Tail tail = Tail::kKept;
  char fill = 0;  // for kFill: the byte that makes the lead byte the character it reads as
};

// The tail of `text`; it decodes only a few characters at the end.
FileTail AnalyseTail(const ProfileText& text);

// Whether text may be added at the end of the file; `new_line`: it starts with a line break.
bool CanAppendAtEnd(const FileTail& tail, bool new_line, std::string* error);

// Whether replacing the bytes [from, to) of `line` with the encoded `value` (and what the line
// needs around it: a '=' it lacks, the line ending it lacks) leaves every other character of
// the file as the reader reads it.
bool KeepsTheEnd(const ProfileText& text, size_t from, size_t to, const Line& line,
                 const std::string& value, std::string* error);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_TAIL_H_
