/*
 * Holds the text helpers that work without a file: searching, building numbered keys, and
 * converting between UTF-16 and UTF-8. ToUtf8 joins surrogate pairs into code points before
 * AppendUtf8 writes them, and FromUtf8 repeats DecodeUtf8Character until the input is used up.
 * Malformed input never fails in either direction; it turns into U+FFFD.
 */
#include "toolsini/store/text.h"

#include "toolsini/store/ascii_scan.h"

namespace toolsini {

// A scan asks this of every value it reads, so it looks for the first unit by itself.
bool Contains(TextView haystack, TextView needle) {
  if (needle.empty()) return true;
  // Keeps the unsigned subtraction below from wrapping.
  if (needle.size() > haystack.size()) return false;
  const size_t last_start = haystack.size() - needle.size();
  for (size_t at = 0;; ++at) {
    // Needs a result past last_start when no match is left, also when `at` already starts one past
    // it after a mismatch at the last place.
    at = ascii_scan::FindUnit(haystack.data(), at, last_start, needle.front());
    if (at > last_start) return false;
    if (haystack.compare(at, needle.size(), needle) == 0) return true;
  }
}

Text FormatNumbered(TextView prefix, int index) {
  // A scan formats one key per entry it reads: the digits go straight into the key.
  char digits[16];
  int count = 0;
  // Widened so that the lowest int can be negated without overflow.
  long long rest = index;
  const bool negative = rest < 0;
  if (negative) rest = -rest;
  // Digits come out lowest first, 205 as 5, 0, 2, and are read backwards into the key. The body
  // runs once even for 0, which gives "0".
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  Text key;
  key.reserve(prefix.size() + static_cast<size_t>(count) + 1);
  key.append(prefix);
  if (negative) key.push_back(u'-');
  while (count > 0) key.push_back(static_cast<char16_t>(digits[--count]));
  return key;
}

namespace {

// Expects a code point already cleared of surrogates. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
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

}  // namespace

std::string ToUtf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra step of `i` skips the second
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(&out, cp);
  }
  return out;
}

size_t DecodeUtf8Character(std::string_view utf8, size_t at, char16_t units[2], size_t* count) {
  const auto byte = [&utf8](size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const auto continues = [&](size_t i) { return i < utf8.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(at);
  *count = 1;
  if (lead < 0x80) {
    units[0] = lead;
    return at + 1;
  }
  // Set in advance, so each early return below only chooses how many bytes this one U+FFFD stands
  // for.
  units[0] = u'\xFFFD';
  // Continuation bytes, C0 and C1 (only overlong forms) and F5 upwards start no sequence and get
  // 0.
  const size_t needs = lead >= 0xC2 && lead < 0xE0   ? 1
                       : lead >= 0xE0 && lead < 0xF0 ? 2
                       : lead >= 0xF0 && lead < 0xF5 ? 3
                                                     : 0;
  if (needs == 0) return at + 1;
  // The platform's converter checks the length left before it looks at the bytes.
  if (needs > 1 && utf8.size() - at - 1 < needs) return utf8.size();
  if (!continues(at + 1)) return at + 1;
  // The mask keeps the lead's 5, 4 or 3 payload bits. At this point `cp` is the final value
  // without its last 6 bits (three-byte form) or 12 bits (four-byte form), so 0x360 below stands
  // for 0xD800 and 0x10F for 0x10FFFF.
  char32_t cp = (lead & (0x3F >> needs)) << 6 | (byte(at + 1) & 0x3F);
  // What the lead and its second byte give already rules out overlong forms, surrogates and
  // values past U+10FFFF, and the pair is dropped as one.
  if ((needs == 2 && (cp < 0x20 || (cp >= 0x360 && cp < 0x380))) ||
      (needs == 3 && (cp < 0x10 || cp > 0x10F))) {
    return at + 2;
  }
  size_t taken = 2;
  for (; taken <= needs; ++taken) {
    // In E2 82 41 the 41 breaks the sequence: two bytes become one U+FFFD, and 41 is decoded next.
    if (!continues(at + taken)) return at + taken;
    cp = cp << 6 | (byte(at + taken) & 0x3F);
  }
  if (cp < 0x10000) {
    units[0] = static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600, which splits into D83D and DE00.
    cp -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    *count = 2;
  }
  return at + taken;
}

Text FromUtf8(std::string_view utf8) {
  Text out;
  // Enough for the whole result, since no character yields more units than it has bytes.
  out.reserve(utf8.size());
  char16_t units[2];
  size_t count = 0;
  for (size_t at = 0; at < utf8.size();) {
    at = DecodeUtf8Character(utf8, at, units, &count);
    out.append(units, count);
  }
  return out;
}

}  // namespace toolsini
