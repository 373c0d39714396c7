#ifndef QVREG_TOOLSINI_PLATFORM_CHECK_H_
#define QVREG_TOOLSINI_PLATFORM_CHECK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "toolsini/text.h"

// The store held against the platform's own reader, one section's listing at a time: what the
// pass read must be what the platform reads in the old file, and the new file must read, through
// the platform, as the pass's writes intend and unchanged everywhere else. Pure: the listings
// come from the caller (the platform's functions on Windows, a table in tests).

namespace toolsini {

// A file as the platform lists it.
class ProfileListing {
 public:
  virtual ~ProfileListing() = default;
  // Every section header's name in file order, repeated names included
  // (GetPrivateProfileSectionNamesW).
  virtual const std::vector<Text>& Names() = 0;
  // The first block of `section` (ASCII letter case ignored) as GetPrivateProfileSectionW lists
  // it: a line "key=value" for each key line, blanks cut, or the key's name alone where the line
  // has no '='; comments and blank lines are left out. Empty for a missing section.
  virtual const std::vector<Text>& Lines(TextView section) = 0;
};

// A read the pass made and what it saw.
struct SeenRead {
  Text section, key, fallback;
  size_t capacity = 0;
  Text seen;
};

// A write the pass made.
struct MadeWrite {
  Text section, key, value;
};

// Whether each read saw what the platform's reader gives for the file `listing` lists. False
// with the first disagreement in `why`.
bool ReadsAgree(ProfileListing& listing, const std::vector<SeenRead>& reads, std::string* why);

// Whether `after` lists what `before` lists with `writes` made: every written key (the last
// write of each) reads as written, every other line of every section and the sections
// themselves are as they were, and only written sections were added. False with the first
// disagreement in `why`.
bool WritesAgree(ProfileListing& before, ProfileListing& after,
                 const std::vector<MadeWrite>& writes, std::string* why);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PLATFORM_CHECK_H_
