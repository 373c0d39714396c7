#ifndef QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_
#define QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_

// The profile store: one profile (INI) file held in memory, read as the platform's reader
// (GetPrivateProfileStringW) reads it and edited as its writer (WritePrivateProfileStringW)
// edits it. Its parts, each pure:
//   profile_text    the bytes, their encoding (byte order mark or ANSI code page), decoding,
//                   encoding and the file's line ending
//   line_scan       lines, headers and key lines, in two twins: ASCII byte by byte, and decoded
//   profile_names   names compared and hashed without regard to ASCII letter case
//   key_index       the first block of a section, and the index of its keys
//   value_read      a value as the reader delivers it into a buffer
//   file_tail       how added text meets the file's last character
//   profile_edits   the writes held
//   profile_render  the file's bytes with the writes, as pieces

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/file_tail.h"
#include "toolsini/store/key_index.h"
#include "toolsini/store/profile_edits.h"
#include "toolsini/store/profile_text.h"
#include "toolsini/store/text.h"
#include "toolsini/store/value_read.h"

namespace toolsini {

// One profile file held in memory, read as the platform's reader reads it and edited as the
// platform's writer edits it: in place, every byte outside the changed or added line kept. It
// does no I/O, and costs little beyond the file's bytes: it looks up sections by scanning, and
// indexes the keys of a section's block only once that block is looked up, which is why a read
// is not const. Files must be smaller than 4 GiB.
class Profile {
 public:
  // A file without a byte order mark is read in `code_page`, which must be the one the
  // platform's reader uses (AnsiCodePageOfEnvironment() for the environment the IDE runs in).
  explicit Profile(std::string bytes, AnsiCodePage code_page = AnsiCodePage(),
                   ProfileOptions options = ProfileOptions());

  const std::string& bytes() const { return text_.bytes(); }
  Encoding encoding() const { return text_.encoding(); }
  const AnsiCodePage& code_page() const { return text_.code_page(); }

  // The value of `key` in the first block of `section` as the platform's reader delivers it into
  // a buffer of `capacity` units: blanks cut, cut at its first NUL, then ReaderBufferContent.
  // Names match without regard to ASCII letter case. nullopt when the section or the key is
  // missing, or the key's line has no '='. Sees every Set so far.
  std::optional<Text> Read(TextView section, TextView key, size_t capacity = kWholeBuffer);
  // The same into `buffer` (not terminated), `count` units of it; false where Read gives nullopt.
  bool ReadInto(TextView section, TextView key, char16_t* buffer, size_t capacity, size_t* count);

  // The names of the keys of the first block of `section` as the platform's listing gives them:
  // the name of every key line with '=' (blanks cut, cut at its first NUL) in the file's order,
  // then the keys Set added there. Unlike the platform's listing, which ends at a key with an
  // empty name, it goes on past one. Sees every Set so far.
  std::vector<Text> KeyNames(TextView section);

  // Records a write of `key` in `section` to `value`, as the platform's writer would make it:
  // the first occurrence gets its value replaced, a missing key is added after the section's
  // last key line, a missing section is appended. Later reads see it and RenderPieces() holds it. A
  // value the key already reads as changes nothing. Fails, changing nothing, when a name or the
  // value cannot be stored in this file as it stands (a line break, a character the file's
  // encoding cannot hold, or text that would have to follow a broken last character of the file
  // that it would change).
  bool Set(TextView section, TextView key, TextView value, std::string* error);

  // The file's bytes with every Set so far, as if each had been written to the file in turn, as
  // pieces to be written one after another, which spares a copy of a large file: each lies in
  // bytes() or in `texts`, and holds while both stay as they are. Their bytes are bytes() when no
  // Set changes anything.
  std::vector<std::string_view> RenderPieces(std::string* texts) const;

 private:
  // The value as the file holds it, the writes so far included: blanks and all from a NUL on
  // cut, quotes kept.
  std::optional<Text> Stored(TextView section, TextView key);

  ProfileText text_;
  FileTail tail_;
  KeyIndex index_;
  ProfileEdits edits_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_
