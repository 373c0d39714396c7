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
// The first line of each key of a listed section, found by its name: one table of hashes in
// line order, sorted, so that ten thousand lines cost one allocation.
class NameTable {
 public:
  NameTable() = default;
  explicit NameTable(const std::vector<TextView>* lines) : lines_(lines) {
    slots_.reserve(lines->size());
    for (size_t i = 0; i < lines->size(); ++i) {
      slots_.push_back({FoldedHash()(EntryOf((*lines)[i]).name), i});
    }
    std::sort(slots_.begin(), slots_.end());
  }
  // The first line of `name`, or null.
  const TextView* Find(TextView name) const {
    const uint64_t hash = FoldedHash()(name);
    for (auto at = std::lower_bound(slots_.begin(), slots_.end(), Slot{hash, 0});
         at != slots_.end() && at->hash == hash; ++at) {
      const TextView& line = (*lines_)[at->line];
      if (FoldedEqual()(EntryOf(line).name, name)) return &line;
    }
    return nullptr;
  }

 private:
  struct Slot {
    uint64_t hash;
    size_t line;
    bool operator<(const Slot& other) const {
      return hash != other.hash ? hash < other.hash : line < other.line;
    }
  };
  const std::vector<TextView>* lines_ = nullptr;
  std::vector<Slot> slots_;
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
  std::unordered_map<Text, NameTable> tables;  // by folded section name
  TextView section;                            // of the read before, whose table is `table`
  const NameTable* table = nullptr;
  for (size_t i = 0; i < reads.size(); ++i) {
    const ReadLog::Read read = reads[i];
    if (table == nullptr || section.data() != read.section.data()) {
      section = read.section;
      const auto [at, added] = tables.try_emplace(Folded(read.section));
      if (added) at->second = NameTable(&listing.Lines(read.section));
      table = &at->second;
    }
    const TextView* line = table->Find(read.key);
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
  // The last write of each key, by section in the order first written.
  struct Section {
    Text name;
    std::unordered_map<TextView, TextView, FoldedHash, FoldedEqual> values;  // by key
  };
  std::vector<Section> written;
  std::unordered_map<Text, size_t> written_at;
  for (const MadeWrite& write : writes) {
    const auto [at, added] = written_at.emplace(Folded(write.section), written.size());
    if (added) written.push_back({write.section, {}});
    written[at->second].values[write.key] = write.value;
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
    const auto* values = at == written_at.end() ? nullptr : &written[at->second].values;
    const auto others = [&](const std::vector<TextView>& lines) {
      std::vector<TextView> kept_lines;
      kept_lines.reserve(lines.size());
      for (const TextView line : lines) {
        if (values == nullptr || values->count(EntryOf(line).name) == 0) kept_lines.push_back(line);
      }
      return kept_lines;
    };
    const std::vector<TextView>& lines_before = before.Lines(name);
    const std::vector<TextView>& lines_after = after.Lines(name);
    const auto alike = [](const std::vector<TextView>& x, const std::vector<TextView>& y) {
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), LinesReadAlike);
    };
    if (values == nullptr ? !alike(lines_before, lines_after)
                          : !alike(others(lines_before), others(lines_after))) {
      *why = Say<Id::kUnchangedLineReadsOtherwise>(ToUtf8(name));
      return false;
    }
    if (values == nullptr) continue;
    const NameTable first(&lines_after);
    for (const auto& [key, value] : *values) {
      const TextView* line = first.Find(key);
      const Entry entry = line == nullptr ? Entry{} : EntryOf(*line);
      // Written as the platform's writer would write it, the value would read as the reader
      // returns it from the written text: a value the file held in quotes and the pass wrote
      // again without them reads the same, and the store rightly leaves its line alone.
      if (line == nullptr || !entry.has_value || !ReadAlike(entry.value, Trimmed(value))) {
        *why = Say<Id::kNewValueReadsOtherwise>(ToUtf8(key), ToUtf8(name),
                                                Shown(line == nullptr ? TextView() : entry.value),
                                                Shown(Trimmed(value)));
        return false;
      }
    }
  }
  return true;
}

}  // namespace toolsini
