#ifndef QVREG_TOOLSINI_KEY_INDEX_H_
#define QVREG_TOOLSINI_KEY_INDEX_H_

// Where a section's first block and a key's first line are, as the platform's reader
// (GetPrivateProfileStringW) finds them: the first block of a section name, and in it the first
// line of a key name, both without regard to ASCII letter case. Sections are found by a scan of
// the headers and remembered; the keys of a block get an index (open addressing over the lines'
// offsets) when the block is first searched, so no line costs memory until its section is looked
// up. Looking up builds, so it is not const. Pure.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolsini/store/line_scan.h"
#include "toolsini/store/profile_text.h"
#include "toolsini/store/text.h"

namespace toolsini {

class KeyIndex {
 public:
  // The first block of a section; header kNoPosition when there is none.
  struct Block {
    size_t header = kNoPosition;  // start of its header line
    Line last;                    // its last header or key line
   private:
    friend class KeyIndex;
    bool indexed = false;
    // The start of the first key line of each name, shifted left by tag_bits_ with the low bits
    // a part of the name's hash; kEmptySlot is free.
    std::vector<uint32_t> slots;
    size_t key_count = 0;
  };

  // For `text`, which must be smaller than 4 GiB: slots hold 32-bit offsets.
  explicit KeyIndex(const ProfileText& text);
  // A copy holds the same blocks, and remembers no lookup of the original.
  KeyIndex(const KeyIndex& other);
  KeyIndex& operator=(const KeyIndex& other);
  KeyIndex(KeyIndex&&) = default;
  KeyIndex& operator=(KeyIndex&&) = default;

  // The first block of `section` in `text`, which must be the text this index was made for.
  // The block stays where it is for the life of the index.
  Block& FindBlock(const ProfileText& text, TextView section) {
    // A scan asks for one section thousands of times in a row.
    if (last_block_ != nullptr && last_section_ == section) return *last_block_;
    return LookUpBlock(text, section);
  }

  // The start of the first line of `key` in `block`, or kNoPosition. `resume`, where given,
  // gets a place on the key's line before its '=' (or at its end) from which a scan of the line
  // may go on, or is left alone.
  size_t FindKey(const ProfileText& text, Block* block, TextView key, size_t* resume = nullptr);

 private:
  static constexpr uint32_t kEmptySlot = static_cast<uint32_t>(-1);

  Block& LookUpBlock(const ProfileText& text, TextView section);
  void IndexKeys(const ProfileText& text, Block* block);
  void InsertKey(const ProfileText& text, Block* block, size_t start, size_t name_begin,
                 size_t name_end, uint64_t hash);
  void Grow(const ProfileText& text, Block* block);
  uint32_t Slot(size_t start, uint64_t hash) const;
  bool SlotMayHold(uint32_t slot, uint64_t hash) const;

  unsigned tag_bits_ = 0;
  std::unordered_map<Text, Block> blocks_;  // by folded section name
  Text last_section_;                       // the name last asked for, as asked
  Block* last_block_ = nullptr;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_KEY_INDEX_H_
