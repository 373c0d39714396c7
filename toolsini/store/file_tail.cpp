#include "toolsini/store/file_tail.h"

namespace toolsini {

namespace {

// A position near the end where a character starts, so that the last one is found without
// decoding the whole file.
size_t SyncNearEnd(const ProfileText& text) {
  const size_t size = text.size();
  const size_t start = text.text_start();
  const unsigned char* bytes = text.data();
  if (size - start < 4) return start;
  const CodePageTable* table = text.code_page().table();
  switch (text.encoding()) {
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      return size - 2 - (size - start) % 2;
    case Encoding::kAnsi:
      if (table != nullptr) {
        // A byte that leads no pair ends its character, alone or as a trail, so a character
        // starts after it; the last byte may be a trail, so the search starts before it.
        size_t at = size - 1;
        while (at > start && table->row[bytes[at - 1]] != 0) --at;
        return at;
      }
      [[fallthrough]];
    case Encoding::kUtf8: {
      // Only continuation bytes are ever taken into an earlier character, but for the bytes
      // that a lead close to the end swallows.
      size_t at = size - 4;
      while (at > start && (bytes[at] & 0xC0) == 0x80) --at;
      return at;
    }
  }
  return start;
}

}  // namespace

// A character decoded as the file ended may take the added bytes into it.
FileTail AnalyseTail(const ProfileText& text) {
  FileTail tail;
  const std::string& bytes = text.bytes();
  size_t last = kNoPosition;
  char16_t units[2] = {};
  size_t count = 0;
  for (size_t at = SyncNearEnd(text); at < bytes.size();) {
    last = at;
    at = text.DecodeIn(bytes, at, units, &count);
  }
  if (last == kNoPosition) return tail;
  tail.ends_with_break = count == 1 && IsLineBreak(units[0]);
  if (text.utf16()) {
    tail.tail = (bytes.size() - text.text_start()) % 2 == 1 ? Tail::kCompleteUnit : Tail::kKept;
    return tail;
  }
  // Followed by more text, does the last character stay what it is, over the same bytes?
  std::string followed = bytes.substr(last) + "\n\n\n";
  char16_t again[2] = {};
  size_t again_count = 0;
  const size_t taken = text.DecodeIn(followed, 0, again, &again_count);
  const size_t length = bytes.size() - last;
  const bool same = again_count == count && again[0] == units[0];
  if (same && taken == length) return tail;
  const CodePageTable* table = text.code_page().table();
  const unsigned char lead = static_cast<unsigned char>(bytes[last]);
  if (text.encoding() == Encoding::kAnsi && table != nullptr && length == 1 &&
      table->row[lead] != 0) {
    // A lone lead byte reads as the page's default character; so does the lead with a byte
    // that is no trail, and such a byte keeps the added text apart.
    const char16_t* row = &table->pairs[(table->row[lead] - 1) * 256u];
    for (int trail = 0x21; trail < 0x80; ++trail) {
      if (row[trail] == table->single[lead]) {
        tail.tail = Tail::kFill;
        tail.fill = static_cast<char>(trail);
        return tail;
      }
    }
    tail.tail = Tail::kRefuse;
    return tail;
  }
  // A UTF-8 sequence cut short by the end swallows what follows its lead; line breaks among
  // those bytes come back once more text follows, which only ends the last line where the
  // reader saw its end if that text starts a line of its own.
  bool only_breaks = same && taken < length;
  for (size_t i = last + taken; only_breaks && i < bytes.size(); ++i) {
    only_breaks = bytes[i] == '\r' || bytes[i] == '\n';
  }
  tail.tail = only_breaks ? Tail::kKeptBeforeBreak : Tail::kRefuse;
  return tail;
}

bool CanAppendAtEnd(const FileTail& tail, bool new_line, std::string* error) {
  if (tail.tail != Tail::kRefuse && (new_line || tail.tail != Tail::kKeptBeforeBreak)) return true;
  *error =
      "the file ends inside a broken character that text added after it would change; end the "
      "file with a line break first";
  return false;
}

// A UTF-8 lead byte close to the end of the file takes whatever follows it, so a change that
// leaves fewer than three bytes after itself must not bring such a lead that close.
bool KeepsTheEnd(const ProfileText& text, size_t from, size_t to, const Line& line,
                 const std::string& value, std::string* error) {
  const bool utf8 = text.encoding() == Encoding::kUtf8 ||
                    (text.encoding() == Encoding::kAnsi && text.code_page().table() == nullptr);
  const std::string& bytes = text.bytes();
  const size_t start = text.text_start();
  std::string changed_text;
  std::string unused;
  if (line.equals == kNoPosition) text.Encode(u"=", &changed_text, &unused);
  changed_text += value;
  if (line.end == line.next) text.Encode(text.LineEnding(), &changed_text, &unused);
  if (!utf8 || changed_text.size() + (bytes.size() - to) >= 3) return true;
  // Only continuation bytes are taken into an earlier character, so one that is none, four
  // bytes back, starts one.
  size_t sync = from < start + 4 ? start : from - 4;
  while (sync > start && (static_cast<unsigned char>(bytes[sync]) & 0xC0) == 0x80) --sync;
  const std::string changed = bytes.substr(sync, from - sync) + changed_text + bytes.substr(to);
  const Text expected = text.Decode(bytes, sync, from) +
                        text.Decode(changed_text, 0, changed_text.size()) +
                        text.Decode(bytes, to, bytes.size());
  if (text.Decode(changed, 0, changed.size()) == expected) return true;
  *error = "the value cannot be stored: the file ends in a broken character that would take it in";
  return false;
}

}  // namespace toolsini
