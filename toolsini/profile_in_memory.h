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

  // Sets `out` to the file's bytes with `key` in `section` set to `value`: the first occurrence
  // gets its value replaced, a missing key is added after the section's last key line, a
  // missing section is appended. `out` equals bytes() when nothing would change. Fails, leaving
  // `out` alone, when a name or the value cannot be stored in this file as it stands (a line
  // break, or a character the file's encoding cannot hold).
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
