#include "toolsini/profile_in_memory.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "toolsini/ascii_scan.h"

namespace toolsini {

namespace {

bool IsBlank(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x1A || unit == 0x20;
}

bool IsLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// The common case of a file whose bytes below 0x80 are characters of their own is read byte by
// byte, without decoding; a byte above stops that and the line is read through the decoder.
constexpr unsigned char kHigh = 0x80;
constexpr unsigned char kBlankClass = 1, kBreakClass = 2, kEqualsClass = 4, kCloseClass = 8;

// What a line scan must notice about each byte below 0x80; 0 for a character that needs none.
struct AsciiClasses {
  unsigned char of[128] = {};
  constexpr AsciiClasses() {
    for (int b = 0x09; b <= 0x0D; ++b) of[b] = kBlankClass;
    of[0x1A] = of[0x20] = kBlankClass;
    of[0x0D] = of[0x0A] = kBreakClass;
    of[0x3D] = kEqualsClass;  // '='
    of[0x5D] = kCloseClass;   // ']'
  }
  unsigned char operator[](unsigned char b) const { return of[b]; }
};
constexpr AsciiClasses kAsciiClass;

// Where the line after the line ending at `at` starts: one CRLF, CR or LF ends a line.
size_t AsciiLineAfter(const unsigned char* bytes, size_t at, size_t size) {
  if (at == size) return at;
  return bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n' ? at + 2 : at + 1;
}

char16_t FoldAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

Text Folded(TextView name) {
  Text folded(name);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

constexpr uint64_t kHashBasis = 14695981039346656037ull;
uint64_t HashStep(uint64_t hash, char16_t unit) { return (hash ^ unit) * 1099511628211ull; }
uint64_t HashEnd(uint64_t hash) { return hash ^ (hash >> 29); }

bool EqualIgnoringAsciiCase(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool HasLineBreakOrNul(TextView text) {
  for (char16_t c : text) {
    if (IsLineBreak(c) || c == 0) return true;
  }
  return false;
}

bool HasOuterBlank(TextView text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

// Names the reader could not find again once written, or that would turn into another kind
// of line, are refused rather than written.
bool CheckNames(TextView section, TextView key, TextView value, std::string* error) {
  if (HasLineBreakOrNul(section) || HasOuterBlank(section)) {
    *error = "the section name cannot be stored: it holds a line break or starts or ends blank";
  } else if (key.empty() || HasLineBreakOrNul(key) || HasOuterBlank(key) ||
             key.find(u'=') != TextView::npos || key.front() == u';' || key.front() == u'[') {
    *error = "the key name cannot be stored as a key line";
  } else if (HasLineBreakOrNul(value) || HasOuterBlank(value)) {
    // The reader cuts outer blanks, so such a value never reads back as written; a leading one
    // would also grow by one blank at every repeat of the write.
    *error = "the value cannot be stored: it holds a line break or a NUL, or starts or ends blank";
  } else {
    return true;
  }
  return false;
}

}  // namespace

namespace {

// Which units of a stored value of `length` units, from `first` to `last`, the reader copies into
// a buffer of `capacity`: it skips an opening quote, copies what fits, and drops the last unit
// copied when the rest with its closing quote was no longer than the buffer, so a closing quote
// the buffer already cut takes a unit of the value with it.
struct BufferSpan {
  size_t skip = 0, count = 0;
};

BufferSpan ReaderBufferSpan(size_t length, char16_t first, char16_t last, size_t capacity) {
  if (capacity == 0) return {};
  const bool quoted = length >= 2 && (first == u'"' || first == u'\'') && last == first;
  if (!quoted) return {0, std::min(length, capacity - 1)};
  const size_t rest = length - 1;
  size_t count = std::min(rest, capacity - 1);
  if (capacity >= rest && count > 0) --count;
  return {1, count};
}

}  // namespace

Text ReaderBufferContent(Text stored, size_t capacity) {
  if (stored.empty()) return stored;
  const BufferSpan span = ReaderBufferSpan(stored.size(), stored.front(), stored.back(), capacity);
  return stored.substr(span.skip, span.count);
}

Profile::Profile(std::string bytes, AnsiCodePage code_page)
    : bytes_(std::move(bytes)), code_page_(std::move(code_page)) {
  const auto byte = [this](size_t i) { return static_cast<unsigned char>(bytes_[i]); };
  if (bytes_.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    encoding_ = Encoding::kUtf16Le;
    bom_ = 2;
  } else if (bytes_.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    encoding_ = Encoding::kUtf16Be;
    bom_ = 2;
  } else if (bytes_.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    encoding_ = Encoding::kUtf8;
    bom_ = 3;
  }
  // Key tables hold 32-bit offsets; in a file of less than 256 MiB four of the bits are spare
  // and keep a part of the name's hash, which spares most comparisons of names.
  tag_bits_ = bytes_.size() < (1u << 28) ? 4 : 0;
  ascii_is_itself_ = encoding_ == Encoding::kUtf8;
  if (encoding_ == Encoding::kAnsi) {
    const CodePageTable* table = code_page_.table();
    ascii_is_itself_ = true;
    for (int b = 0; table != nullptr && b < 0x80; ++b) {
      ascii_is_itself_ = ascii_is_itself_ && table->row[b] == 0 && table->single[b] == b;
    }
  }
}

// The platform's reader converts the whole file at once and then parses the text; decoding
// forward from the start of a character gives the same characters.
size_t Profile::DecodeIn(std::string_view text, size_t at, char16_t units[2], size_t* count) const {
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

Text Profile::Decode(std::string_view text, size_t begin, size_t end) const {
  Text out;
  out.reserve(end - begin);
  char16_t units[2];
  size_t count = 0;
  while (begin < end) {
    begin = DecodeIn(text, begin, units, &count);
    out.append(units, count);
  }
  return out;
}

Profile::Line Profile::ScanLine(size_t start) const {
  if (ascii_is_itself_) {
    Line line;
    if (ScanAsciiLine(start, &line)) return line;
  }
  return ScanDecodedLine(start);
}

bool Profile::ScanAsciiLine(size_t start, Line* line) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
  const size_t size = bytes_.size();
  size_t first = kNone;
  size_t close = kNone;
  size_t equals = kNone;
  size_t content_end = 0;
  size_t at = start;
  for (; at < size; ++at) {
    const unsigned char byte = bytes[at];
    if (byte >= kHigh) return false;
    const unsigned char kind = kAsciiClass[byte];
    if (kind == 0) {
      if (first == kNone) first = at;
      content_end = at + 1;
      continue;
    }
    if (kind & kBreakClass) break;
    if (!(kind & kBlankClass)) {
      if (first == kNone) first = at;
      content_end = at + 1;
    }
    if ((kind & kEqualsClass) && equals == kNone) equals = at;
    if (kind & kCloseClass) close = at;
  }
  line->start = start;
  line->content_end = content_end;
  line->end = at;
  line->next = AsciiLineAfter(bytes, at, size);
  if (first == kNone || bytes[first] == ';') return true;
  size_t name_from = first;
  size_t name_to = equals == kNone ? at : equals;
  line->kind = Line::kKey;
  line->equals = equals;
  if (bytes[first] == '[' && close != kNone && close > first) {
    line->kind = Line::kHeader;
    line->equals = kNone;
    name_from = first + 1;
    name_to = close;
  }
  NameBounds(name_from, name_to, &line->name_begin, &line->name_end);
  return true;
}

Profile::Line Profile::ScanDecodedLine(size_t start) const {
  Line line;
  line.start = start;
  size_t first = kNone;
  char16_t first_unit = 0;
  size_t close = kNone;  // the last ']'
  size_t at = start;
  size_t next = start;
  while (at < bytes_.size()) {
    const char16_t unit = UnitAt(at, &next);
    if (IsLineBreak(unit)) break;
    if (!IsBlank(unit)) {
      if (first == kNone) {
        first = at;
        first_unit = unit;
      }
      line.content_end = next;
    }
    if (unit == u'=' && line.equals == kNone) line.equals = at;
    if (unit == u']') close = at;
    at = next;
  }
  line.end = at;
  line.next = at;
  if (at < bytes_.size()) {
    const bool cr = UnitAt(at, &line.next) == u'\r';
    size_t after = line.next;
    if (cr && line.next < bytes_.size() && UnitAt(line.next, &after) == u'\n') line.next = after;
  }
  if (first == kNone || first_unit == u';') {
    line.equals = kNone;
    return line;
  }

  // The reader finds brackets and '=' on the whole line, NULs and all, but sees a name only up
  // to its first NUL.
  size_t name_from = first;
  size_t name_to = line.equals == kNone ? line.end : line.equals;
  line.kind = Line::kKey;
  if (first_unit == u'[' && close != kNone && close > first) {
    line.kind = Line::kHeader;
    line.equals = kNone;
    UnitAt(first, &name_from);
    name_to = close;
  }
  NameBounds(name_from, name_to, &line.name_begin, &line.name_end);
  return line;
}

void Profile::NameBounds(size_t from, size_t to, size_t* begin, size_t* end) const {
  if (ascii_is_itself_) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
    size_t at = from;
    while (at < to && bytes[at] < kHigh && kAsciiClass[bytes[at]] == kBlankClass) ++at;
    const size_t first = at;
    size_t last = at;
    for (; at < to; ++at) {
      const unsigned char byte = bytes[at];
      if (byte >= kHigh || byte == 0) break;
      if (kAsciiClass[byte] != kBlankClass) last = at + 1;
    }
    if (at == to || bytes[at] == 0) {
      *begin = first;
      // Blanks before a NUL stay part of the name, as the reader cuts blanks first.
      *end = at < to ? at : last;
      return;
    }
  }
  size_t at = from;
  size_t next = from;
  while (at < to && IsBlank(UnitAt(at, &next))) at = next;
  *begin = at;
  *end = at;
  while (at < to) {
    const char16_t unit = UnitAt(at, &next);
    if (unit == 0) break;
    if (!IsBlank(unit)) *end = next;
    at = next;
  }
  // Blanks before a NUL stay part of the name, as the reader cuts blanks first.
  if (at < to) *end = at;
}

// A key line's name runs to its first '='; nothing after it needs decoding.
void Profile::KeyName(size_t start, size_t* begin, size_t* end) const {
  size_t at = start;
  size_t next = start;
  if (ascii_is_itself_) {
    while (at < bytes_.size()) {
      const unsigned char byte = static_cast<unsigned char>(bytes_[at]);
      if (byte >= kHigh || byte == '=' || byte == '\r' || byte == '\n') break;
      ++at;
    }
  }
  while (at < bytes_.size()) {
    const char16_t unit = UnitAt(at, &next);
    if (unit == u'=' || IsLineBreak(unit)) break;
    at = next;
  }
  NameBounds(start, at, begin, end);
}

bool Profile::NextFoldedUnit(NameCursor* cursor, char16_t* unit) const {
  if (cursor->pending != 0) {
    *unit = cursor->pending;
    cursor->pending = 0;
    return true;
  }
  if (cursor->at >= cursor->end) return false;
  const unsigned char byte = static_cast<unsigned char>(bytes_[cursor->at]);
  if (ascii_is_itself_ && byte < 0x80) {
    *unit = FoldAscii(byte);
    ++cursor->at;
    return true;
  }
  char16_t units[2];
  size_t count = 0;
  cursor->at = DecodeIn(bytes_, cursor->at, units, &count);
  *unit = FoldAscii(units[0]);
  if (count == 2) cursor->pending = units[1];
  return true;
}

uint64_t Profile::NameHash(size_t begin, size_t end) const {
  uint64_t hash = kHashBasis;
  if (ascii_is_itself_) {
    size_t at = begin;
    while (at < end && static_cast<unsigned char>(bytes_[at]) < kHigh) {
      hash = HashStep(hash, FoldAscii(static_cast<unsigned char>(bytes_[at++])));
    }
    if (at == end) return HashEnd(hash);
    hash = kHashBasis;
  }
  NameCursor cursor{begin, end};
  char16_t unit = 0;
  while (NextFoldedUnit(&cursor, &unit)) hash = HashStep(hash, unit);
  return HashEnd(hash);
}

bool Profile::NameIs(size_t begin, size_t end, TextView name) const {
  if (ascii_is_itself_ && end - begin == name.size()) {
    size_t i = 0;
    for (; i < name.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(bytes_[begin + i]);
      if (byte >= kHigh) break;
      if (FoldAscii(byte) != FoldAscii(name[i])) return false;
    }
    if (i == name.size()) return true;
  }
  NameCursor cursor{begin, end};
  char16_t unit = 0;
  for (const char16_t wanted : name) {
    if (!NextFoldedUnit(&cursor, &unit) || unit != FoldAscii(wanted)) return false;
  }
  return !NextFoldedUnit(&cursor, &unit);
}

bool Profile::SameName(size_t begin, size_t end, size_t other_begin, size_t other_end) const {
  NameCursor one{begin, end};
  NameCursor other{other_begin, other_end};
  char16_t a = 0;
  char16_t b = 0;
  for (;;) {
    const bool more = NextFoldedUnit(&one, &a);
    if (more != NextFoldedUnit(&other, &b)) return false;
    if (!more) return true;
    if (a != b) return false;
  }
}

// A pass looks up a handful of sections, so each is found by one scan of the headers and
// remembered; no line of the file costs memory until its block is looked up.
Profile::Block& Profile::FindBlock(TextView section) const {
  // A scan asks for one section thousands of times in a row.
  if (index_->last_block != nullptr && index_->last_section == section) return *index_->last_block;
  auto [found, is_new] = index_->blocks.try_emplace(Folded(section));
  index_->last_section = Text(section);
  index_->last_block = &found->second;
  Block& block = found->second;
  if (!is_new) return block;
  for (size_t at = bom_; at < bytes_.size();) {
    const Line line = ScanLine(at);
    if (line.kind == Line::kHeader && NameIs(line.name_begin, line.name_end, found->first)) {
      block.header = line.start;
      block.last = line;
      break;
    }
    if (line.next == at) break;
    at = line.next;
  }
  return block;
}

uint32_t Profile::Slot(size_t start, uint64_t hash) const {
  return static_cast<uint32_t>(start << tag_bits_ | (tag_bits_ == 0 ? 0 : hash >> 60));
}

bool Profile::SlotMayHold(uint32_t slot, uint64_t hash) const {
  return tag_bits_ == 0 || (slot & 0xF) == hash >> 60;
}

void Profile::InsertKey(Block* block, size_t start, size_t name_begin, size_t name_end,
                        uint64_t hash) const {
  const size_t mask = block->slots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = block->slots[slot];
    if (held == kEmptySlot) {
      block->slots[slot] = Slot(start, hash);
      ++block->key_count;
      return;
    }
    if (!SlotMayHold(held, hash)) continue;
    size_t begin = 0;
    size_t end = 0;
    KeyName(held >> tag_bits_, &begin, &end);
    if (SameName(begin, end, name_begin, name_end)) return;  // the first line of a name wins
  }
}

void Profile::IndexKeys(Block* block) const {
  block->indexed = true;
  // A slot for every 32 bytes that follow, which spares growing for the lines of common files,
  // up to 64 KB: every page of the table costs a fault, and the block may be a small part of
  // what follows. A larger block grows the table as its names need.
  size_t slots = 16;
  while (slots < (1u << 14) && slots * 32 < bytes_.size() - block->last.next) slots *= 2;
  block->slots.assign(slots, kEmptySlot);
  size_t last_key = kNone;
  for (size_t at = block->last.next; at < bytes_.size();) {
    Line line;
    if (!ascii_is_itself_ || !ScanAsciiKeyLine(at, &line)) line = ScanLine(at);
    if (line.kind == Line::kHeader) break;
    if (line.kind == Line::kKey) {
      last_key = line.start;
      // Three quarters full at most: the tags keep the longer runs of a fuller table cheap,
      // and a block of millions of short keys stays within a few bytes per key.
      if (4 * (block->key_count + 1) > 3 * block->slots.size()) {
        std::vector<uint32_t> old(block->slots.size() * 2, kEmptySlot);
        old.swap(block->slots);
        // The names held are all different: each goes to the first free slot.
        const size_t mask = block->slots.size() - 1;
        for (const uint32_t held : old) {
          if (held == kEmptySlot) continue;
          size_t begin = 0;
          size_t end = 0;
          KeyName(held >> tag_bits_, &begin, &end);
          size_t slot = NameHash(begin, end) & mask;
          while (block->slots[slot] != kEmptySlot) slot = (slot + 1) & mask;
          block->slots[slot] = held;
        }
      }
      InsertKey(block, line.start, line.name_begin, line.name_end,
                line.hashed ? line.name_hash : NameHash(line.name_begin, line.name_end));
    }
    if (line.next == at) break;
    at = line.next;
  }
  if (last_key != kNone) block->last = ScanLine(last_key);
}

// What indexing needs of a line that is no header, read byte by byte: its kind, its name and
// where the next line starts. False for a line that may be a header or holds a byte above 0x80.
bool Profile::ScanAsciiKeyLine(size_t start, Line* line) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
  const size_t size = bytes_.size();
  size_t at = start;
  while (at < size && bytes[at] < kHigh && kAsciiClass[bytes[at]] == kBlankClass) ++at;
  if (at < size && (bytes[at] >= kHigh || bytes[at] == '[')) return false;
  const size_t first = at;
  // A NUL cuts the name, which the general scan sees to.
  at = ascii_scan::NameEnd(bytes, first, size);
  if (at < size && (bytes[at] >= kHigh || bytes[at] == 0)) return false;
  size_t name_end = at;
  while (name_end > first && kAsciiClass[bytes[name_end - 1]] == kBlankClass) --name_end;
  uint64_t hash = kHashBasis;
  for (size_t i = first; i < name_end; ++i) hash = HashStep(hash, FoldAscii(bytes[i]));
  if (at < size && bytes[at] == '=') {
    at = ascii_scan::RunEnd(bytes, at, size);
    if (at < size && bytes[at] >= kHigh) return false;
  }
  line->start = start;
  line->end = at;
  line->next = AsciiLineAfter(bytes, at, size);
  if (first == at || bytes[first] == ';') return true;
  line->kind = Line::kKey;
  line->name_begin = first;
  line->name_end = name_end;
  line->name_hash = HashEnd(hash);
  line->hashed = true;
  return true;
}

size_t Profile::FindKey(Block* block, TextView key, size_t* resume) const {
  if (block->header == kNone) return kNone;
  if (!block->indexed) IndexKeys(block);
  uint64_t hash = kHashBasis;
  // A short ASCII key as bytes, which the file's name is compared with at once.
  char bytes[64];
  bool ascii = key.size() <= sizeof bytes;
  for (size_t i = 0; i < key.size(); ++i) {
    const char16_t unit = key[i];
    hash = HashStep(hash, FoldAscii(unit));
    ascii = ascii && unit < kHigh;
    if (ascii) bytes[i] = static_cast<char>(unit);
  }
  hash = HashEnd(hash);
  const std::string_view key_bytes =
      ascii ? std::string_view(bytes, key.size()) : std::string_view();
  const size_t mask = block->slots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = block->slots[slot];
    if (held == kEmptySlot) return kNone;
    if (!SlotMayHold(held, hash)) continue;
    const size_t start = held >> tag_bits_;
    if (ascii_is_itself_) {
      size_t stopped = start;
      const int same = AsciiKeyIs(start, key, key_bytes, &stopped);
      if (same == 1) {
        if (resume != nullptr) *resume = stopped;
        return start;
      }
      if (same == 0) continue;
    }
    size_t begin = 0;
    size_t end = 0;
    KeyName(start, &begin, &end);
    if (NameIs(begin, end, key)) return start;
  }
}

// Whether the key line at `start` names `key`, read byte by byte: 1 yes, 0 no, -1 where a byte
// above 0x80 needs the decoder. The name is the text before the first '=', blanks cut, then cut
// at its first NUL, so blanks before a NUL belong to it.
int Profile::AsciiKeyIs(size_t start, TextView key, std::string_view key_bytes,
                        size_t* stopped) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
  const size_t size = bytes_.size();
  size_t at = start;
  while (at < size && bytes[at] < kHigh && kAsciiClass[bytes[at]] == kBlankClass) ++at;
  if (!key_bytes.empty() && size - at >= key.size() &&
      std::memcmp(bytes + at, key_bytes.data(), key.size()) == 0) {
    // Lookups ask mostly for names that are in the file, in the case the file has them.
    at += key.size();
  } else if (size - at >= key.size()) {
    for (const char16_t wanted : key) {
      const unsigned char byte = bytes[at];
      if (byte != wanted || wanted >= kHigh) {
        if (byte >= kHigh) return -1;
        if (byte == 0 || FoldAscii(byte) != FoldAscii(wanted)) return 0;
      }
      ++at;
    }
  } else {
    for (const char16_t wanted : key) {
      if (at == size) return 0;
      const unsigned char byte = bytes[at];
      if (byte >= kHigh) return -1;
      if (byte != wanted && (byte == 0 || FoldAscii(byte) != FoldAscii(wanted))) return 0;
      ++at;
    }
  }
  *stopped = at;
  if (at == size || bytes[at] == 0) return 1;
  while (at < size) {
    const unsigned char byte = bytes[at];
    if (byte >= kHigh) return -1;
    const unsigned char kind = kAsciiClass[byte];
    if (kind & (kEqualsClass | kBreakClass)) {
      *stopped = at;
      return 1;
    }
    if (byte == 0) return 0;  // blanks before a NUL stay part of the name
    if (kind != kBlankClass) return 0;
    ++at;
  }
  return 1;
}

std::optional<Text> Profile::LineValue(size_t start) const {
  if (ascii_is_itself_) {
    std::optional<Text> value;
    if (AsciiLineValue(start, &value)) return value;
  }
  size_t at = start;
  size_t next = start;
  bool equals = false;
  while (!equals && at < bytes_.size()) {
    const char16_t unit = UnitAt(at, &next);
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
  while (at < bytes_.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes_[at]);
    if (ascii_is_itself_ && byte < 0x80) {
      units[0] = byte;
      count = 1;
      ++at;
    } else {
      at = DecodeIn(bytes_, at, units, &count);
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

// As LineValue, for a line whose bytes are all below 0x80; false for any other.
bool Profile::AsciiLineValue(size_t start, std::optional<Text>* value) const {
  size_t begin = 0;
  size_t stop = 0;
  const int found = AsciiValueRange(start, &begin, &stop);
  if (found < 0) return false;
  if (found == 0) {
    value->reset();
    return true;
  }
  Text text(stop - begin, u'\0');
  for (size_t i = begin; i < stop; ++i) text[i - begin] = static_cast<unsigned char>(bytes_[i]);
  *value = std::move(text);
  return true;
}

// The bytes [begin, stop) of the value on the key line at `start`, read byte by byte: 1, or 0
// where the line has no '=', -1 where a byte above 0x80 needs the decoder.
int Profile::AsciiValueRange(size_t start, size_t* value_begin, size_t* value_stop) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
  const size_t size = bytes_.size();
  size_t at = start;
  for (; at < size; ++at) {
    const unsigned char byte = bytes[at];
    if (byte >= kHigh) return -1;
    const unsigned char kind = kAsciiClass[byte];
    if (kind & kBreakClass) break;
    if (kind & kEqualsClass) break;
  }
  if (at == size || bytes[at] != '=') return 0;
  size_t begin = at + 1;
  const size_t end = ascii_scan::RunEnd(bytes, begin, size);
  if (end < size && bytes[end] >= kHigh) return -1;
  // Blanks are cut from the whole value, and then what follows a NUL is not seen: blanks
  // before a NUL stay.
  while (begin < end && kAsciiClass[bytes[begin]] == kBlankClass) ++begin;
  size_t stop = end;
  while (stop > begin && kAsciiClass[bytes[stop - 1]] == kBlankClass) --stop;
  const void* nul = std::memchr(bytes + begin, 0, stop - begin);
  if (nul != nullptr) stop = static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes);
  *value_begin = begin;
  *value_stop = stop;
  return 1;
}

size_t Profile::ValueStart(const Line& line) const {
  if (line.equals == kNone) return std::max(line.content_end, line.name_end);
  size_t at = 0;
  UnitAt(line.equals, &at);
  size_t next = at;
  while (at < line.end && IsBlank(UnitAt(at, &next))) at = next;
  return at;
}

Profile::AddedKey* Profile::FindAdded(std::vector<AddedKey>& keys, TextView key) {
  for (AddedKey& added : keys) {
    if (EqualIgnoringAsciiCase(added.key, key)) return &added;
  }
  return nullptr;
}

const Profile::AddedKey* Profile::FindAdded(const std::vector<AddedKey>& keys, TextView key) {
  return FindAdded(const_cast<std::vector<AddedKey>&>(keys), key);
}

// The value as the file holds it, the writes so far included: blanks and all from a NUL on
// cut, quotes kept.
std::optional<Text> Profile::Stored(TextView section, TextView key) const {
  Block& block = FindBlock(section);
  const AddedKey* added = nullptr;
  if (block.header == kNone) {
    for (const AddedSection& section_added : added_sections_) {
      if (EqualIgnoringAsciiCase(section_added.name, section)) {
        added = FindAdded(section_added.keys, key);
        break;
      }
    }
  } else {
    const size_t start = FindKey(&block, key);
    if (start != kNone) {
      const auto changed = changed_.find(start);
      if (changed == changed_.end()) return LineValue(start);
      return Decode(changed->second, 0, changed->second.size());
    }
    const auto keys = added_keys_.find(block.header);
    if (keys != added_keys_.end()) added = FindAdded(keys->second.keys, key);
  }
  if (added == nullptr) return std::nullopt;
  return Decode(added->encoded_value, 0, added->encoded_value.size());
}

bool Profile::ReadInto(TextView section, TextView key, char16_t* buffer, size_t capacity,
                       size_t* count) const {
  // The common case without a copy: a key of the file as read, in plain ASCII.
  if (ascii_is_itself_ && capacity > 0) {
    Block& block = FindBlock(section);
    size_t resume = kNone;
    const size_t start = block.header == kNone ? kNone : FindKey(&block, key, &resume);
    size_t begin = 0;
    size_t stop = 0;
    // The value's scan goes on from where the key's comparison stopped.
    const int found = start == kNone || (!changed_.empty() && changed_.count(start) != 0)
                          ? -1
                          : AsciiValueRange(resume == kNone ? start : resume, &begin, &stop);
    if (found == 0) return false;
    if (found == 1) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytes_.data());
      const BufferSpan span =
          begin == stop ? BufferSpan{}
                        : ReaderBufferSpan(stop - begin, bytes[begin], bytes[stop - 1], capacity);
      ascii_scan::Widen(bytes + begin + span.skip, span.count, buffer);
      *count = span.count;
      return true;
    }
  }
  const std::optional<Text> value = Read(section, key, capacity);
  if (!value) return false;
  *count = std::min(value->size(), capacity == 0 ? 0 : capacity - 1);
  std::copy_n(value->begin(), *count, buffer);
  return true;
}

std::optional<Text> Profile::Read(TextView section, TextView key, size_t capacity) const {
  std::optional<Text> stored = Stored(section, key);
  if (!stored) return std::nullopt;
  return ReaderBufferContent(std::move(*stored), capacity);
}

bool Profile::Encode(TextView text, std::string* out, std::string* error) const {
  switch (encoding_) {
    case Encoding::kUtf8:
      *out += ToUtf8(text);
      return true;
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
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

TextView Profile::LineEnding() const {
  size_t next = bom_;
  for (size_t at = bom_; at < bytes_.size(); at = next) {
    const char16_t unit = UnitAt(at, &next);
    if (unit == u'\n') return u"\n";
    if (unit == u'\r') {
      size_t after = next;
      return next < bytes_.size() && UnitAt(next, &after) == u'\n' ? u"\r\n" : u"\r";
    }
  }
  return u"\r\n";
}

// The last character of the file decides how text added after it reads: a character decoded
// as the file ended (half a UTF-16 unit, a lone lead byte, a UTF-8 sequence cut short) may take
// the added bytes into it.
const Profile::Index& Profile::TailOf() const {
  Index& index = *index_;
  if (index.tail_known) return index;
  index.tail_known = true;
  size_t last = kNone;
  char16_t units[2] = {};
  size_t count = 0;
  for (size_t at = SyncNearEnd(); at < bytes_.size();) {
    last = at;
    at = DecodeIn(bytes_, at, units, &count);
  }
  if (last == kNone) return index;
  index.ends_with_break = count == 1 && IsLineBreak(units[0]);
  if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) {
    index.tail = (bytes_.size() - bom_) % 2 == 1 ? Tail::kCompleteUnit : Tail::kKept;
    return index;
  }
  // Followed by more text, does the last character stay what it is, over the same bytes?
  std::string followed = bytes_.substr(last) + "\n\n\n";
  char16_t again[2] = {};
  size_t again_count = 0;
  const size_t taken = DecodeIn(followed, 0, again, &again_count);
  const size_t length = bytes_.size() - last;
  const bool same = again_count == count && again[0] == units[0];
  if (same && taken == length) return index;
  const CodePageTable* table = code_page_.table();
  const unsigned char lead = static_cast<unsigned char>(bytes_[last]);
  if (encoding_ == Encoding::kAnsi && table != nullptr && length == 1 && table->row[lead] != 0) {
    // A lone lead byte reads as the page's default character; so does the lead with a byte
    // that is no trail, and such a byte keeps the added text apart.
    const char16_t* row = &table->pairs[(table->row[lead] - 1) * 256u];
    for (int trail = 0x21; trail < 0x80; ++trail) {
      if (row[trail] == table->single[lead]) {
        index.tail = Tail::kFill;
        index.fill = static_cast<char>(trail);
        return index;
      }
    }
    index.tail = Tail::kRefuse;
    return index;
  }
  // A UTF-8 sequence cut short by the end swallows what follows its lead; line breaks among
  // those bytes come back once more text follows, which only ends the last line where the
  // reader saw its end if that text starts a line of its own.
  bool only_breaks = same && taken < length;
  for (size_t i = last + taken; only_breaks && i < bytes_.size(); ++i) {
    only_breaks = bytes_[i] == '\r' || bytes_[i] == '\n';
  }
  index.tail = only_breaks ? Tail::kKeptBeforeBreak : Tail::kRefuse;
  return index;
}

// A position near the end where a character starts, so that the last one is found without
// decoding the whole file.
size_t Profile::SyncNearEnd() const {
  const size_t size = bytes_.size();
  if (size - bom_ < 4) return bom_;
  const CodePageTable* table = code_page_.table();
  switch (encoding_) {
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      return size - 2 - (size - bom_) % 2;
    case Encoding::kAnsi:
      if (table != nullptr) {
        // A byte that leads no pair ends its character, alone or as a trail, so a character
        // starts after it; the last byte may be a trail, so the search starts before it.
        size_t at = size - 1;
        while (at > bom_ && table->row[static_cast<unsigned char>(bytes_[at - 1])] != 0) --at;
        return at;
      }
      [[fallthrough]];
    case Encoding::kUtf8: {
      // Only continuation bytes are ever taken into an earlier character, but for the bytes
      // that a lead close to the end swallows.
      size_t at = size - 4;
      while (at > bom_ && (static_cast<unsigned char>(bytes_[at]) & 0xC0) == 0x80) --at;
      return at;
    }
  }
  return bom_;
}

// A UTF-8 lead byte close to the end of the file takes whatever follows it, so a change that
// leaves fewer than three bytes after itself must not bring such a lead that close.
bool Profile::KeepsTheEnd(size_t from, size_t to, const Line& line, const std::string& value,
                          std::string* error) const {
  const bool utf8 = encoding_ == Encoding::kUtf8 ||
                    (encoding_ == Encoding::kAnsi && code_page_.table() == nullptr);
  std::string text;
  std::string unused;
  if (line.equals == kNone) Encode(u"=", &text, &unused);
  text += value;
  if (line.end == line.next) Encode(LineEnding(), &text, &unused);
  if (!utf8 || text.size() + (bytes_.size() - to) >= 3) return true;
  // Only continuation bytes are taken into an earlier character, so one that is none, four
  // bytes back, starts one.
  size_t sync = from < bom_ + 4 ? bom_ : from - 4;
  while (sync > bom_ && (static_cast<unsigned char>(bytes_[sync]) & 0xC0) == 0x80) --sync;
  const std::string changed = bytes_.substr(sync, from - sync) + text + bytes_.substr(to);
  const Text expected =
      Decode(bytes_, sync, from) + Decode(text, 0, text.size()) + Decode(bytes_, to, bytes_.size());
  if (Decode(changed, 0, changed.size()) == expected) return true;
  *error = "the value cannot be stored: the file ends in a broken character that would take it in";
  return false;
}

bool Profile::CanAppendAtEnd(bool new_line, std::string* error) const {
  const Tail tail = TailOf().tail;
  if (tail != Tail::kRefuse && (new_line || tail != Tail::kKeptBeforeBreak)) return true;
  *error =
      "the file ends inside a broken character that text added after it would change; end the "
      "file with a line break first";
  return false;
}

bool Profile::Set(TextView section, TextView key, TextView value, std::string* error) {
  if (!CheckNames(section, key, value, error)) return false;
  std::string encoded_value;
  if (!Encode(value, &encoded_value, error)) return false;

  Block& block = FindBlock(section);
  const size_t start = FindKey(&block, key);
  if (start != kNone) {
    const Line line = ScanLine(start);
    // Rewriting what the reader already sees would only move bytes about.
    const std::optional<Text> current = LineValue(start);
    const Text wanted = Decode(encoded_value, 0, encoded_value.size());
    if (current &&
        ReaderBufferContent(*current, kWholeBuffer) == ReaderBufferContent(wanted, kWholeBuffer)) {
      changed_.erase(start);
      return true;
    }
    const size_t from = ValueStart(line);
    if (from == bytes_.size() && !CanAppendAtEnd(false, error)) return false;
    if (!KeepsTheEnd(from, line.end, line, encoded_value, error)) return false;
    changed_[start] = std::move(encoded_value);
    return true;
  }

  std::vector<AddedKey>* keys = nullptr;
  if (block.header != kNone) {
    // Keys added after a last line that has no line ending start with one.
    if (block.last.next == bytes_.size() &&
        !CanAppendAtEnd(block.last.end == block.last.next, error)) {
      return false;
    }
    AddedKeys& added = added_keys_[block.header];
    added.last = block.last;
    keys = &added.keys;
  } else {
    for (AddedSection& added : added_sections_) {
      if (EqualIgnoringAsciiCase(added.name, section)) keys = &added.keys;
    }
  }
  if (keys != nullptr) {
    if (AddedKey* added = FindAdded(*keys, key)) {
      added->encoded_value = std::move(encoded_value);
      return true;
    }
  }
  AddedKey added{Text(key), std::string(), std::move(encoded_value)};
  if (!Encode(key, &added.encoded_key, error)) return false;
  if (keys == nullptr) {
    AddedSection new_section{Text(section), std::string(), {}};
    if (!CanAppendAtEnd(!TailOf().ends_with_break, error) ||
        !Encode(u"[", &new_section.encoded_header, error) ||
        !Encode(section, &new_section.encoded_header, error) ||
        !Encode(u"]", &new_section.encoded_header, error)) {
      return false;
    }
    added_sections_.push_back(std::move(new_section));
    keys = &added_sections_.back().keys;
  }
  keys->push_back(std::move(added));
  return true;
}

std::string Profile::Render() const {
  std::string texts;
  const std::vector<std::string_view> pieces = RenderPieces(&texts);
  if (pieces.size() == 1 && pieces.front().data() == bytes_.data() &&
      pieces.front().size() == bytes_.size()) {
    return bytes_;
  }
  std::string out;
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  out.reserve(size);
  for (const std::string_view piece : pieces) out.append(piece);
  return out;
}

std::vector<std::string_view> Profile::RenderPieces(std::string* texts) const {
  texts->clear();
  // Where each piece lies: in the file's bytes, or in `texts`, which may still grow.
  struct Span {
    bool text;
    size_t begin, size;
  };
  std::vector<Span> spans;
  const auto from_file = [&](size_t from, size_t to) {
    if (to > from) spans.push_back({false, from, to - from});
  };
  const auto add_text = [&](std::string_view text) {
    if (text.empty()) return;
    if (!spans.empty() && spans.back().text) {
      spans.back().size += text.size();
    } else {
      spans.push_back({true, texts->size(), text.size()});
    }
    texts->append(text);
  };
  const auto finish = [&] {
    std::vector<std::string_view> pieces;
    pieces.reserve(spans.size());
    for (const Span& span : spans) {
      const char* base = span.text ? texts->data() : bytes_.data();
      pieces.emplace_back(base + span.begin, span.size);
    }
    return pieces;
  };
  if (changed_.empty() && added_keys_.empty() && added_sections_.empty()) {
    from_file(0, bytes_.size());
    return finish();
  }
  std::string eol;
  std::string equals;
  std::string unused;
  Encode(LineEnding(), &eol, &unused);
  Encode(u"=", &equals, &unused);

  // Each change replaces the bytes [from, to) of the file with `text`.
  struct Splice {
    size_t from, to;
    std::string text;
  };
  std::vector<Splice> splices;
  splices.reserve(changed_.size() + added_keys_.size());
  for (const auto& [start, encoded] : changed_) {
    const Line line = ScanLine(start);
    Splice splice{ValueStart(line), line.end, line.equals == kNone ? equals : std::string()};
    splice.text += encoded;
    if (line.end == line.next) splice.text += eol;
    splices.push_back(std::move(splice));
  }
  for (const auto& [header, added] : added_keys_) {
    if (added.keys.empty()) continue;
    const Line& last = added.last;
    Splice splice{last.next, last.next, std::string()};
    // A last line without its ending gets one, unless its own change already added it.
    if (last.end == last.next && changed_.count(last.start) == 0) splice.text = eol;
    for (const AddedKey& key : added.keys) {
      splice.text.append(key.encoded_key).append(equals).append(key.encoded_value).append(eol);
    }
    splices.push_back(std::move(splice));
  }
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });

  const size_t end = bytes_.size();
  // Only text that reaches the end of the file needs its last character, which costs a scan.
  const Index* tail = nullptr;
  bool ends_with_break = false;
  bool tail_open = false;
  const auto meet_tail = [&] {
    if (tail != nullptr) return;
    tail = &TailOf();
    ends_with_break = tail->ends_with_break;
    tail_open = tail->tail == Tail::kCompleteUnit || tail->tail == Tail::kFill;
  };
  // Text added after the last character completes it first, as the reader already sees it. The
  // file's last piece ends with that character, since no change reached the end before.
  const auto complete_tail = [&] {
    meet_tail();
    if (!tail_open) return;
    tail_open = false;
    if (tail->tail == Tail::kFill) {
      add_text(std::string_view(&tail->fill, 1));
    } else if (encoding_ == Encoding::kUtf16Le) {
      add_text(std::string_view("\0", 1));
    } else {
      // Big-endian: the odd last byte is the low half of the unit it completes.
      --spans.back().size;
      add_text(std::string_view("\0", 1));
      add_text(std::string_view(&bytes_[end - 1], 1));
    }
  };
  size_t copied = 0;
  for (const Splice& splice : splices) {
    from_file(copied, splice.from);
    if (splice.from == end) complete_tail();
    if (splice.to == end) {
      meet_tail();
      tail_open = false;
      ends_with_break = true;  // every change that reaches the end ends with a line ending
    }
    add_text(splice.text);
    copied = splice.to;
  }
  from_file(copied, end);
  if (!added_sections_.empty()) {
    complete_tail();
    if (!ends_with_break) add_text(eol);
    for (const AddedSection& added : added_sections_) {
      add_text(added.encoded_header);
      add_text(eol);
      for (const AddedKey& key : added.keys) {
        add_text(key.encoded_key);
        add_text(equals);
        add_text(key.encoded_value);
        add_text(eol);
      }
    }
  }
  return finish();
}

bool Profile::Write(TextView section, TextView key, TextView value, std::string* out,
                    std::string* error) const {
  Profile edited(*this);
  if (!edited.Set(section, key, value, error)) return false;
  *out = edited.Render();
  return true;
}

}  // namespace toolsini
