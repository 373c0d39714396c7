/*
 * Answers reads and records writes for one profile by combining the file's unchanged bytes with
 * the edits held beside them. A lookup finds the section's block and the key's line through the
 * index, then lets a held replacement win over the file's own value; what the file lacks is sought
 * among the added keys and sections. Set checks names and value, encodes them and makes sure the
 * file's end can take the text before it records a value. RenderPieces later joins bytes and
 * edits.
 */
#include "toolsini/store/profile_in_memory.h"

#include <algorithm>
#include <utility>

#include "messages/messages.h"
#include "toolsini/store/ascii_scan.h"
#include "toolsini/store/line_scan.h"
#include "toolsini/store/profile_render.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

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
  // An empty section name passes, while an empty key name is refused below.
  if (HasLineBreakOrNul(section) || HasOuterBlank(section)) {
    *error = Say<Id::kSectionNameNotStorable>();
  } else if (key.empty() || HasLineBreakOrNul(key) || HasOuterBlank(key) ||
             key.find(u'=') != TextView::npos || key.front() == u';' || key.front() == u'[') {
    *error = Say<Id::kKeyNameNotStorable>();
  } else if (HasLineBreakOrNul(value) || HasOuterBlank(value)) {
    // The reader cuts outer blanks, so such a value never reads back as written; a leading one
    // would also grow by one blank at every repeat of the write.
    *error = Say<Id::kValueNotStorable>();
  } else {
    return true;
  }
  return false;
}

}  // namespace

// `tail_` and `index_` are built from `text_`, so `text_` has to stay declared before them in the
// class.
Profile::Profile(std::string bytes, AnsiCodePage code_page, ProfileOptions options)
    : text_(std::move(bytes), std::move(code_page), options),
      tail_(AnalyseTail(text_)),
      index_(text_) {}

std::optional<Text> Profile::Stored(TextView section, TextView key) {
  KeyIndex::Block& block = index_.FindBlock(text_, section);
  const ProfileEdits::AddedKey* added = nullptr;
  if (block.header == kNoPosition) {
    if (const ProfileEdits::AddedSection* added_section = edits_.FindAddedSection(section)) {
      added = ProfileEdits::FindKey(added_section->keys, key);
    }
  } else {
    // A key line in the file goes before added keys, and only the first line of that name counts.
    // Its held replacement, if there is one, is in the file's encoding and has to be decoded.
    const size_t start = index_.FindKey(text_, &block, key);
    if (start != kNoPosition) {
      const std::string* replaced = edits_.ReplacedValue(start);
      if (replaced == nullptr) return LineValue(text_, start);
      return text_.Decode(*replaced, 0, replaced->size());
    }
    if (const ProfileEdits::KeysAfterBlock* keys = edits_.FindKeysAfter(block.header)) {
      added = ProfileEdits::FindKey(keys->keys, key);
    }
  }
  if (added == nullptr) return std::nullopt;
  return text_.Decode(added->encoded_value, 0, added->encoded_value.size());
}

bool Profile::ReadInto(TextView section, TextView key, char16_t* buffer, size_t capacity,
                       size_t* count) {
  // The common case without a copy: a key of the file as read, in plain ASCII.
  if (text_.ascii_fast() && capacity > 0) {
    // Only values still lying in the file's bytes can be delivered from here. Replaced values,
    // added keys and missing keys all leave `found` at kNeedsDecoding and go through Read below,
    // which tells them apart.
    KeyIndex::Block& block = index_.FindBlock(text_, section);
    size_t resume = kNoPosition;
    const size_t start =
        block.header == kNoPosition ? kNoPosition : index_.FindKey(text_, &block, key, &resume);
    size_t begin = 0;
    size_t stop = 0;
    // The value's scan goes on from where the key's comparison stopped.
    const AsciiValue found =
        start == kNoPosition || edits_.ReplacedValue(start) != nullptr
            ? AsciiValue::kNeedsDecoding
            : AsciiValueRange(text_, resume == kNoPosition ? start : resume, &begin, &stop);
    // The key's line exists but has no '=', which Read would answer with nullopt, so there is no
    // need to ask it.
    if (found == AsciiValue::kNoEquals) return false;
    if (found == AsciiValue::kFound) {
      const unsigned char* bytes = text_.data();
      // An empty value gets an empty span of its own, because `bytes[stop - 1]` would lie outside
      // the value.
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
  // One unit of the buffer is left for the terminator the reader would write: with a capacity of 4
  // at most 3 units are copied, and with 0 or 1 none.
  std::copy_n(value->begin(), *count, buffer);
  return true;
}

std::optional<Text> Profile::Read(TextView section, TextView key, size_t capacity) {
  std::optional<Text> stored = Stored(section, key);
  if (!stored) return std::nullopt;
  // Done after decoding, since Stored keeps quotes and knows nothing of the buffer's size.
  return ReaderBufferContent(std::move(*stored), capacity);
}

bool Profile::Set(TextView section, TextView key, TextView value, std::string* error) {
  if (!CheckNames(section, key, value, error)) return false;
  std::string encoded_value;
  if (!text_.Encode(value, &encoded_value, error)) return false;

  KeyIndex::Block& block = index_.FindBlock(text_, section);
  const size_t start = index_.FindKey(text_, &block, key);
  if (start != kNoPosition) {
    const Line line = ScanLine(text_, start);
    // Rewriting what the reader already sees would only move bytes about.
    const std::optional<Text> current = LineValue(text_, start);
    // The encoded form is decoded again, so the comparison is with what would be read back from
    // the file rather than with `value` as passed.
    const Text wanted = text_.Decode(encoded_value, 0, encoded_value.size());
    if (current &&
        ReaderBufferContent(*current, kWholeBuffer) == ReaderBufferContent(wanted, kWholeBuffer)) {
      // The comparison is with the file's own value, not with an earlier write. With "a=1" in the
      // file, setting 2 and then 1 drops the held replacement, and the line is rendered as it was.
      edits_.KeepValue(start);
      return true;
    }
    const size_t from = ValueStart(text_, line);
    // The value starts at the very end of the file, so writing it means appending after the last
    // character.
    if (from == text_.size() && !CanAppendAtEnd(tail_, false, error)) return false;
    if (!KeepsTheEnd(text_, from, line.end, line, encoded_value, error)) return false;
    edits_.ReplaceValue(start, std::move(encoded_value));
    return true;
  }

  std::vector<ProfileEdits::AddedKey>* keys = nullptr;
  if (block.header != kNoPosition) {
    // Keys added after a last line that has no line ending start with one.
    if (block.last.next == text_.size() &&
        !CanAppendAtEnd(tail_, block.last.end == block.last.next, error)) {
      return false;
    }
    // The block exists but the key does not, so the key joins those added after the block's last
    // line.
    keys = &edits_.KeysAfter(block.header, block.last);
  } else if (ProfileEdits::AddedSection* added = edits_.FindAddedSection(section)) {
    keys = &added->keys;
  }
  if (keys != nullptr) {
    if (ProfileEdits::AddedKey* added = ProfileEdits::FindKey(*keys, key)) {
      // A repeated write to an added key changes it in place, so it keeps its position and is not
      // added twice.
      added->encoded_value = std::move(encoded_value);
      return true;
    }
  }
  ProfileEdits::AddedKey added{Text(key), std::string(), std::move(encoded_value)};
  if (!text_.Encode(key, &added.encoded_key, error)) return false;
  if (keys == nullptr) {
    ProfileEdits::AddedSection new_section{Text(section), std::string(), {}};
    // Encode appends to its output, so the three calls build "[name]" piece by piece. The section
    // is recorded only after all of them succeed.
    if (!CanAppendAtEnd(tail_, !tail_.ends_with_break, error) ||
        !text_.Encode(u"[", &new_section.encoded_header, error) ||
        !text_.Encode(section, &new_section.encoded_header, error) ||
        !text_.Encode(u"]", &new_section.encoded_header, error)) {
      return false;
    }
    // `keys` points into the stored section, so the key pushed below lands in the list that is
    // kept.
    keys = &edits_.AddSection(std::move(new_section)).keys;
  }
  keys->push_back(std::move(added));
  return true;
}

std::vector<std::string_view> Profile::RenderPieces(std::string* texts) const {
  // The qualifier is needed because the member's name hides the free function inside the class.
  return toolsini::RenderPieces(text_, tail_, edits_, texts);
}

}  // namespace toolsini
