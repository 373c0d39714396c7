#ifndef QVREG_TOOLSINI_PROFILE_EDITS_H_
#define QVREG_TOOLSINI_PROFILE_EDITS_H_

// The writes held for a file in memory, as the platform's writer (WritePrivateProfileStringW)
// would have made them one after another: values replaced on the file's own key lines, keys
// added after a block of the file, and sections added at its end. Positions refer to the file's
// bytes as read, which never change; names and values are held in the file's encoding. Pure.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolsini/store/line_scan.h"
#include "toolsini/store/text.h"

namespace toolsini {

class ProfileEdits {
 public:
  struct AddedKey {
    Text name;  // as written
    std::string encoded_key;
    std::string encoded_value;
  };
  struct KeysAfterBlock {
    Line last;  // the block's last header or key line, which they follow
    std::vector<AddedKey> keys;
  };
  struct AddedSection {
    Text name;                   // as written
    std::string encoded_header;  // "[name]"
    std::vector<AddedKey> keys;
  };

  // No write changes anything.
  bool empty() const {
    return replaced_.empty() && keys_after_block_.empty() && added_sections_.empty();
  }

  // The key line that starts at `line_start` gets `encoded_value` for its value.
  void ReplaceValue(size_t line_start, std::string encoded_value);
  // It keeps the value it has in the file.
  void KeepValue(size_t line_start) { replaced_.erase(line_start); }
  // Its new value, or nullptr where it keeps its own.
  const std::string* ReplacedValue(size_t line_start) const {
    // A pass reads many keys and changes few.
    return replaced_.empty() ? nullptr : FindReplaced(line_start);
  }

  // The keys added after the block whose header starts at `header`, and whose last line is
  // `last`; created empty where there are none yet.
  std::vector<AddedKey>& KeysAfter(size_t header, const Line& last);
  const KeysAfterBlock* FindKeysAfter(size_t header) const;

  // The section added as `section` (ASCII letter case ignored), or nullptr.
  AddedSection* FindAddedSection(TextView section);
  const AddedSection* FindAddedSection(TextView section) const;
  AddedSection& AddSection(AddedSection section);

  // `key` among `keys` (ASCII letter case ignored), or nullptr.
  static AddedKey* FindKey(std::vector<AddedKey>& keys, TextView key);
  static const AddedKey* FindKey(const std::vector<AddedKey>& keys, TextView key);

  // By the start of the key line.
  const std::unordered_map<size_t, std::string>& replaced() const { return replaced_; }
  // By the start of the block's header.
  const std::unordered_map<size_t, KeysAfterBlock>& keys_after_block() const {
    return keys_after_block_;
  }
  // In the order they were added.
  const std::vector<AddedSection>& added_sections() const { return added_sections_; }

 private:
  const std::string* FindReplaced(size_t line_start) const;

  std::unordered_map<size_t, std::string> replaced_;
  std::unordered_map<size_t, KeysAfterBlock> keys_after_block_;
  std::vector<AddedSection> added_sections_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_EDITS_H_
