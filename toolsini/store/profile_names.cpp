/*
 * Compares and hashes names that lie as byte ranges in a ProfileText, against wide text or against
 * each other. NameHash and NameIs first try a pass over plain bytes; a byte at or above kHigh
 * sends them to FoldedUnits, which decodes again from the start of the range. Both routes see the
 * same folded units, so a name gets one answer and one hash whichever is taken. MatchAsciiKeyLine
 * has no such second route and returns kNeedsDecoding to its caller instead.
 */
#include "toolsini/store/profile_names.h"

#include <cstring>

#include "toolsini/store/ascii_scan.h"

namespace toolsini {

using ascii_scan::kBlankClass;
using ascii_scan::kBreakClass;
using ascii_scan::kByteClass;
using ascii_scan::kEqualsClass;
using ascii_scan::kHigh;

namespace {

// The units of a name in the file, ASCII letters folded, one at a time.
class FoldedUnits {
 public:
  // Holds `text` by reference, so it must outlive this object; `begin` must be the start of a
  // character.
  FoldedUnits(const ProfileText& text, size_t begin, size_t end)
      : text_(text), at_(begin), end_(end) {}

  bool Next(char16_t* unit) {
    // Tested before the end of the range, since a pair that closes the name has already moved at_
    // there. Zero can mean "none" because a low surrogate is never zero.
    if (pending_ != 0) {
      *unit = pending_;
      pending_ = 0;
      return true;
    }
    if (at_ >= end_) return false;
    const unsigned char byte = text_.data()[at_];
    if (text_.ascii_fast() && byte < kHigh) {
      *unit = FoldAscii(byte);
      ++at_;
      return true;
    }
    char16_t units[2];
    size_t count = 0;
    at_ = text_.DecodeIn(text_.bytes(), at_, units, &count);
    *unit = FoldAscii(units[0]);
    if (count == 2) pending_ = units[1];
    return true;
  }

 private:
  const ProfileText& text_;
  size_t at_, end_;
  char16_t pending_ = 0;  // the second unit of a surrogate pair
};

}  // namespace

Text Folded(TextView name) {
  Text folded(name);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

bool EqualIgnoringAsciiCase(TextView a, TextView b) {
  // Folding maps one unit to one unit, so names of different lengths cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

uint64_t NameHash(const ProfileText& text, size_t begin, size_t end) {
  uint64_t hash = kNameHashBasis;
  if (text.ascii_fast()) {
    const unsigned char* bytes = text.data();
    size_t at = begin;
    while (at < end && bytes[at] < kHigh) hash = NameHashStep(hash, FoldAscii(bytes[at++]));
    if (at == end) return NameHashEnd(hash);
    // The partial hash is dropped because FoldedUnits starts again at `begin`; keeping it would
    // count the leading ASCII units twice.
    hash = kNameHashBasis;
  }
  FoldedUnits units(text, begin, end);
  char16_t unit = 0;
  while (units.Next(&unit)) hash = NameHashStep(hash, unit);
  return NameHashEnd(hash);
}

bool NameIs(const ProfileText& text, size_t begin, size_t end, TextView name) {
  // Byte and unit counts must agree only for ASCII: in UTF-8 a one-unit "é" takes two bytes, so a
  // different length is left to the decoder.
  if (text.ascii_fast() && end - begin == name.size()) {
    const unsigned char* bytes = text.data();
    size_t i = 0;
    for (; i < name.size(); ++i) {
      const unsigned char byte = bytes[begin + i];
      if (byte >= kHigh) break;
      if (FoldAscii(byte) != FoldAscii(name[i])) return false;
    }
    if (i == name.size()) return true;
  }
  FoldedUnits units(text, begin, end);
  char16_t unit = 0;
  for (const char16_t wanted : name) {
    if (!units.Next(&unit) || unit != FoldAscii(wanted)) return false;
  }
  // The range must end together with `name`, or "Keys" would pass for "Key".
  return !units.Next(&unit);
}

bool SameName(const ProfileText& text, size_t begin, size_t end, size_t other_begin,
              size_t other_end) {
  FoldedUnits one(text, begin, end);
  FoldedUnits other(text, other_begin, other_end);
  char16_t a = 0;
  char16_t b = 0;
  for (;;) {
    const bool more = one.Next(&a);
    // Both names must run out in the same step; one that is a prefix of the other differs here.
    if (more != other.Next(&b)) return false;
    if (!more) return true;
    if (a != b) return false;
  }
}

// The name is the text before the first '=', blanks cut, then cut at its first NUL, so blanks
// before a NUL belong to it.
AsciiMatch MatchAsciiKeyLine(const ProfileText& text, size_t start, TextView key,
                             std::string_view key_bytes, size_t* stopped) {
  // Bytes are taken as characters without asking ascii_fast(), so the caller must know that it
  // holds.
  const unsigned char* bytes = text.data();
  const size_t size = text.size();
  size_t at = start;
  while (at < size && bytes[at] < kHigh && kByteClass[bytes[at]] == kBlankClass) ++at;
  if (!key_bytes.empty() && size - at >= key.size() &&
      std::memcmp(bytes + at, key_bytes.data(), key.size()) == 0) {
    // Lookups ask mostly for names that are in the file, in the case the file has them.
    at += key.size();
  } else if (size - at >= key.size()) {
    for (const char16_t wanted : key) {
      const unsigned char byte = bytes[at];
      // Equal numbers are not enough above 0x7F: a byte 0xE9 equals the unit U+00E9, yet what it
      // stands for depends on the encoding.
      if (byte != wanted || wanted >= kHigh) {
        if (byte >= kHigh) return AsciiMatch::kNeedsDecoding;
        if (byte == 0 || FoldAscii(byte) != FoldAscii(wanted)) return AsciiMatch::kDifferent;
      }
      ++at;
    }
  } else {
    for (const char16_t wanted : key) {
      // Fewer bytes than key units remain, so this loop cannot reach kSame; it tells a plain
      // mismatch from a byte that needs decoding.
      if (at == size) return AsciiMatch::kDifferent;
      const unsigned char byte = bytes[at];
      if (byte >= kHigh) return AsciiMatch::kNeedsDecoding;
      if (byte != wanted && (byte == 0 || FoldAscii(byte) != FoldAscii(wanted))) {
        return AsciiMatch::kDifferent;
      }
      ++at;
    }
  }
  *stopped = at;
  if (at == size || bytes[at] == 0) return AsciiMatch::kSame;
  while (at < size) {
    const unsigned char byte = bytes[at];
    if (byte >= kHigh) return AsciiMatch::kNeedsDecoding;
    const unsigned char kind = kByteClass[byte];
    // With the key "Key", the line "key  =5" arrives here past both blanks, and `stopped` moves up
    // to the '='.
    if (kind & (kEqualsClass | kBreakClass)) {
      *stopped = at;
      return AsciiMatch::kSame;
    }
    if (byte == 0) return AsciiMatch::kDifferent;  // blanks before a NUL stay part of the name
    if (kind != kBlankClass) return AsciiMatch::kDifferent;
    ++at;
  }
  return AsciiMatch::kSame;
}

}  // namespace toolsini
