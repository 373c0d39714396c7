#include "toolsini/platform_check.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "toolsini/profile_in_memory.h"

namespace toolsini {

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

Entry EntryOf(TextView line) {
  const size_t equals = line.find(u'=');
  if (equals == TextView::npos) return {line, false, {}};
  return {line.substr(0, equals), true, line.substr(equals + 1)};
}

// The first line of each key of a listed section, by folded name.
std::unordered_map<Text, size_t> FirstLines(const std::vector<Text>& lines) {
  std::unordered_map<Text, size_t> first;
  for (size_t i = 0; i < lines.size(); ++i) first.emplace(Folded(EntryOf(lines[i]).name), i);
  return first;
}

std::string Shown(TextView text) { return "'" + ToUtf8(text) + "'"; }

}  // namespace

bool ReadsAgree(ProfileListing& listing, const std::vector<SeenRead>& reads, std::string* why) {
  std::unordered_map<Text, std::unordered_map<Text, size_t>> indexes;  // by folded section
  for (const SeenRead& read : reads) {
    const Text section = Folded(read.section);
    auto index = indexes.find(section);
    if (index == indexes.end()) {
      index = indexes.emplace(section, FirstLines(listing.Lines(read.section))).first;
    }
    const std::vector<Text>& lines = listing.Lines(read.section);
    const auto at = index->second.find(Folded(read.key));
    Text platform;
    if (at != index->second.end() && EntryOf(lines[at->second]).has_value) {
      platform = ReaderBufferContent(Text(EntryOf(lines[at->second]).value), read.capacity);
    } else {
      platform = read.fallback.substr(0, read.capacity == 0 ? 0 : read.capacity - 1);
    }
    if (platform != read.seen) {
      *why = "the platform reads " + ToUtf8(read.key) + " of [" + ToUtf8(read.section) + "] as " +
             Shown(platform) + ", the store as " + Shown(read.seen);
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
    std::map<Text, Text> values;  // by folded key
  };
  std::vector<Section> written;
  std::unordered_map<Text, size_t> written_at;
  for (const MadeWrite& write : writes) {
    const auto [at, added] = written_at.emplace(Folded(write.section), written.size());
    if (added) written.push_back({write.section, {}});
    written[at->second].values[Folded(write.key)] = write.value;
  }

  const std::vector<Text>& names_before = before.Names();
  std::unordered_set<Text> existed;
  for (const Text& name : names_before) existed.insert(Folded(name));
  std::vector<Text> kept;
  std::unordered_set<Text> present;
  for (const Text& name : after.Names()) {
    const Text folded = Folded(name);
    present.insert(folded);
    if (existed.count(folded) != 0) {
      kept.push_back(name);
    } else if (written_at.count(folded) == 0) {
      *why = "the new file has a section [" + ToUtf8(name) + "] that no write made";
      return false;
    }
  }
  if (kept != names_before) {
    *why = "the new file's sections are not the old file's";
    return false;
  }

  std::vector<Text> sections = names_before;
  for (const Section& section : written) {
    if (present.count(Folded(section.name)) == 0) {
      *why = "the new file has no section [" + ToUtf8(section.name) + "]";
      return false;
    }
    sections.push_back(section.name);
  }
  std::unordered_set<Text> compared;
  for (const Text& name : sections) {
    const Text folded = Folded(name);
    if (!compared.insert(folded).second) continue;
    const auto at = written_at.find(folded);
    const std::map<Text, Text>* values =
        at == written_at.end() ? nullptr : &written[at->second].values;
    const auto others = [&](const std::vector<Text>& lines) {
      std::vector<TextView> kept_lines;
      for (const Text& line : lines) {
        if (values == nullptr || values->count(Folded(EntryOf(line).name)) == 0) {
          kept_lines.push_back(line);
        }
      }
      return kept_lines;
    };
    const std::vector<Text>& lines_after = after.Lines(name);
    if (others(before.Lines(name)) != others(lines_after)) {
      *why =
          "a line of [" + ToUtf8(name) + "] that no write changed reads otherwise in the new file";
      return false;
    }
    if (values == nullptr) continue;
    const std::unordered_map<Text, size_t> first = FirstLines(lines_after);
    for (const auto& [key, value] : *values) {
      const auto line = first.find(key);
      const Entry entry = line == first.end() ? Entry{} : EntryOf(lines_after[line->second]);
      if (line == first.end() || !entry.has_value || entry.value != Trimmed(value)) {
        *why = "the platform reads " + ToUtf8(key) + " of [" + ToUtf8(name) +
               "] in the new file otherwise than it was written (" + Shown(Trimmed(value)) + ")";
        return false;
      }
    }
  }
  return true;
}

}  // namespace toolsini
