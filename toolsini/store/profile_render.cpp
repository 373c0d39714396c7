#include "toolsini/store/profile_render.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "toolsini/store/line_scan.h"
#include "toolsini/store/value_read.h"

namespace toolsini {

namespace {

// The rendered file as it grows: ranges of the file's bytes and texts, the texts gathered in
// one string, which may still move as it grows, so each piece is held as a span until Finish.
class PieceBuffer {
 public:
  PieceBuffer(const std::string& file, std::string* texts) : file_(file), texts_(texts) {
    texts_->clear();
  }

  void CopyFile(size_t from, size_t to) {
    if (to > from) spans_.push_back({false, from, to - from});
  }

  void Add(std::string_view text) {
    if (text.empty()) return;
    if (!spans_.empty() && spans_.back().text) {
      spans_.back().size += text.size();
    } else {
      spans_.push_back({true, texts_->size(), text.size()});
    }
    texts_->append(text);
  }

  // Takes back the last byte of the last piece, which must be one of the file's.
  void DropLastFileByte() { --spans_.back().size; }

  std::vector<std::string_view> Finish() const {
    std::vector<std::string_view> pieces;
    pieces.reserve(spans_.size());
    for (const Span& span : spans_) {
      const char* base = span.text ? texts_->data() : file_.data();
      pieces.emplace_back(base + span.begin, span.size);
    }
    return pieces;
  }

 private:
  struct Span {
    bool text;  // in texts_, else in file_
    size_t begin, size;
  };
  const std::string& file_;
  std::string* texts_;
  std::vector<Span> spans_;
};

// The texts of new lines, in the file's encoding.
struct Words {
  std::string line_ending;
  std::string equals;
};

// One change: the bytes [from, to) of the file become `text`.
struct Splice {
  size_t from, to;
  std::string text;
};

// The replaced values and the keys added after blocks, in the order of the file.
std::vector<Splice> SortedSplices(const ProfileText& text, const ProfileEdits& edits,
                                  const Words& words) {
  std::vector<Splice> splices;
  splices.reserve(edits.replaced().size() + edits.keys_after_block().size());
  for (const auto& [start, encoded] : edits.replaced()) {
    const Line line = ScanLine(text, start);
    Splice splice{ValueStart(text, line), line.end,
                  line.equals == kNoPosition ? words.equals : std::string()};
    splice.text += encoded;
    if (line.end == line.next) splice.text += words.line_ending;
    splices.push_back(std::move(splice));
  }
  for (const auto& [header, added] : edits.keys_after_block()) {
    if (added.keys.empty()) continue;
    const Line& last = added.last;
    Splice splice{last.next, last.next, std::string()};
    // A last line without its ending gets one, unless its own change already added it.
    if (last.end == last.next && edits.ReplacedValue(last.start) == nullptr) {
      splice.text = words.line_ending;
    }
    for (const ProfileEdits::AddedKey& key : added.keys) {
      splice.text.append(key.encoded_key)
          .append(words.equals)
          .append(key.encoded_value)
          .append(words.line_ending);
    }
    splices.push_back(std::move(splice));
  }
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });
  return splices;
}

// The file's bytes and the changes, in order, with what the end of the file needs: text added
// after the file's last character completes it first, as the reader already sees it completed.
class Renderer {
 public:
  Renderer(const ProfileText& text, const FileTail& tail, std::string* texts)
      : text_(text),
        tail_(tail),
        out_(text.bytes(), texts),
        ends_with_break_(tail.ends_with_break),
        tail_open_(tail.tail == Tail::kCompleteUnit || tail.tail == Tail::kFill) {}

  // The file's bytes from where the last change left off up to `to`.
  void CopyUpTo(size_t to) {
    out_.CopyFile(copied_, to);
    copied_ = std::max(copied_, to);
  }

  // The file's bytes since the last change, then `splice`.
  void Apply(const Splice& splice) {
    CopyUpTo(splice.from);
    if (splice.from == text_.size()) CompleteTail();
    if (splice.to == text_.size()) {
      tail_open_ = false;
      ends_with_break_ = true;  // every change that reaches the end ends with a line ending
    }
    out_.Add(splice.text);
    copied_ = splice.to;
  }

  // New sections after the file's last byte, which CopyUpTo has reached.
  void AppendSections(const std::vector<ProfileEdits::AddedSection>& sections, const Words& words) {
    if (sections.empty()) return;
    CompleteTail();
    if (!ends_with_break_) out_.Add(words.line_ending);
    for (const ProfileEdits::AddedSection& added : sections) {
      out_.Add(added.encoded_header);
      out_.Add(words.line_ending);
      for (const ProfileEdits::AddedKey& key : added.keys) {
        out_.Add(key.encoded_key);
        out_.Add(words.equals);
        out_.Add(key.encoded_value);
        out_.Add(words.line_ending);
      }
    }
  }

  std::vector<std::string_view> Finish() const { return out_.Finish(); }

 private:
  // The file's last piece ends with its last character, since no change reached the end before.
  void CompleteTail() {
    if (!tail_open_) return;
    tail_open_ = false;
    if (tail_.tail == Tail::kFill) {
      out_.Add(std::string_view(&tail_.fill, 1));
    } else if (text_.encoding() == Encoding::kUtf16Le) {
      out_.Add(std::string_view("\0", 1));
    } else {
      // Big-endian: the odd last byte is the low half of the unit it completes.
      out_.DropLastFileByte();
      out_.Add(std::string_view("\0", 1));
      out_.Add(std::string_view(&text_.bytes()[text_.size() - 1], 1));
    }
  }

  const ProfileText& text_;
  const FileTail& tail_;
  PieceBuffer out_;
  size_t copied_ = 0;  // the file's bytes before it are rendered or replaced
  bool ends_with_break_;
  bool tail_open_;  // the last character still waits for the bytes that complete it
};

}  // namespace

std::vector<std::string_view> RenderPieces(const ProfileText& text, const FileTail& tail,
                                           const ProfileEdits& edits, std::string* texts) {
  Renderer renderer(text, tail, texts);
  if (edits.empty()) {
    renderer.CopyUpTo(text.size());
    return renderer.Finish();
  }
  Words words;
  std::string unused;
  text.Encode(text.LineEnding(), &words.line_ending, &unused);
  text.Encode(u"=", &words.equals, &unused);
  const std::vector<Splice> splices = SortedSplices(text, edits, words);

  // Before the first change, the file as it is; then each change and the bytes up to the next;
  // then the rest of the file and the sections added at its end.
  renderer.CopyUpTo(splices.empty() ? text.size() : splices.front().from);
  for (const Splice& splice : splices) renderer.Apply(splice);
  renderer.CopyUpTo(text.size());
  renderer.AppendSections(edits.added_sections(), words);
  return renderer.Finish();
}

}  // namespace toolsini
