/*
 * Settles a file's encoding once, in the constructor, and from then on turns its bytes into UTF-16
 * units and new text back into its bytes. DecodeIn is the single step that the other readers build
 * on: Decode repeats it over a range, and LineEnding reaches it through UnitAt. The constructor
 * also decides ascii_fast_, which lets UnitAt skip DecodeIn for bytes below 0x80.
 */
#include "toolsini/store/profile_text.h"

#include <utility>

namespace toolsini {

ProfileText::ProfileText(std::string bytes, AnsiCodePage code_page, ProfileOptions options)
    : bytes_(std::move(bytes)), code_page_(std::move(code_page)) {
  // Compared as unsigned, since a plain char may be signed and 0xFF would then read as -1.
  const auto byte = [this](size_t i) { return static_cast<unsigned char>(bytes_[i]); };
  if (bytes_.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    encoding_ = Encoding::kUtf16Le;
    bom_size_ = 2;
  } else if (bytes_.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    encoding_ = Encoding::kUtf16Be;
    bom_size_ = 2;
  } else if (bytes_.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    encoding_ = Encoding::kUtf8;
    bom_size_ = 3;
  }
  // UTF-16 stays false: there a byte such as 0x41 may be only half of a unit.
  bool ascii_is_itself = encoding_ == Encoding::kUtf8;
  if (encoding_ == Encoding::kAnsi) {
    // Read from the member, as the parameter has been moved from. Without a table the loop below
    // does not run and ASCII counts as itself.
    const CodePageTable* table = code_page_.table();
    ascii_is_itself = true;
    for (int b = 0; table != nullptr && b < 0x80; ++b) {
      ascii_is_itself = ascii_is_itself && table->row[b] == 0 && table->single[b] == b;
    }
  }
  ascii_fast_ = ascii_is_itself && options.ascii_fast_paths;
}

size_t ProfileText::DecodeIn(std::string_view text, size_t at, char16_t units[2],
                             size_t* count) const {
  // Reads a byte at once, so `at` must be less than text.size().
  const unsigned char first = static_cast<unsigned char>(text[at]);
  *count = 1;
  switch (encoding_) {
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      // An odd last byte is one more unit of its own.
      if (at + 1 >= text.size()) {
        units[0] = first;
        return text.size();
      } else {
        // Each UTF-16 unit counts as a character of its own, so a surrogate pair takes two calls.
        // Bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order.
        const unsigned char second = static_cast<unsigned char>(text[at + 1]);
        units[0] = static_cast<char16_t>(encoding_ == Encoding::kUtf16Le ? first | second << 8
                                                                         : first << 8 | second);
        return at + 2;
      }
    case Encoding::kUtf8:
      if (first < 0x80) break;
      return DecodeUtf8Character(text, at, units, count);
    case Encoding::kAnsi:
      return code_page_.Decode(text, at, units, count);
  }
  units[0] = first;
  return at + 1;
}

Text ProfileText::Decode(std::string_view text, size_t begin, size_t end) const {
  Text out;
  // The subtraction is unsigned, so `begin` must not lie past `end`.
  out.reserve(end - begin);
  char16_t units[2];
  size_t count = 0;
  while (begin < end) {
    begin = DecodeIn(text, begin, units, &count);
    out.append(units, count);
  }
  return out;
}

bool ProfileText::Encode(TextView text, std::string* out, std::string* error) const {
  switch (encoding_) {
    case Encoding::kUtf8:
      *out += ToUtf8(text);
      return true;
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      // Units go out as they are, unpaired surrogates included, whereas the UTF-8 branch replaces
      // those with U+FFFD.
      for (char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        out->push_back(encoding_ == Encoding::kUtf16Le ? low : high);
        out->push_back(encoding_ == Encoding::kUtf16Le ? high : low);
      }
      return true;
    case Encoding::kAnsi:
      // The tool's own texts are ASCII, which every ANSI code page holds as the same bytes.
      for (char16_t c : text) {
        // On failure the characters before this one have already been appended to `out`.
        if (c >= 0x80) {
          *error = "the text holds a character that a file in an ANSI code page cannot hold";
          return false;
        }
        out->push_back(static_cast<char>(c));
      }
      return true;
  }
  return false;
}

TextView ProfileText::LineEnding() const {
  size_t next = bom_size_;
  for (size_t at = bom_size_; at < bytes_.size(); at = next) {
    const char16_t unit = UnitAt(at, &next);
    if (unit == u'\n') return u"\n";
    if (unit == u'\r') {
      size_t after = next;
      // Only the first break counts: "a\r\nb\n" gives CRLF. The views point at literals, so they
      // stay valid after this object is gone.
      return next < bytes_.size() && UnitAt(next, &after) == u'\n' ? u"\r\n" : u"\r";
    }
  }
  return u"\r\n";
}

}  // namespace toolsini
