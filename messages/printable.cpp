/*
 * Escapes text for display by taking one UTF-8 character at a time off its front: a decoder
 * measures and validates the character, and the loop then copies it whole or writes its bytes in
 * hexadecimal.
 */
#include "messages/printable.h"

#include <cstdint>
#include <cstdio>

namespace messages {

namespace {

// The length of the UTF-8 character at the start of `text` (overlong forms and surrogates
// refused), or 0 where it is none.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong two-byte forms, so they are refused here and the later
  // overlong test covers lengths 3 and 4 alone.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t length = Utf8Length(text);
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    // C1 controls are two bytes in UTF-8, C2 80 to C2 9F.
    const bool control =
        length == 0 || lead < 0x20 || lead == 0x7F ||
        (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
    if (!control) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    // An invalid sequence gives up one byte only, so decoding resumes at the next byte and a valid
    // character there survives.
    const size_t bytes = length == 0 ? 1 : length;
    for (size_t i = 0; i < bytes; ++i) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escaped;
    }
    text.remove_prefix(bytes);
  }
  return out;
}

}  // namespace messages
