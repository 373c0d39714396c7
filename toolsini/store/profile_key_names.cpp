// Profile::KeyNames: the listing of a section's keys, as the platform's GetPrivateProfileStringW
// gives it for a null key name.
#include <vector>

#include "toolsini/store/line_scan.h"
#include "toolsini/store/profile_in_memory.h"

namespace toolsini {

std::vector<Text> Profile::KeyNames(TextView section) {
  std::vector<Text> names;
  KeyIndex::Block& block = index_.FindBlock(text_, section);
  if (block.header == kNoPosition) {
    if (const ProfileEdits::AddedSection* added = edits_.FindAddedSection(section)) {
      for (const ProfileEdits::AddedKey& key : added->keys) names.push_back(key.name);
    }
    return names;
  }
  // The block's lines up to the next header; comments and blank lines are no key lines, and the
  // platform lists no key without '='. Its listing ends at a key with an empty name, which it
  // writes as the list's terminator; the keys after it are listed here all the same, as the
  // reader finds them.
  for (size_t at = ScanLine(text_, block.header).next; at < text_.size();) {
    const Line line = ScanLine(text_, at);
    if (line.kind == Line::kHeader) break;
    if (line.kind == Line::kKey && line.equals != kNoPosition && line.name_end > line.name_begin) {
      names.push_back(text_.Decode(text_.bytes(), line.name_begin, line.name_end));
    }
    if (line.next == at) break;
    at = line.next;
  }
  if (const ProfileEdits::KeysAfterBlock* added = edits_.FindKeysAfter(block.header)) {
    for (const ProfileEdits::AddedKey& key : added->keys) names.push_back(key.name);
  }
  return names;
}

}  // namespace toolsini
