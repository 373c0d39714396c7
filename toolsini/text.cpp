/*
 * Searches, builds and converts UTF-16 text. Both conversions decode one code point at a time and
 * hand it to the appender of the other encoding. The appenders check nothing, so the decoding
 * loops must first replace lone surrogates and out-of-range values. Ill-formed input never stops a
 * conversion.
 */
#include "toolsini/text.h"

namespace toolsini {

bool Contains(TextView haystack, TextView needle) {
  // An empty needle is found at 0, so it counts as contained even in an empty haystack.
  return haystack.find(needle) != TextView::npos;
}

Text FormatNumbered(TextView prefix, int index) {
  Text key(prefix);
  for (char c : std::to_string(index)) key.push_back(static_cast<char16_t>(c));
  return key;
}

namespace {

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 0x02 and 0x2C, giving E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(Text* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // The offset leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, then D83D DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string ToUtf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate without its partner; the unit after it is not consumed and is decoded on its
      // own.
      cp = 0xFFFD;
    }
    AppendUtf8(&out, cp);
  }
  return out;
}

Text FromUtf8(std::string_view utf8) {
  Text out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // 0 marks bytes that cannot lead: continuation bytes, C0 and C1 (overlong only), and F5
    // upwards.
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    // Counts the lead and the continuation bytes accepted so far, so an ill-formed sequence still
    // advances by at least one.
    size_t taken = 1;
    bool valid = length != 0;
    while (valid && taken < length) {
      if (i + taken >= utf8.size()) {
        valid = false;
        break;
      }
      unsigned char next = static_cast<unsigned char>(utf8[i + taken]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
      ++taken;
    }
    // Overlong forms, surrogates and values past U+10FFFF are ill-formed too.
    if (valid && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
                  (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (valid) {
      AppendUtf16(&out, cp);
      i += length;
    } else {
      out.push_back(u'\xFFFD');
      // The byte that broke the sequence is read again as a lead: E2 82 41 gives one U+FFFD, then
      // "A".
      i += taken;
    }
  }
  return out;
}

}  // namespace toolsini
