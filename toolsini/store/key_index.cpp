#include "toolsini/store/key_index.h"

#include "toolsini/store/ascii_scan.h"
#include "toolsini/store/profile_names.h"

namespace toolsini {

KeyIndex::KeyIndex(const ProfileText& text) {
  // In a file of less than 256 MiB four of the 32 bits of a slot are spare and keep a part of
  // the name's hash, which spares most comparisons of names.
  tag_bits_ = text.size() < (1u << 28) ? 4 : 0;
}

KeyIndex::KeyIndex(const KeyIndex& other) : tag_bits_(other.tag_bits_), blocks_(other.blocks_) {}

KeyIndex& KeyIndex::operator=(const KeyIndex& other) {
  tag_bits_ = other.tag_bits_;
  blocks_ = other.blocks_;
  last_section_.clear();
  last_block_ = nullptr;
  return *this;
}

// A pass looks up a handful of sections, so each is found by one scan of the headers.
KeyIndex::Block& KeyIndex::LookUpBlock(const ProfileText& text, TextView section) {
  auto [found, is_new] = blocks_.try_emplace(Folded(section));
  last_section_ = Text(section);
  last_block_ = &found->second;
  Block& block = found->second;
  if (!is_new) return block;
  for (size_t at = text.text_start(); at < text.size();) {
    const Line line = ScanLine(text, at);
    if (line.kind == Line::kHeader && NameIs(text, line.name_begin, line.name_end, found->first)) {
      block.header = line.start;
      block.last = line;
      break;
    }
    if (line.next == at) break;
    at = line.next;
  }
  return block;
}

uint32_t KeyIndex::Slot(size_t start, uint64_t hash) const {
  return static_cast<uint32_t>(start << tag_bits_ | (tag_bits_ == 0 ? 0 : hash >> 60));
}

bool KeyIndex::SlotMayHold(uint32_t slot, uint64_t hash) const {
  return tag_bits_ == 0 || (slot & 0xF) == hash >> 60;
}

void KeyIndex::InsertKey(const ProfileText& text, Block* block, size_t start, size_t name_begin,
                         size_t name_end, uint64_t hash) {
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
    KeyName(text, held >> tag_bits_, &begin, &end);
    if (SameName(text, begin, end, name_begin, name_end)) return;  // the first line of a name wins
  }
}

// Twice the slots; the names held are all different, so each goes to the first free slot.
void KeyIndex::Grow(const ProfileText& text, Block* block) {
  std::vector<uint32_t> old(block->slots.size() * 2, kEmptySlot);
  old.swap(block->slots);
  const size_t mask = block->slots.size() - 1;
  for (const uint32_t held : old) {
    if (held == kEmptySlot) continue;
    size_t begin = 0;
    size_t end = 0;
    KeyName(text, held >> tag_bits_, &begin, &end);
    size_t slot = NameHash(text, begin, end) & mask;
    while (block->slots[slot] != kEmptySlot) slot = (slot + 1) & mask;
    block->slots[slot] = held;
  }
}

void KeyIndex::IndexKeys(const ProfileText& text, Block* block) {
  block->indexed = true;
  // A slot for every 32 bytes that follow, which spares growing for the lines of common files,
  // up to 64 KB: every page of the table costs a fault, and the block may be a small part of
  // what follows. A larger block grows the table as its names need.
  size_t slots = 16;
  while (slots < (1u << 14) && slots * 32 < text.size() - block->last.next) slots *= 2;
  block->slots.assign(slots, kEmptySlot);
  size_t last_key = kNoPosition;
  for (size_t at = block->last.next; at < text.size();) {
    const Line line = ScanLineForIndex(text, at);
    if (line.kind == Line::kHeader) break;
    if (line.kind == Line::kKey) {
      last_key = line.start;
      // Three quarters full at most: the tags keep the longer runs of a fuller table cheap,
      // and a block of millions of short keys stays within a few bytes per key.
      if (4 * (block->key_count + 1) > 3 * block->slots.size()) Grow(text, block);
      InsertKey(text, block, line.start, line.name_begin, line.name_end,
                line.hashed ? line.name_hash : NameHash(text, line.name_begin, line.name_end));
    }
    if (line.next == at) break;
    at = line.next;
  }
  if (last_key != kNoPosition) block->last = ScanLine(text, last_key);
}

size_t KeyIndex::FindKey(const ProfileText& text, Block* block, TextView key, size_t* resume) {
  if (block->header == kNoPosition) return kNoPosition;
  if (!block->indexed) IndexKeys(text, block);
  uint64_t hash = kNameHashBasis;
  // A short ASCII key as bytes, which the file's name is compared with at once.
  char bytes[64];
  bool ascii = key.size() <= sizeof bytes;
  for (size_t i = 0; i < key.size(); ++i) {
    const char16_t unit = key[i];
    hash = NameHashStep(hash, FoldAscii(unit));
    ascii = ascii && unit < ascii_scan::kHigh;
    if (ascii) bytes[i] = static_cast<char>(unit);
  }
  hash = NameHashEnd(hash);
  const std::string_view key_bytes =
      ascii ? std::string_view(bytes, key.size()) : std::string_view();
  const size_t mask = block->slots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = block->slots[slot];
    if (held == kEmptySlot) return kNoPosition;
    if (!SlotMayHold(held, hash)) continue;
    const size_t start = held >> tag_bits_;
    if (text.ascii_fast()) {
      size_t stopped = start;
      const AsciiMatch match = MatchAsciiKeyLine(text, start, key, key_bytes, &stopped);
      if (match == AsciiMatch::kSame) {
        if (resume != nullptr) *resume = stopped;
        return start;
      }
      if (match == AsciiMatch::kDifferent) continue;
    }
    size_t begin = 0;
    size_t end = 0;
    KeyName(text, start, &begin, &end);
    if (NameIs(text, begin, end, key)) return start;
  }
}

}  // namespace toolsini
