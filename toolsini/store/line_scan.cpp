/*
 * Cuts a profile's bytes into lines, tells headers, key lines and other lines apart, and finds
 * where the name in each lies. ScanLine and ScanLineForIndex first try an ASCII twin when the text
 * allows it, and start over from the same position with a slower scan when that twin gives up. The
 * full scans settle a name's edges through NameBounds, while the index twin trims and hashes the
 * name itself. Nothing is kept between calls, so a caller walks the file by passing one line's
 * `next` as the following `start`.
 */
#include "toolsini/store/line_scan.h"

#include "toolsini/store/ascii_scan.h"
#include "toolsini/store/profile_names.h"

namespace toolsini {

using ascii_scan::kBlankClass;
using ascii_scan::kBreakClass;
using ascii_scan::kByteClass;
using ascii_scan::kCloseClass;
using ascii_scan::kEqualsClass;
using ascii_scan::kHigh;

namespace {

// ScanLine's ASCII twin; false for a line with a byte above 0x7F.
bool ScanAsciiLine(const ProfileText& text, size_t start, Line* line) {
  const unsigned char* bytes = text.data();
  const size_t size = text.size();
  size_t first = kNoPosition;
  size_t close = kNoPosition;  // the last ']'
  size_t equals = kNoPosition;
  size_t content_end = 0;
  size_t at = start;
  for (; at < size; ++at) {
    const unsigned char byte = bytes[at];
    // Nothing has been written to `line` yet, so giving up here leaves it as the caller made it.
    if (byte >= kHigh) return false;
    const unsigned char kind = kByteClass[byte];
    if (kind == 0) {
      if (first == kNoPosition) first = at;
      content_end = at + 1;
      continue;
    }
    if (kind & kBreakClass) break;
    // An '=' or ']' has a class of its own but is still content, so it can be the first or last
    // character that counts.
    if (!(kind & kBlankClass)) {
      if (first == kNoPosition) first = at;
      content_end = at + 1;
    }
    // The first '=' is kept but the last ']', so "[a]b]=1" is a header named "a]b": `close` ends
    // up at 4 and the name is bytes 1 to 3.
    if ((kind & kEqualsClass) && equals == kNoPosition) equals = at;
    if (kind & kCloseClass) close = at;
  }
  line->start = start;
  line->content_end = content_end;
  line->end = at;
  line->next = ascii_scan::LineAfter(bytes, at, size);
  if (first == kNoPosition || bytes[first] == ';') return true;
  size_t name_from = first;
  size_t name_to = equals == kNoPosition ? at : equals;
  line->kind = Line::kKey;
  line->equals = equals;
  // Without a closing bracket this stays a key line: "[a=1" has the key name "[a".
  if (bytes[first] == '[' && close != kNoPosition && close > first) {
    line->kind = Line::kHeader;
    line->equals = kNoPosition;
    name_from = first + 1;
    name_to = close;
  }
  NameBounds(text, name_from, name_to, &line->name_begin, &line->name_end);
  return true;
}

// ScanLine's decoded twin.
Line ScanDecodedLine(const ProfileText& text, size_t start) {
  Line line;
  line.start = start;
  size_t first = kNoPosition;
  char16_t first_unit = 0;
  size_t close = kNoPosition;  // the last ']'
  size_t at = start;
  size_t next = start;
  while (at < text.size()) {
    const char16_t unit = text.UnitAt(at, &next);
    if (IsLineBreak(unit)) break;
    if (!IsBlank(unit)) {
      if (first == kNoPosition) {
        first = at;
        first_unit = unit;
      }
      line.content_end = next;
    }
    if (unit == u'=' && line.equals == kNoPosition) line.equals = at;
    if (unit == u']') close = at;
    at = next;
  }
  line.end = at;
  line.next = at;
  if (at < text.size()) {
    const bool cr = text.UnitAt(at, &line.next) == u'\r';
    // `after` is kept apart from `line.next`, so that a lone CR moves on by one character and only
    // a CRLF by two.
    size_t after = line.next;
    if (cr && line.next < text.size() && text.UnitAt(line.next, &after) == u'\n') {
      line.next = after;
    }
  }
  if (first == kNoPosition || first_unit == u';') {
    // The loop may have met an '=' inside a comment such as ";a=1"; the ASCII twin reports none
    // there, and the two must agree.
    line.equals = kNoPosition;
    return line;
  }

  // The reader finds brackets and '=' on the whole line, NULs and all, but sees a name only up
  // to its first NUL.
  size_t name_from = first;
  size_t name_to = line.equals == kNoPosition ? line.end : line.equals;
  line.kind = Line::kKey;
  if (first_unit == u'[' && close != kNoPosition && close > first) {
    line.kind = Line::kHeader;
    line.equals = kNoPosition;
    // The width of '[' depends on the encoding, so the decoder gives the place after it.
    text.UnitAt(first, &name_from);
    name_to = close;
  }
  NameBounds(text, name_from, name_to, &line.name_begin, &line.name_end);
  return line;
}

// ScanLineForIndex's ASCII twin: false for a line that may be a header or holds a byte above
// 0x7F before its end.
bool ScanAsciiLineForIndex(const ProfileText& text, size_t start, Line* line) {
  const unsigned char* bytes = text.data();
  const size_t size = text.size();
  size_t at = start;
  while (at < size && bytes[at] < kHigh && kByteClass[bytes[at]] == kBlankClass) ++at;
  // Whether a '[' opens a header depends on a ']' later in the line, which this scan does not look
  // for.
  if (at < size && (bytes[at] >= kHigh || bytes[at] == '[')) return false;
  const size_t first = at;
  // A NUL cuts the name, which the general scan sees to.
  at = ascii_scan::NameEnd(bytes, first, size);
  if (at < size && (bytes[at] >= kHigh || bytes[at] == 0)) return false;
  // In "  Ab = 1" `first` is 2 and `at` stops at 5; the blank before the '=' is dropped, so the
  // name is bytes 2 and 3.
  size_t name_end = at;
  while (name_end > first && kByteClass[bytes[name_end - 1]] == kBlankClass) --name_end;
  uint64_t hash = kNameHashBasis;
  // Folding each byte before it is hashed gives "Key" and "KEY" the same hash.
  for (size_t i = first; i < name_end; ++i) hash = NameHashStep(hash, FoldAscii(bytes[i]));
  if (at < size && bytes[at] == '=') {
    at = ascii_scan::RunEnd(bytes, at, size);
    if (at < size && bytes[at] >= kHigh) return false;
  }
  // `equals` and `content_end` keep their defaults here although ScanLine fills them in, so a
  // caller of ScanLineForIndex cannot rely on either.
  line->start = start;
  line->end = at;
  line->next = ascii_scan::LineAfter(bytes, at, size);
  if (first == at || bytes[first] == ';') return true;
  line->kind = Line::kKey;
  line->name_begin = first;
  line->name_end = name_end;
  line->name_hash = NameHashEnd(hash);
  line->hashed = true;
  return true;
}

}  // namespace

Line ScanLine(const ProfileText& text, size_t start) {
  if (text.ascii_fast()) {
    Line line;
    if (ScanAsciiLine(text, start, &line)) return line;
  }
  return ScanDecodedLine(text, start);
}

Line ScanLineForIndex(const ProfileText& text, size_t start) {
  Line line;
  if (!text.ascii_fast() || !ScanAsciiLineForIndex(text, start, &line))
    line = ScanLine(text, start);
  // After the fallback `hashed` is false, and the name's hash is still to be computed.
  return line;
}

void NameBounds(const ProfileText& text, size_t from, size_t to, size_t* begin, size_t* end) {
  if (text.ascii_fast()) {
    const unsigned char* bytes = text.data();
    size_t at = from;
    while (at < to && bytes[at] < kHigh && kByteClass[bytes[at]] == kBlankClass) ++at;
    const size_t first = at;
    size_t last = at;
    for (; at < to; ++at) {
      const unsigned char byte = bytes[at];
      if (byte >= kHigh || byte == 0) break;
      if (kByteClass[byte] != kBlankClass) last = at + 1;
    }
    // When a byte above 0x7F ended the loop, neither test holds: no result is written and the
    // decoded pass below begins again at `from`.
    if (at == to || bytes[at] == 0) {
      *begin = first;
      // Blanks before a NUL stay part of the name, as the reader cuts blanks first.
      *end = at < to ? at : last;
      return;
    }
  }
  size_t at = from;
  size_t next = from;
  while (at < to && IsBlank(text.UnitAt(at, &next))) at = next;
  *begin = at;
  *end = at;
  while (at < to) {
    const char16_t unit = text.UnitAt(at, &next);
    if (unit == 0) break;
    if (!IsBlank(unit)) *end = next;
    at = next;
  }
  // Blanks before a NUL stay part of the name, as the reader cuts blanks first.
  if (at < to) *end = at;
}

// Nothing after the '=' needs decoding.
void KeyName(const ProfileText& text, size_t start, size_t* begin, size_t* end) {
  size_t at = start;
  size_t next = start;
  if (text.ascii_fast()) {
    const unsigned char* bytes = text.data();
    while (at < text.size()) {
      const unsigned char byte = bytes[at];
      if (byte >= kHigh || byte == '=' || byte == '\r' || byte == '\n') break;
      ++at;
    }
  }
  // Goes on from where the byte loop stopped. If that was at an '=' or a line break, this loop
  // ends at once; if it was at a byte above 0x7F, the rest of the name is decoded.
  while (at < text.size()) {
    const char16_t unit = text.UnitAt(at, &next);
    if (unit == u'=' || IsLineBreak(unit)) break;
    at = next;
  }
  NameBounds(text, start, at, begin, end);
}

}  // namespace toolsini
