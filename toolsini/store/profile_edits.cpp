/*
 * Keeps pending writes apart from the file's bytes, in three stores: new values by the start of
 * their key line, added keys by the start of their block's header, and added sections in a list.
 * The first two are hash lookups by position; added names are found by a linear search that
 * ignores ASCII letter case.
 */
#include "toolsini/store/profile_edits.h"

#include <utility>

#include "toolsini/store/profile_names.h"

namespace toolsini {

namespace {

// The item of `items` whose name is `wanted`, ASCII letter case ignored, or nullptr.
template <typename Items>
auto FindNamed(Items& items, TextView wanted) -> decltype(&*items.begin()) {
  // The first match wins. The return type follows the constness of `items`, so one template serves
  // both kinds of caller.
  for (auto& item : items) {
    if (EqualIgnoringAsciiCase(item.name, wanted)) return &item;
  }
  return nullptr;
}

}  // namespace

void ProfileEdits::ReplaceValue(size_t line_start, std::string encoded_value) {
  replaced_[line_start] = std::move(encoded_value);
}

const std::string* ProfileEdits::FindReplaced(size_t line_start) const {
  const auto found = replaced_.find(line_start);
  return found == replaced_.end() ? nullptr : &found->second;
}

std::vector<ProfileEdits::AddedKey>& ProfileEdits::KeysAfter(size_t header, const Line& last) {
  KeysAfterBlock& added = keys_after_block_[header];
  // Set on every call, as a new entry starts with a default Line.
  added.last = last;
  return added.keys;
}

const ProfileEdits::KeysAfterBlock* ProfileEdits::FindKeysAfter(size_t header) const {
  const auto found = keys_after_block_.find(header);
  return found == keys_after_block_.end() ? nullptr : &found->second;
}

ProfileEdits::AddedSection* ProfileEdits::FindAddedSection(TextView section) {
  return FindNamed(added_sections_, section);
}

const ProfileEdits::AddedSection* ProfileEdits::FindAddedSection(TextView section) const {
  return FindNamed(added_sections_, section);
}

ProfileEdits::AddedSection& ProfileEdits::AddSection(AddedSection section) {
  // Growing the vector may move its sections, so pointers and references to earlier ones do not
  // outlast this call.
  added_sections_.push_back(std::move(section));
  return added_sections_.back();
}

ProfileEdits::AddedKey* ProfileEdits::FindKey(std::vector<AddedKey>& keys, TextView key) {
  return FindNamed(keys, key);
}

const ProfileEdits::AddedKey* ProfileEdits::FindKey(const std::vector<AddedKey>& keys,
                                                    TextView key) {
  return FindNamed(keys, key);
}

}  // namespace toolsini
