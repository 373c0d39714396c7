#ifndef QVREG_TOOLSINI_PLATFORM_CHECK_H_
#define QVREG_TOOLSINI_PLATFORM_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolsini/store/text.h"

// The store held against the platform's own reader, one section's listing at a time: what the
// pass read must be what the platform reads in the old file, and the new file must read, through
// the platform, as the pass's writes intend and unchanged everywhere else. Pure: the listings
// come from the caller (the platform's functions on Windows, a table in tests).

namespace toolsini {

// A file as the platform lists it. The views stay valid while the listing lives.
class ProfileListing {
 public:
  virtual ~ProfileListing() = default;
  // Every section header's name in file order, repeated names included
  // (GetPrivateProfileSectionNamesW).
  virtual const std::vector<TextView>& Names() = 0;
  // The first block of `section` (ASCII letter case ignored) as GetPrivateProfileSectionW lists
  // it: a line "key=value" for each key line, blanks cut, or the key's name alone where the line
  // has no '='; comments and blank lines are left out. Empty for a missing section.
  virtual const std::vector<TextView>& Lines(TextView section) = 0;
};

// The reads a pass made and what each saw, kept in few allocations: a scan makes thousands.
class ReadLog {
 public:
  struct Read {
    TextView section, key, fallback;
    size_t capacity;
    TextView seen;
  };
  void Add(TextView section, TextView key, TextView fallback, size_t capacity, TextView seen);
  size_t size() const { return entries_.size(); }
  // Valid until the next Add.
  Read operator[](size_t i) const;
  void clear();

 private:
  struct Entry {
    uint32_t section, fallback;                   // in names_
    size_t key_at, key_size, seen_at, seen_size;  // in units_
    size_t capacity;
  };
  uint32_t Intern(TextView name);
  std::vector<Text> names_;  // the sections and fallbacks, each once
  Text units_;               // the keys and what was seen, one after another
  std::vector<Entry> entries_;
};

// A listing of a section's keys the pass asked for (ProfileSession::KeyNames) and what it got.
struct SeenKeyNames {
  Text section;
  std::vector<Text> names;
};

// Whether each listing of keys is what the platform gives for the file `listing` lists: the
// names of the key lines with '=' of the section, in order, up to one with an empty name, where
// the platform's own listing ends.
bool KeyNamesAgree(ProfileListing& listing, const std::vector<SeenKeyNames>& seen,
                   std::string* why);

// A write the pass made.
struct MadeWrite {
  Text section, key, value;
};

// Whether each read saw what the platform's reader gives for the file `listing` lists. False
// with the first disagreement in `why`.
bool ReadsAgree(ProfileListing& listing, const ReadLog& reads, std::string* why);

// Whether `after` lists what `before` lists with `writes` made: every written key (the last
// write of each) reads as written, every other line of every section and the sections
// themselves are as they were, and only written sections were added. False with the first
// disagreement in `why`.
bool WritesAgree(ProfileListing& before, ProfileListing& after,
                 const std::vector<MadeWrite>& writes, std::string* why);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PLATFORM_CHECK_H_
