#include "toolsini/profile_in_memory.h"

#include <algorithm>
#include <utility>

namespace toolsini {

namespace {

bool IsBlank(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x1A || unit == 0x20;
}

bool IsLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

char16_t FoldAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

bool EqualIgnoringAsciiCase(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Only the outermost pair of one kind of quote goes.
Text RemoveOuterQuotes(Text value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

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
  if (HasLineBreakOrNul(section) || HasOuterBlank(section)) {
    *error = "the section name cannot be stored: it holds a line break or starts or ends blank";
  } else if (key.empty() || HasLineBreakOrNul(key) || HasOuterBlank(key) ||
             key.find(u'=') != TextView::npos || key.front() == u';' || key.front() == u'[') {
    *error = "the key name cannot be stored as a key line";
  } else if (HasLineBreakOrNul(value) || HasOuterBlank(value)) {
    // The reader cuts outer blanks, so such a value never reads back as written; a leading one
    // would also grow by one blank at every repeat of the write.
    *error = "the value cannot be stored: it holds a line break or a NUL, or starts or ends blank";
  } else {
    return true;
  }
  return false;
}

}  // namespace

Profile::Profile(std::string bytes) : bytes_(std::move(bytes)) {
  const auto byte = [this](size_t i) { return static_cast<unsigned char>(bytes_[i]); };
  if (bytes_.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    encoding_ = Encoding::kUtf16Le;
    bom_ = 2;
    width_ = 2;
  } else if (bytes_.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    encoding_ = Encoding::kUtf8;
    bom_ = 3;
  }
  // The platform's reader takes an odd byte at the end of a UTF-16 file for a whole unit.
  partial_ = width_ == 2 && (bytes_.size() - bom_) % 2 == 1;
  units_ = (bytes_.size() - bom_ + width_ - 1) / width_;
  Parse();
}

size_t Profile::ByteOffset(size_t unit) const {
  return std::min(bom_ + unit * width_, bytes_.size());
}

char16_t Profile::Unit(size_t i) const {
  const size_t at = ByteOffset(i);
  const unsigned char low = static_cast<unsigned char>(bytes_[at]);
  if (width_ == 1 || at + 1 == bytes_.size()) return low;
  return static_cast<char16_t>(low | static_cast<unsigned char>(bytes_[at + 1]) << 8);
}

void Profile::Parse() {
  bool in_section = false;
  size_t i = 0;
  while (i < units_) {
    const size_t start = i;
    while (i < units_ && !IsLineBreak(Unit(i))) ++i;
    const size_t end = i;
    // For the writer each CRLF, lone LF or lone CR ends one line; the blank lines this makes
    // are nothing to the reader.
    if (i < units_) i += (Unit(i) == u'\r' && i + 1 < units_ && Unit(i + 1) == u'\n') ? 2 : 1;
    ParseLine(start, end, i, &in_section);
  }
}

void Profile::ParseLine(size_t start, size_t end, size_t next, bool* in_section) {
  size_t first = start;
  while (first < end && IsBlank(Unit(first))) ++first;
  if (first == end || Unit(first) == u';') return;

  // The reader finds brackets and '=' on the whole line, NULs and all, but sees a name only up
  // to its first NUL.
  const auto name = [this](size_t begin, size_t stop) {
    while (begin < stop && IsBlank(Unit(begin))) ++begin;
    while (stop > begin && IsBlank(Unit(stop - 1))) --stop;
    for (size_t i = begin; i < stop; ++i) {
      if (Unit(i) == 0) return std::make_pair(begin, i);
    }
    return std::make_pair(begin, stop);
  };

  if (Unit(first) == u'[') {
    for (size_t close = end; close > first + 1; --close) {
      if (Unit(close - 1) != u']') continue;
      const auto [name_begin, name_end] = name(first + 1, close - 1);
      lines_.push_back({start, end, next, name_begin, name_end, kNone, true});
      sections_.emplace(FoldedName(name_begin, name_end), lines_.size() - 1);
      *in_section = true;
      return;
    }
  }
  if (!*in_section) return;
  // A line without '=' is a key too, one without a value: it reads as missing and hides any
  // later line of the same key.
  size_t equals = first;
  while (equals < end && Unit(equals) != u'=') ++equals;
  const auto [name_begin, name_end] = name(first, equals);
  lines_.push_back({start, end, next, name_begin, name_end, equals < end ? equals : kNone, false});
}

std::u16string Profile::FoldedName(size_t begin, size_t end) const {
  std::u16string folded;
  folded.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) folded.push_back(FoldAscii(Unit(i)));
  return folded;
}

// Names are compared in the file's own units, so non-ASCII letters match exactly.
bool Profile::FoldedLookupName(TextView name, std::u16string* folded) const {
  folded->clear();
  if (encoding_ == Encoding::kUtf8) {
    for (char c : ToUtf8(name)) folded->push_back(FoldAscii(static_cast<unsigned char>(c)));
    return true;
  }
  for (char16_t c : name) {
    if (encoding_ == Encoding::kAnsi && c > 0xFF) return false;
    folded->push_back(FoldAscii(c));
  }
  return true;
}

size_t Profile::FindSection(TextView section) const {
  std::u16string folded;
  if (!FoldedLookupName(section, &folded)) return kNone;
  const auto found = sections_.find(folded);
  return found == sections_.end() ? kNone : found->second;
}

size_t Profile::FindKey(size_t header, TextView key) const {
  auto [keys, is_new] = keys_.try_emplace(header);
  if (is_new) {
    for (size_t i = header + 1; i < lines_.size() && !lines_[i].header; ++i) {
      keys->second.emplace(FoldedName(lines_[i].name_begin, lines_[i].name_end), i);
    }
  }
  std::u16string folded;
  if (!FoldedLookupName(key, &folded)) return kNone;
  const auto found = keys->second.find(folded);
  return found == keys->second.end() ? kNone : found->second;
}

std::optional<Text> Profile::LineValue(const Line& line) const {
  if (line.equals == kNone) return std::nullopt;
  // Blanks are cut from the whole value; what follows a NUL is then not seen, whatever it is.
  size_t begin = line.equals + 1;
  size_t end = line.end;
  while (begin < end && IsBlank(Unit(begin))) ++begin;
  while (end > begin && IsBlank(Unit(end - 1))) --end;
  for (size_t i = begin; i < end; ++i) {
    if (Unit(i) == 0) {
      end = i;
      break;
    }
  }

  Text value;
  if (encoding_ == Encoding::kUtf8) {
    value = FromUtf8(std::string_view(bytes_).substr(ByteOffset(begin), end - begin));
  } else {
    value.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) value.push_back(Unit(i));
  }
  return RemoveOuterQuotes(std::move(value));
}

// A written value reads back as the reader would read it from the file, without parsing the
// file again.
Text Profile::ReadBack(const std::string& encoded) const {
  Text value;
  if (encoding_ == Encoding::kUtf8) {
    value = FromUtf8(encoded);
  } else if (encoding_ == Encoding::kUtf16Le) {
    for (size_t i = 0; i + 1 < encoded.size(); i += 2) {
      value.push_back(static_cast<char16_t>(static_cast<unsigned char>(encoded[i]) |
                                            static_cast<unsigned char>(encoded[i + 1]) << 8));
    }
  } else {
    for (char c : encoded) value.push_back(static_cast<unsigned char>(c));
  }
  return RemoveOuterQuotes(std::move(value));
}

Profile::AddedKey* Profile::FindAdded(std::vector<AddedKey>& keys, TextView key) {
  for (AddedKey& added : keys) {
    if (EqualIgnoringAsciiCase(added.key, key)) return &added;
  }
  return nullptr;
}

const Profile::AddedKey* Profile::FindAdded(const std::vector<AddedKey>& keys, TextView key) {
  return FindAdded(const_cast<std::vector<AddedKey>&>(keys), key);
}

std::optional<Text> Profile::Read(TextView section, TextView key) const {
  const size_t header = FindSection(section);
  if (header == kNone) {
    for (const AddedSection& added : added_sections_) {
      if (!EqualIgnoringAsciiCase(added.name, section)) continue;
      const AddedKey* found = FindAdded(added.keys, key);
      if (found == nullptr) return std::nullopt;
      return ReadBack(found->encoded_value);
    }
    return std::nullopt;
  }
  const size_t index = FindKey(header, key);
  if (index == kNone) {
    const auto keys = added_keys_.find(header);
    if (keys == added_keys_.end()) return std::nullopt;
    const AddedKey* found = FindAdded(keys->second, key);
    if (found == nullptr) return std::nullopt;
    return ReadBack(found->encoded_value);
  }
  const auto changed = changed_.find(index);
  if (changed != changed_.end()) return ReadBack(changed->second);
  return LineValue(lines_[index]);
}

bool Profile::Encode(TextView text, std::string* out, std::string* error) const {
  switch (encoding_) {
    case Encoding::kUtf8:
      *out += ToUtf8(text);
      return true;
    case Encoding::kUtf16Le:
      for (char16_t c : text) {
        out->push_back(static_cast<char>(c & 0xFF));
        out->push_back(static_cast<char>(c >> 8));
      }
      return true;
    case Encoding::kAnsi:
      // Which code page the file is in is unknown here, so only ASCII is certain to read back.
      for (char16_t c : text) {
        if (c >= 0x80) {
          *error = "the text holds a character that a file in an ANSI code page cannot hold";
          return false;
        }
        out->push_back(static_cast<char>(c));
      }
      return true;
  }
  return false;
}

TextView Profile::LineEnding() const {
  for (size_t i = 0; i < units_; ++i) {
    if (Unit(i) == u'\n') return u"\n";
    if (Unit(i) == u'\r') return i + 1 < units_ && Unit(i + 1) == u'\n' ? u"\r\n" : u"\r";
  }
  return u"\r\n";
}

bool Profile::Set(TextView section, TextView key, TextView value, std::string* error) {
  if (!CheckNames(section, key, value, error)) return false;
  std::string encoded_value;
  if (!Encode(value, &encoded_value, error)) return false;

  const size_t header = FindSection(section);
  const size_t index = header == kNone ? kNone : FindKey(header, key);
  if (index != kNone) {
    // Rewriting what the reader already sees would only move bytes about.
    const std::optional<Text> current = LineValue(lines_[index]);
    if (current && *current == ReadBack(encoded_value)) {
      changed_.erase(index);
    } else {
      changed_[index] = std::move(encoded_value);
    }
    return true;
  }

  std::vector<AddedKey>* keys = nullptr;
  if (header != kNone) {
    keys = &added_keys_[header];
  } else {
    for (AddedSection& added : added_sections_) {
      if (EqualIgnoringAsciiCase(added.name, section)) keys = &added.keys;
    }
  }
  if (keys != nullptr) {
    if (AddedKey* added = FindAdded(*keys, key)) {
      added->encoded_value = std::move(encoded_value);
      return true;
    }
  }
  AddedKey added{Text(key), std::string(), std::move(encoded_value)};
  if (!Encode(key, &added.encoded_key, error)) return false;
  if (keys == nullptr) {
    AddedSection new_section{Text(section), std::string(), {}};
    if (!Encode(u"[", &new_section.encoded_header, error) ||
        !Encode(section, &new_section.encoded_header, error) ||
        !Encode(u"]", &new_section.encoded_header, error)) {
      return false;
    }
    added_sections_.push_back(std::move(new_section));
    keys = &added_sections_.back().keys;
  }
  keys->push_back(std::move(added));
  return true;
}

size_t Profile::LastLineOfBlock(size_t header) const {
  size_t last = header;
  while (last + 1 < lines_.size() && !lines_[last + 1].header) ++last;
  return last;
}

std::string Profile::Render() const {
  if (changed_.empty() && added_keys_.empty() && added_sections_.empty()) return bytes_;
  std::string eol;
  std::string equals;
  std::string unused;
  Encode(LineEnding(), &eol, &unused);
  Encode(u"=", &equals, &unused);

  // Each change replaces the units [from, to) of the file with `text`.
  struct Splice {
    size_t from, to;
    std::string text;
  };
  std::vector<Splice> splices;
  splices.reserve(changed_.size() + added_keys_.size());
  for (const auto& [index, encoded] : changed_) {
    const Line& line = lines_[index];
    Splice splice{0, line.end, std::string()};
    if (line.equals != kNone) {
      splice.from = line.equals + 1;
      while (splice.from < line.end && IsBlank(Unit(splice.from))) ++splice.from;
    } else {
      splice.from = line.end;
      while (splice.from > line.name_end && IsBlank(Unit(splice.from - 1))) --splice.from;
      splice.text = equals;
    }
    splice.text += encoded;
    if (line.end == line.next) splice.text += eol;
    splices.push_back(std::move(splice));
  }
  for (const auto& [header, keys] : added_keys_) {
    if (keys.empty()) continue;
    const Line& last = lines_[LastLineOfBlock(header)];
    Splice splice{last.next, last.next, std::string()};
    // A last line without its ending gets one, unless its own change already added it.
    if (last.end == last.next && changed_.count(LastLineOfBlock(header)) == 0) splice.text = eol;
    for (const AddedKey& added : keys) {
      splice.text.append(added.encoded_key).append(equals).append(added.encoded_value).append(eol);
    }
    splices.push_back(std::move(splice));
  }
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });

  std::string out;
  out.reserve(bytes_.size() + 64 * (splices.size() + added_sections_.size() + 1));
  size_t copied = 0;  // units of the file already in `out`
  bool ends_with_break = units_ == 0 || IsLineBreak(Unit(units_ - 1));
  // Text added after half a unit completes it first, as the reader already sees it.
  bool half_unit_open = partial_;
  out.append(bytes_, 0, ByteOffset(0));
  for (const Splice& splice : splices) {
    out.append(bytes_, ByteOffset(copied), ByteOffset(splice.from) - ByteOffset(copied));
    if (half_unit_open && splice.from == units_ && splice.to == units_) out.push_back('\0');
    if (splice.to == units_) {
      half_unit_open = false;
      ends_with_break = true;  // every change that reaches the end ends with a line ending
    }
    out += splice.text;
    copied = splice.to;
  }
  out.append(bytes_, ByteOffset(copied), std::string::npos);
  if (!added_sections_.empty()) {
    if (half_unit_open) out.push_back('\0');
    if (!ends_with_break) out += eol;
    for (const AddedSection& added : added_sections_) {
      out.append(added.encoded_header).append(eol);
      for (const AddedKey& key : added.keys) {
        out.append(key.encoded_key).append(equals).append(key.encoded_value).append(eol);
      }
    }
  }
  return out;
}

bool Profile::Write(TextView section, TextView key, TextView value, std::string* out,
                    std::string* error) const {
  Profile edited(*this);
  if (!edited.Set(section, key, value, error)) return false;
  *out = edited.Render();
  return true;
}

}  // namespace toolsini
