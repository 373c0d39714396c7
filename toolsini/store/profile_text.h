#ifndef QVREG_TOOLSINI_PROFILE_TEXT_H_
#define QVREG_TOOLSINI_PROFILE_TEXT_H_

// The bytes of a profile (INI) file and the text they hold: the encoding that the byte order
// mark or the ANSI code page gives them, each character as the platform's reader
// (GetPrivateProfileStringW) decodes it, text encoded for the file, and the file's line ending.
// Pure.

#include <cstddef>
#include <string>
#include <string_view>

#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/text.h"

namespace toolsini {

enum class Encoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };

// How the store reads a file. Where every byte below 0x80 is the ASCII character it stands for
// (UTF-8, and every ANSI code page whose table keeps ASCII as it is and has no lead byte below
// 0x80), the ASCII fast paths read such bytes as characters, without the decoder: line scans, the
// key index, name comparisons and value reads. Turned off, every character goes through the
// decoder, which must give the same reads, the same bytes and the same refusals; the tests hold the
// two against each other.
struct ProfileOptions {
  bool ascii_fast_paths = true;
};

// The reader's blanks, cut from both ends of names and values: 0x09 to 0x0D, 0x1A and the space.
inline bool IsBlank(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x1A || unit == 0x20;
}

inline bool IsLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// A file's bytes, which never change, with what decoding them needs. Positions are byte offsets
// into bytes(); decoding forward from the start of a character gives the characters that the
// platform's reader sees, as it converts the whole file at once.
class ProfileText {
 public:
  // A file without a byte order mark is read in `code_page`.
  ProfileText(std::string bytes, AnsiCodePage code_page, ProfileOptions options);

  const std::string& bytes() const { return bytes_; }
  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  size_t size() const { return bytes_.size(); }
  Encoding encoding() const { return encoding_; }
  const AnsiCodePage& code_page() const { return code_page_; }
  bool utf16() const { return encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be; }
  // Where the text starts: after the byte order mark.
  size_t text_start() const { return bom_size_; }
  // True where the ASCII fast paths are on and a byte below 0x80 is always that character.
  bool ascii_fast() const { return ascii_fast_; }

  // Decodes the character at `text[at]` as this file's encoding does, `text` ending where the
  // converted text ends, into one or two units; returns the position after it.
  size_t DecodeIn(std::string_view text, size_t at, char16_t units[2], size_t* count) const;
  // The first unit of the file's character at `at`; `next` gets the position after it.
  // Scans call it for every character, so ASCII takes the short way where it may.
  char16_t UnitAt(size_t at, size_t* next) const {
    const unsigned char byte = static_cast<unsigned char>(bytes_[at]);
    if (ascii_fast_ && byte < 0x80) {
      *next = at + 1;
      return byte;
    }
    char16_t units[2];
    size_t count = 0;
    *next = DecodeIn(bytes_, at, units, &count);
    return units[0];
  }
  // The characters of `text` from `begin` to `end`, `begin` at the start of one.
  Text Decode(std::string_view text, size_t begin, size_t end) const;

  // Appends `text` in the file's encoding; fails where the encoding cannot hold a character.
  bool Encode(TextView text, std::string* out, std::string* error) const;

  // The first line ending of the file (CRLF, LF or a lone CR), which new lines take; CRLF where
  // the file has none.
  TextView LineEnding() const;

 private:
  std::string bytes_;
  AnsiCodePage code_page_;
  Encoding encoding_ = Encoding::kAnsi;
  size_t bom_size_ = 0;
  bool ascii_fast_ = false;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_TEXT_H_
