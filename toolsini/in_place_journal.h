#ifndef QVREG_TOOLSINI_IN_PLACE_JOURNAL_H_
#define QVREG_TOOLSINI_IN_PLACE_JOURNAL_H_

#include <string>
#include <string_view>

// The record that makes a rewrite in place repairable: before the first byte of a file is
// rewritten in place, its old bytes and its new ones are written and flushed beside it
// (Companion::kUndo), and the record goes once the rewrite is flushed. A run that finds one
// left (its writer was killed) looks at the file: where it holds what a rewrite from the old
// bytes to the new ones cut short leaves, the old bytes go back; where it holds the old or the new
// bytes whole, or anything else (another program saved since), it is left as it is. Pure.

namespace toolsini {

// The record's bytes for a rewrite from `old_bytes` to `new_bytes`.
std::string InPlaceRecord(std::string_view old_bytes, std::string_view new_bytes);

struct InPlaceRewrite {
  std::string old_bytes;
  std::string new_bytes;
};
// Reads a record; false for anything that is not one whole (a record cut short was being
// written when its writer died, and the file had not been touched yet).
bool ReadInPlaceRecord(std::string_view record, InPlaceRewrite* rewrite);

// Whether `file` is what a rewrite in place from the old bytes to the new ones leaves when it is
// cut short, the rewrite having written the part past the old end first, then the rest from the
// start, then set the length: the old bytes with part of the new end after them, or as long as
// the longer of the two with every byte the old one's or the new one's at its place; neither the
// old nor the new bytes whole. Such a file is to be put back to the old bytes; anything else (a
// save another program made since, shorter or longer) is left alone.
bool CutShort(const InPlaceRewrite& rewrite, std::string_view file);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_IN_PLACE_JOURNAL_H_
