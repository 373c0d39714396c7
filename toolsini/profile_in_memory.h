#ifndef QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_
#define QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolsini/text.h"

namespace toolsini {

enum class Encoding { kAnsi, kUtf8, kUtf16Le };

// One profile (INI) file held in memory, read as the platform's reader reads it and edited as
// the platform's writer edits it: in place, every byte outside the changed or added line kept.
// It does no I/O.
class Profile {
 public:
  explicit Profile(std::string bytes);

  const std::string& bytes() const { return bytes_; }
  Encoding encoding() const { return encoding_; }

  // The value of `key` in the first block of `section`, blanks cut and one outer pair of
  // quotes removed, whole (the caller applies any buffer limit). Names match without regard to
  // ASCII letter case. nullopt when the section or the key is missing.
  std::optional<Text> Read(TextView section, TextView key) const;

  // Records a write of `key` in `section` to `value`, as the platform's writer would make it:
  // the first occurrence gets its value replaced, a missing key is added after the section's
  // last key line, a missing section is appended. Later reads see it and Render() holds it. A
  // value the key already reads as changes nothing. Fails, changing nothing, when a name or the
  // value cannot be stored in this file as it stands (a line break, or a character the file's
  // encoding cannot hold).
  bool Set(TextView section, TextView key, TextView value, std::string* error);

  // The file's bytes with every Set so far, as if each had been written to the file in turn;
  // equal to bytes() when none changes anything.
  std::string Render() const;

  // One Set on a copy, rendered: `out` is left alone when it fails.
  bool Write(TextView section, TextView key, TextView value, std::string* out,
             std::string* error) const;

 private:
  // A header or key line. Positions count the file's code units after any byte order mark.
  struct Line {
    size_t start;  // first unit of the line
    size_t end;    // one past the last unit before the line ending
    size_t next;   // first unit of the following line (== end on a last line without ending)
    size_t name_begin, name_end;  // the section or key name: blanks cut, then cut at a NUL
    size_t equals;                // the first '=' of a key line; kNone without one
    bool header;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);
  using NameMap = std::unordered_map<std::u16string, size_t>;

  char16_t Unit(size_t i) const;
  size_t ByteOffset(size_t unit) const;
  void Parse();
  void ParseLine(size_t start, size_t end, size_t next, bool* in_section);
  std::u16string FoldedName(size_t begin, size_t end) const;
  bool FoldedLookupName(TextView name, std::u16string* folded) const;
  // Index in lines_ of the header of the first block of `section`, or kNone.
  size_t FindSection(TextView section) const;
  // Index in lines_ of the first line of `key` in the block headed by lines_[header], or kNone.
  size_t FindKey(size_t header, TextView key) const;
  bool Encode(TextView text, std::string* out, std::string* error) const;
  TextView LineEnding() const;
  // The value as the reader delivers it, from its units between blanks.
  std::optional<Text> LineValue(const Line& line) const;
  Text ReadBack(const std::string& encoded) const;
  // Index in lines_ of the last header or key line of the block headed by lines_[header].
  size_t LastLineOfBlock(size_t header) const;

  // What Set recorded. Positions refer to bytes_, which stays as it was read.
  // Names and values are held in the file's encoding.
  struct AddedKey {
    Text key;
    std::string encoded_key;
    std::string encoded_value;
  };
  struct AddedSection {
    Text name;
    std::string encoded_header;  // "[name]"
    std::vector<AddedKey> keys;
  };
  static AddedKey* FindAdded(std::vector<AddedKey>& keys, TextView key);
  static const AddedKey* FindAdded(const std::vector<AddedKey>& keys, TextView key);
  std::unordered_map<size_t, std::string> changed_;  // key line -> its new value, encoded
  std::unordered_map<size_t, std::vector<AddedKey>> added_keys_;  // header -> keys after its block
  std::vector<AddedSection> added_sections_;

  std::string bytes_;
  Encoding encoding_ = Encoding::kAnsi;
  size_t bom_ = 0;        // bytes of the byte order mark
  size_t width_ = 1;      // bytes per code unit
  size_t units_ = 0;      // code units after the byte order mark
  bool partial_ = false;  // a UTF-16 file ends in half a unit
  std::vector<Line> lines_;
  NameMap sections_;  // folded section name -> header of its first block
  // Key maps are built on first use, one per block, so that a large file costs one pass to
  // parse and each lookup after that is a hash probe.
  mutable std::unordered_map<size_t, NameMap> keys_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_IN_MEMORY_H_
