#ifndef QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_
#define QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolsini/ansi_code_page.h"
#include "toolsini/text.h"

namespace toolsini {

enum class Encoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };

// What the platform's reader puts into a buffer of `capacity` units (its terminating NUL
// included) for a value that the file holds as `stored` (blanks and everything from a NUL on
// already cut): the buffer's cut comes first, and a pair of outer quotes is removed only as far
// as the value with its closing quote fitted. kWholeBuffer stands for a buffer that holds any
// value.
inline constexpr size_t kWholeBuffer = static_cast<size_t>(-1);
Text ReaderBufferContent(Text stored, size_t capacity);

// One profile (INI) file held in memory, read as the platform's reader reads it and edited as
// the platform's writer edits it: in place, every byte outside the changed or added line kept.
// It does no I/O, and costs little beyond the file's bytes: it looks up sections by scanning,
// and indexes the keys of a section's block only once that block is looked up. Files must be
// smaller than 4 GiB.
class Profile {
 public:
  // A file without a byte order mark is read in `code_page`, which must be the one the
  // platform's reader uses (AnsiCodePageOfEnvironment() for the environment the IDE runs in).
  explicit Profile(std::string bytes, AnsiCodePage code_page = AnsiCodePage());

  const std::string& bytes() const { return bytes_; }
  Encoding encoding() const { return encoding_; }
  const AnsiCodePage& code_page() const { return code_page_; }

  // The value of `key` in the first block of `section` as the platform's reader delivers it into
  // a buffer of `capacity` units: blanks cut, cut at its first NUL, then ReaderBufferContent.
  // Names match without regard to ASCII letter case. nullopt when the section or the key is
  // missing, or the key's line has no '='. Sees every Set so far.
  std::optional<Text> Read(TextView section, TextView key, size_t capacity = kWholeBuffer) const;
  // The same into `buffer` (not terminated), `count` units of it; false where Read gives nullopt.
  bool ReadInto(TextView section, TextView key, char16_t* buffer, size_t capacity,
                size_t* count) const;

  // Records a write of `key` in `section` to `value`, as the platform's writer would make it:
  // the first occurrence gets its value replaced, a missing key is added after the section's
  // last key line, a missing section is appended. Later reads see it and Render() holds it. A
  // value the key already reads as changes nothing. Fails, changing nothing, when a name or the
  // value cannot be stored in this file as it stands (a line break, a character the file's
  // encoding cannot hold, or text that would have to follow a broken last character of the file
  // that it would change).
  bool Set(TextView section, TextView key, TextView value, std::string* error);

  // The file's bytes with every Set so far, as if each had been written to the file in turn;
  // equal to bytes() when none changes anything.
  std::string Render() const;
  // The same as pieces to be written one after another, which spares a copy of a large file:
  // each lies in bytes() or in `texts`, and holds while both stay as they are.
  std::vector<std::string_view> RenderPieces(std::string* texts) const;

  // One Set on a copy, rendered: `out` is left alone when it fails.
  bool Write(TextView section, TextView key, TextView value, std::string* out,
             std::string* error) const;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // A line as the writer counts lines: each CRLF, lone CR or lone LF ends one, so blank lines
  // are lines of their own. Positions are byte offsets in bytes_, each at the start of a
  // character, found by decoding forward from a position that is.
  struct Line {
    enum Kind { kNothing, kHeader, kKey };
    Kind kind = kNothing;
    size_t start = 0;  // first byte of the line
    size_t end = 0;    // its line ending, or the end of the file
    size_t next = 0;   // the following line (== end on a last line without ending)
    size_t name_begin = 0, name_end = 0;  // blanks cut, then cut at a NUL
    size_t equals = kNone;                // the first '=' of a key line
    size_t content_end = 0;               // after the last character that is not blank
    uint64_t name_hash = 0;               // of the name, where the scan that found it had it
    bool hashed = false;
  };

  // The first block of a section, once looked up; header kNone when there is none.
  struct Block {
    size_t header = kNone;  // start of its header line
    bool indexed = false;
    Line last;  // its last header or key line
    // Open addressing over the start of the first key line of each name (shifted left by
    // tag_bits_, the low bits a part of the name's hash); kEmptySlot is free.
    std::vector<uint32_t> slots;
    size_t key_count = 0;
  };
  static constexpr uint32_t kEmptySlot = static_cast<uint32_t>(-1);

  // How text added at the end of the file meets its last character: it stays as it reads
  // (before any text, or only before a line break), the text must complete it first (half a
  // UTF-16 unit, a lone lead byte), or no text may follow it.
  enum class Tail { kKept, kKeptBeforeBreak, kCompleteUnit, kFill, kRefuse };

  // What only depends on bytes_, so a copy shares it.
  struct Index {
    std::unordered_map<Text, Block> blocks;  // by folded section name
    Text last_section;                       // the name last asked for, as asked
    Block* last_block = nullptr;             // its block
    bool tail_known = false;
    bool ends_with_break = true;  // the reader's last character is a line break
    Tail tail = Tail::kKept;
    char fill = 0;  // the byte that completes a lone lead byte at the end
  };

  // What Set recorded. Positions refer to bytes_, which stays as it was read.
  // Names and values are held in the file's encoding.
  struct AddedKey {
    Text key;
    std::string encoded_key;
    std::string encoded_value;
  };
  struct AddedKeys {
    Line last;  // of the block they follow
    std::vector<AddedKey> keys;
  };
  struct AddedSection {
    Text name;
    std::string encoded_header;  // "[name]"
    std::vector<AddedKey> keys;
  };

  size_t DecodeIn(std::string_view text, size_t at, char16_t units[2], size_t* count) const;
  // The first unit of the file's character at `at`; `next` gets the position after it.
  // Scans call it for every character, so ASCII in a byte encoding takes the short way.
  char16_t UnitAt(size_t at, size_t* next) const {
    const unsigned char byte = static_cast<unsigned char>(bytes_[at]);
    if (ascii_is_itself_ && byte < 0x80) {
      *next = at + 1;
      return byte;
    }
    char16_t units[2];
    size_t count = 0;
    *next = DecodeIn(bytes_, at, units, &count);
    return units[0];
  }
  Text Decode(std::string_view text, size_t begin, size_t end) const;
  Line ScanLine(size_t start) const;
  bool ScanAsciiLine(size_t start, Line* line) const;
  bool ScanAsciiKeyLine(size_t start, Line* line) const;
  // `key_bytes`: the key's bytes where it is ASCII, else empty.
  int AsciiKeyIs(size_t start, TextView key, std::string_view key_bytes, size_t* stopped) const;
  int AsciiValueRange(size_t start, size_t* value_begin, size_t* value_stop) const;
  Line ScanDecodedLine(size_t start) const;
  bool AsciiLineValue(size_t start, std::optional<Text>* value) const;
  // The name in the units [from, to): blanks cut, then cut at its first NUL.
  void NameBounds(size_t from, size_t to, size_t* begin, size_t* end) const;
  // The name of the key line that starts at `start`.
  void KeyName(size_t start, size_t* begin, size_t* end) const;
  // The units of a name in the file, ASCII letters folded, one at a time.
  struct NameCursor {
    size_t at, end;
    char16_t pending = 0;  // the second unit of a surrogate pair
  };
  bool NextFoldedUnit(NameCursor* cursor, char16_t* unit) const;
  uint64_t NameHash(size_t begin, size_t end) const;
  bool NameIs(size_t begin, size_t end, TextView name) const;  // ASCII case ignored
  bool SameName(size_t begin, size_t end, size_t other_begin, size_t other_end) const;
  Block& FindBlock(TextView section) const;
  void IndexKeys(Block* block) const;
  uint32_t Slot(size_t start, uint64_t hash) const;
  bool SlotMayHold(uint32_t slot, uint64_t hash) const;
  void InsertKey(Block* block, size_t start, size_t name_begin, size_t name_end,
                 uint64_t hash) const;
  // Start of the first line of `key` in `block`, or kNone.
  // `resume`, where given, gets a place on the key's line before its '=' (or its end) from which
  // a scan of the line may go on.
  size_t FindKey(Block* block, TextView key, size_t* resume = nullptr) const;
  // The value of the key line that starts at `start`, blanks and all from a NUL on cut;
  // nullopt without '='.
  std::optional<Text> LineValue(size_t start) const;
  std::optional<Text> Stored(TextView section, TextView key) const;
  // Where a replaced value starts on `line`.
  size_t ValueStart(const Line& line) const;
  const Index& TailOf() const;
  size_t SyncNearEnd() const;
  // Whether text may be added at the end of the file; `new_line`: it starts with a line break.
  bool CanAppendAtEnd(bool new_line, std::string* error) const;
  // Whether replacing [from, to) of `line` with `value` (and what the line needs around it)
  // leaves every other character of the file as the reader reads it.
  bool KeepsTheEnd(size_t from, size_t to, const Line& line, const std::string& value,
                   std::string* error) const;
  bool Encode(TextView text, std::string* out, std::string* error) const;
  TextView LineEnding() const;

  static AddedKey* FindAdded(std::vector<AddedKey>& keys, TextView key);
  static const AddedKey* FindAdded(const std::vector<AddedKey>& keys, TextView key);

  std::string bytes_;
  AnsiCodePage code_page_;
  Encoding encoding_ = Encoding::kAnsi;
  size_t bom_ = 0;                // bytes of the byte order mark
  bool ascii_is_itself_ = false;  // a byte below 0x80 is always that character
  unsigned tag_bits_ = 0;
  std::shared_ptr<Index> index_ = std::make_shared<Index>();

  std::unordered_map<size_t, std::string> changed_;   // key line start -> its new value, encoded
  std::unordered_map<size_t, AddedKeys> added_keys_;  // header start -> keys after its block
  std::vector<AddedSection> added_sections_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_
