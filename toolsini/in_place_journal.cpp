#include "toolsini/in_place_journal.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace toolsini {

namespace {

// A first line no other file starts with, then the two sizes, then the bytes, then an end mark:
// a record cut short anywhere lacks the mark or has sizes that do not add up.
constexpr std::string_view kHead = "qvreg in-place rewrite 1\n";
constexpr std::string_view kEnd = "\nend\n";

bool ReadSize(std::string_view* text, size_t* size) {
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, *size);
  if (error != std::errc() || stop == end || *stop != '\n') return false;
  text->remove_prefix(static_cast<size_t>(stop - text->data()) + 1);
  return true;
}

}  // namespace

std::string InPlaceRecord(std::string_view old_bytes, std::string_view new_bytes) {
  std::string record(kHead);
  record += std::to_string(old_bytes.size()) + "\n" + std::to_string(new_bytes.size()) + "\n";
  record.reserve(record.size() + old_bytes.size() + new_bytes.size() + kEnd.size());
  record += old_bytes;
  record += new_bytes;
  record += kEnd;
  return record;
}

bool ReadInPlaceRecord(std::string_view record, InPlaceRewrite* rewrite) {
  if (record.substr(0, kHead.size()) != kHead) return false;
  record.remove_prefix(kHead.size());
  size_t old_size = 0, new_size = 0;
  if (!ReadSize(&record, &old_size) || !ReadSize(&record, &new_size)) return false;
  if (old_size > record.size() || new_size > record.size() - old_size ||
      record.substr(old_size + new_size) != kEnd) {
    return false;
  }
  rewrite->old_bytes.assign(record.substr(0, old_size));
  rewrite->new_bytes.assign(record.substr(old_size, new_size));
  return true;
}

bool CutShort(const InPlaceRewrite& rewrite, std::string_view file) {
  const std::string_view old_bytes = rewrite.old_bytes;
  const std::string_view new_bytes = rewrite.new_bytes;
  if (file == old_bytes || file == new_bytes) return false;
  const size_t old_size = old_bytes.size();
  const size_t longer = std::max(old_size, new_bytes.size());
  // The part past the old end is written first, whole or in part, with the old bytes untouched
  // before it: a file of a length in between is that and nothing else. (A save another program
  // made since, shorter than the new bytes, is not taken for it only because its start is theirs.)
  if (file.size() > old_size && file.size() < longer) {
    return file.substr(0, old_size) == old_bytes &&
           file.substr(old_size) == new_bytes.substr(old_size, file.size() - old_size);
  }
  // Then the rest from the start, over the old bytes; the length is set last, in one call. Until
  // then the file is as long as the longer of the two.
  if (file.size() != longer) return false;
  for (size_t i = 0; i < file.size(); ++i) {
    const bool old_byte = i < old_size && file[i] == old_bytes[i];
    const bool new_byte = i < new_bytes.size() && file[i] == new_bytes[i];
    if (!old_byte && !new_byte) return false;
  }
  return true;
}

}  // namespace toolsini
