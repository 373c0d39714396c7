#include "toolsini/platform_check.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "messages/messages.h"
#include "toolsini/store/profile_in_memory.h"
#include "toolsini/store/value_read.h"
#include "toolsini/tools_ini.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// Names match without regard to ASCII letter case, as the reader matches them.
Text Folded(TextView text) {
  Text folded(text);
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return folded;
}

bool IsBlank(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20; }

TextView Trimmed(TextView text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One listed line: a key's name, and its value where the line has an '='.
struct Entry {
  TextView name;
  bool has_value = false;
  TextView value;
};

// The listing cuts the blanks around a value but not those before a NUL, where its string ends:
// the value as listed is the one the reader takes its quotes from.
Entry EntryOf(TextView line) {
  const size_t equals = line.find(u'=');
  if (equals == TextView::npos) return {line, false, {}};
  return {line.substr(0, equals), true, line.substr(equals + 1)};
}

// What the reader puts into a buffer of `capacity` units for a listed value.
TextView ReadThrough(TextView value, size_t capacity) {
  if (value.empty()) return value;
  const BufferSpan span = ReaderBufferSpan(value.size(), value.front(), value.back(), capacity);
  return value.substr(span.skip, span.count);
}

// Whether two listed values read the same, whatever buffer the reader is given: whole, and the
// IDE's 260 units, where a pair of quotes the cut takes apart changes what is seen ("x" of 259
// characters reads 258 of them, x itself 259).
bool ReadAlike(TextView a, TextView b) {
  return ReadThrough(a, kWholeBuffer) == ReadThrough(b, kWholeBuffer) &&
         ReadThrough(a, kReadBufferSize) == ReadThrough(b, kReadBufferSize);
}

// Whether two listed lines read alike: the same key, spelled the same (the key listing shows the
// spelling), with a value or without one, and the same value as the reader returns it.
bool LinesReadAlike(TextView a, TextView b) {
  if (a == b) return true;  // nearly every line: the store changes only the pass's
  const Entry x = EntryOf(a);
  const Entry y = EntryOf(b);
  return x.name == y.name && x.has_value == y.has_value && ReadAlike(x.value, y.value);
}

char16_t FoldUnit(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Names as keys of a table, compared and hashed with ASCII letter case folded, without copies:
// a listing of ten thousand lines is looked up ten thousand times.
struct FoldedHash {
  uint64_t operator()(TextView name) const {
    uint64_t hash = 14695981039346656037ull;
    for (const char16_t c : name) hash = (hash ^ FoldUnit(c)) * 1099511628211ull;
    return hash;
  }
};
struct FoldedEqual {
  bool operator()(TextView a, TextView b) const {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return FoldUnit(x) == FoldUnit(y); });
  }
};
// The first line of each key of a listed section, found by its name: a table of line numbers
// with open addressing, built in one pass over the lines, without a sort: a check looks up ten
// thousand names in a listing of ten thousand lines, in a 32-bit process too.
class NameTable {
 public:
  NameTable() = default;
  explicit NameTable(const std::vector<TextView>* lines) : lines_(lines) {
    size_t capacity = 16;
    while (capacity < 2 * lines->size()) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    first_.assign(lines->size(), false);
    for (size_t i = 0; i < lines->size(); ++i) {
      const TextView name = EntryOf((*lines)[i]).name;
      const uint64_t hash = FoldedHash()(name);
      Slot& slot = slots_[IndexOf(name, hash)];
      // A later line of a key is not read; its first line keeps the slot.
      if (slot.line == kNoLine) {
        slot = {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(i),
                static_cast<uint32_t>(name.size())};
        first_[i] = true;
      }
    }
  }
  // The first line of `name`, or null.
  const TextView* Find(TextView name) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[IndexOf(name, FoldedHash()(name))];
    return slot.line == kNoLine ? nullptr : &(*lines_)[slot.line];
  }
  // The same, trying the line `*next` first, and setting `*next` to the line after the one
  // found: a pass reads a section's keys mostly in the order the file lists them, and the line
  // in hand costs less to compare than a look in the table.
  const TextView* Find(TextView name, size_t* next) const {
    if (*next < first_.size() && first_[*next] &&
        FoldedEqual()(EntryOf((*lines_)[*next]).name, name)) {
      return &(*lines_)[(*next)++];
    }
    const TextView* line = Find(name);
    if (line != nullptr) *next = static_cast<size_t>(line - lines_->data()) + 1;
    return line;
  }

 private:
  static constexpr uint32_t kNoLine = UINT32_MAX;
  struct Slot {
    uint32_t tag = 0;  // the hash's upper half: most names that share a slot differ there
    uint32_t line = kNoLine;
    uint32_t name_size = 0;
  };
  // The slot that holds `name`, or the empty one where it would go.
  size_t IndexOf(TextView name, uint64_t hash) const {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.line == kNoLine) return at;
      if (slot.tag == tag && slot.name_size == name.size() &&
          FoldedEqual()((*lines_)[slot.line].substr(0, name.size()), name)) {
        return at;
      }
    }
  }
  const std::vector<TextView>* lines_ = nullptr;
  std::vector<Slot> slots_;  // never full: twice the lines at least
  size_t mask_ = 0;
  std::vector<bool> first_;  // whether each line is the first of its key
};

std::string Shown(TextView text) { return "'" + ToUtf8(text) + "'"; }

}  // namespace

uint32_t ReadLog::Intern(TextView name) {
  for (size_t i = names_.size(); i-- > 0;) {
    if (names_[i] == name) return static_cast<uint32_t>(i);
  }
  names_.emplace_back(name);
  return static_cast<uint32_t>(names_.size() - 1);
}

void ReadLog::Add(TextView section, TextView key, TextView fallback, size_t capacity,
                  TextView seen) {
  Entry entry;
  entry.section = Intern(section);
  entry.fallback = Intern(fallback);
  entry.key_at = units_.size();
  entry.key_size = key.size();
  units_.append(key);
  entry.seen_at = units_.size();
  entry.seen_size = seen.size();
  units_.append(seen);
  entry.capacity = capacity;
  entries_.push_back(entry);
}

ReadLog::Read ReadLog::operator[](size_t i) const {
  const Entry& entry = entries_[i];
  const TextView units(units_);
  return {names_[entry.section], units.substr(entry.key_at, entry.key_size), names_[entry.fallback],
          entry.capacity, units.substr(entry.seen_at, entry.seen_size)};
}

void ReadLog::clear() {
  names_.clear();
  units_.clear();
  entries_.clear();
}

bool ReadsAgree(ProfileListing& listing, const ReadLog& reads, std::string* why) {
  // A listed section's table, and the line after the last one a read found in it.
  struct Section {
    NameTable table;
    size_t next = 0;
  };
  std::unordered_map<Text, Section> tables;  // by folded section name
  TextView name;                             // of the read before, whose section is `section`
  Section* section = nullptr;
  for (size_t i = 0; i < reads.size(); ++i) {
    const ReadLog::Read read = reads[i];
    if (section == nullptr || name.data() != read.section.data()) {
      name = read.section;
      const auto [at, added] = tables.try_emplace(Folded(read.section));
      if (added) at->second.table = NameTable(&listing.Lines(read.section));
      section = &at->second;
    }
    const TextView* line = section->table.Find(read.key, &section->next);
    const Entry entry = line == nullptr ? Entry{} : EntryOf(*line);
    // What the reader puts into the caller's buffer, as a view: ten thousand reads, no copies.
    const TextView platform =
        entry.has_value ? ReadThrough(entry.value, read.capacity)
                        : read.fallback.substr(0, read.capacity == 0 ? 0 : read.capacity - 1);
    if (platform != read.seen) {
      *why = Say<Id::kPlatformReadsOtherwise>(ToUtf8(read.key), ToUtf8(read.section),
                                              Shown(platform), Shown(read.seen));
      return false;
    }
  }
  return true;
}

bool KeyNamesAgree(ProfileListing& listing, const std::vector<SeenKeyNames>& seen,
                   std::string* why) {
  for (const SeenKeyNames& asked : seen) {
    std::vector<TextView> platform;
    for (const TextView line : listing.Lines(asked.section)) {
      const Entry entry = EntryOf(line);
      if (!entry.has_value) continue;
      if (entry.name.empty()) break;
      platform.push_back(entry.name);
    }
    if (!std::equal(platform.begin(), platform.end(), asked.names.begin(), asked.names.end())) {
      *why = Say<Id::kPlatformListsOtherwise>(ToUtf8(asked.section));
      return false;
    }
  }
  return true;
}

bool WritesAgree(ProfileListing& before, ProfileListing& after,
                 const std::vector<MadeWrite>& writes, std::string* why) {
  // The last write of each key, by section in the order first written, and the first line of
  // that key in the new file, once found.
  struct Value {
    TextView written;
    const TextView* first_line = nullptr;
  };
  struct Section {
    Text name;
    std::unordered_map<TextView, Value, FoldedHash, FoldedEqual> values;  // by key
    uint64_t key_sizes = 0;  // a bit for each key name's length modulo 64
  };
  std::vector<Section> written;
  std::unordered_map<Text, size_t> written_at;
  for (const MadeWrite& write : writes) {
    const auto [at, added] = written_at.emplace(Folded(write.section), written.size());
    if (added) written.push_back({write.section, {}, 0});
    Section& section = written[at->second];
    section.values[write.key].written = write.value;
    section.key_sizes |= uint64_t{1} << (write.key.size() % 64);
  }

  const std::vector<TextView>& names_before = before.Names();
  std::unordered_set<Text> existed;
  for (const TextView name : names_before) existed.insert(Folded(name));
  std::vector<TextView> kept;
  std::unordered_set<Text> present;
  for (const TextView name : after.Names()) {
    const Text folded = Folded(name);
    present.insert(folded);
    if (existed.count(folded) != 0) {
      kept.push_back(name);
    } else if (written_at.count(folded) == 0) {
      *why = Say<Id::kNewFileHasUnwrittenSection>(ToUtf8(name));
      return false;
    }
  }
  if (kept != names_before) {
    *why = Say<Id::kNewFileSectionsDiffer>();
    return false;
  }

  std::vector<TextView> sections = names_before;
  for (const Section& section : written) {
    if (present.count(Folded(section.name)) == 0) {
      *why = Say<Id::kNewFileLacksSection>(ToUtf8(section.name));
      return false;
    }
    sections.push_back(section.name);
  }
  std::unordered_set<Text> compared;
  for (const TextView name : sections) {
    const Text folded = Folded(name);
    if (!compared.insert(folded).second) continue;
    const auto at = written_at.find(folded);
    Section* section = at == written_at.end() ? nullptr : &written[at->second];
    // The lines of keys the pass did not write, and, in the new file, the first line of each
    // key it wrote. A section of ten thousand lines with a key or two written: most lines are
    // told apart by the length of their name alone.
    const auto others = [&](const std::vector<TextView>& lines, bool note_first_lines) {
      std::vector<TextView> kept_lines;
      kept_lines.reserve(lines.size());
      for (const TextView& line : lines) {
        const TextView key = EntryOf(line).name;
        const auto value = ((section->key_sizes >> (key.size() % 64)) & 1) == 0
                               ? section->values.end()
                               : section->values.find(key);
        if (value == section->values.end()) {
          kept_lines.push_back(line);
        } else if (note_first_lines && value->second.first_line == nullptr) {
          value->second.first_line = &line;
        }
      }
      return kept_lines;
    };
    const std::vector<TextView>& lines_before = before.Lines(name);
    const std::vector<TextView>& lines_after = after.Lines(name);
    const auto alike = [](const std::vector<TextView>& x, const std::vector<TextView>& y) {
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), LinesReadAlike);
    };
    if (section == nullptr ? !alike(lines_before, lines_after)
                           : !alike(others(lines_before, false), others(lines_after, true))) {
      *why = Say<Id::kUnchangedLineReadsOtherwise>(ToUtf8(name));
      return false;
    }
    if (section == nullptr) continue;
    for (const auto& [key, value] : section->values) {
      const TextView* line = value.first_line;
      const Entry entry = line == nullptr ? Entry{} : EntryOf(*line);
      // Written as the platform's writer would write it, the value would read as the reader
      // returns it from the written text: a value the file held in quotes and the pass wrote
      // again without them reads the same, and the store rightly leaves its line alone.
      if (line == nullptr || !entry.has_value || !ReadAlike(entry.value, Trimmed(value.written))) {
        *why = Say<Id::kNewValueReadsOtherwise>(ToUtf8(key), ToUtf8(name),
                                                Shown(line == nullptr ? TextView() : entry.value),
                                                Shown(Trimmed(value.written)));
        return false;
      }
    }
  }
  return true;
}

}  // namespace toolsini
