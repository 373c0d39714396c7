#include "toolsini/store/value_read.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "toolsini/store/ascii_scan.h"

namespace toolsini {

using ascii_scan::kBlankClass;
using ascii_scan::kBreakClass;
using ascii_scan::kByteClass;
using ascii_scan::kEqualsClass;
using ascii_scan::kHigh;

// The reader skips an opening quote, copies what fits, and drops the last unit copied when the
// rest with its closing quote was no longer than the buffer, so a closing quote the buffer
// already cut takes a unit of the value with it.
BufferSpan ReaderBufferSpan(size_t length, char16_t first, char16_t last, size_t capacity) {
  if (capacity == 0) return {};
  const bool quoted = length >= 2 && (first == u'"' || first == u'\'') && last == first;
  if (!quoted) return {0, std::min(length, capacity - 1)};
  const size_t rest = length - 1;
  size_t count = std::min(rest, capacity - 1);
  if (capacity >= rest && count > 0) --count;
  return {1, count};
}

Text ReaderBufferContent(Text stored, size_t capacity) {
  if (stored.empty()) return stored;
  const BufferSpan span = ReaderBufferSpan(stored.size(), stored.front(), stored.back(), capacity);
  return stored.substr(span.skip, span.count);
}

AsciiValue AsciiValueRange(const ProfileText& text, size_t start, size_t* value_begin,
                           size_t* value_stop) {
  const unsigned char* bytes = text.data();
  const size_t size = text.size();
  size_t at = start;
  for (; at < size; ++at) {
    const unsigned char byte = bytes[at];
    if (byte >= kHigh) return AsciiValue::kNeedsDecoding;
    const unsigned char kind = kByteClass[byte];
    if (kind & kBreakClass) break;
    if (kind & kEqualsClass) break;
  }
  if (at == size || bytes[at] != '=') return AsciiValue::kNoEquals;
  size_t begin = at + 1;
  const size_t end = ascii_scan::RunEnd(bytes, begin, size);
  if (end < size && bytes[end] >= kHigh) return AsciiValue::kNeedsDecoding;
  // Blanks are cut from the whole value, and then what follows a NUL is not seen: blanks
  // before a NUL stay.
  while (begin < end && kByteClass[bytes[begin]] == kBlankClass) ++begin;
  size_t stop = end;
  while (stop > begin && kByteClass[bytes[stop - 1]] == kBlankClass) --stop;
  const void* nul = std::memchr(bytes + begin, 0, stop - begin);
  if (nul != nullptr) stop = static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes);
  *value_begin = begin;
  *value_stop = stop;
  return AsciiValue::kFound;
}

namespace {

// LineValue's ASCII twin: false for a line with a byte above 0x7F.
bool AsciiLineValue(const ProfileText& text, size_t start, std::optional<Text>* value) {
  size_t begin = 0;
  size_t stop = 0;
  switch (AsciiValueRange(text, start, &begin, &stop)) {
    case AsciiValue::kNeedsDecoding:
      return false;
    case AsciiValue::kNoEquals:
      value->reset();
      return true;
    case AsciiValue::kFound:
      break;
  }
  Text found(stop - begin, u'\0');
  const unsigned char* bytes = text.data();
  for (size_t i = begin; i < stop; ++i) found[i - begin] = bytes[i];
  *value = std::move(found);
  return true;
}

}  // namespace

std::optional<Text> LineValue(const ProfileText& text, size_t start) {
  if (text.ascii_fast()) {
    std::optional<Text> value;
    if (AsciiLineValue(text, start, &value)) return value;
  }
  size_t at = start;
  size_t next = start;
  bool equals = false;
  while (!equals && at < text.size()) {
    const char16_t unit = text.UnitAt(at, &next);
    if (IsLineBreak(unit)) return std::nullopt;
    equals = unit == u'=';
    at = next;
  }
  if (!equals) return std::nullopt;
  // Blanks are cut from the whole value, and then what follows a NUL is not seen, whatever it
  // is: blanks before a NUL stay.
  Text value;
  value.reserve(64);
  size_t kept = 0;  // units up to the last one that is not blank
  char16_t units[2];
  size_t count = 0;
  while (at < text.size()) {
    const unsigned char byte = text.data()[at];
    if (text.ascii_fast() && byte < kHigh) {
      units[0] = byte;
      count = 1;
      ++at;
    } else {
      at = text.DecodeIn(text.bytes(), at, units, &count);
    }
    if (IsLineBreak(units[0])) break;
    if (units[0] == 0) return value;
    if (IsBlank(units[0])) {
      if (!value.empty()) value.push_back(units[0]);
      continue;
    }
    value.append(units, count);
    kept = value.size();
  }
  value.resize(kept);
  return value;
}

size_t ValueStart(const ProfileText& text, const Line& line) {
  if (line.equals == kNoPosition) return std::max(line.content_end, line.name_end);
  size_t at = 0;
  text.UnitAt(line.equals, &at);
  size_t next = at;
  while (at < line.end && IsBlank(text.UnitAt(at, &next))) at = next;
  return at;
}

}  // namespace toolsini
