/*
 * Turns a file's name into the names of its side files: each public function picks a suffix, and
 * one helper folds case, joins the parts and shortens what is too long.
 */
#include "toolsini/lock_protocol.h"

#include <cstdio>

namespace toolsini {

namespace {

constexpr std::string_view kPrefix = ".qvreg-";

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and builds
  // could compute different names.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// ".qvreg-<NAME><suffix>", shortened with a hash where it would not fit.
std::string SideFileName(std::string_view name, std::string_view suffix) {
  std::string upper(name);
  for (char& c : upper) {
    // Bytes of multi-byte UTF-8 characters lie above 'z' or are negative, so they stay as they
    // are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (kPrefix.size() + upper.size() + suffix.size() <= kMaxFileNameBytes) {
    return std::string(kPrefix) + upper + std::string(suffix);
  }
  char hash[18];
  // Hashed after folding and before the cut, so spellings differing in ASCII case still share a
  // name.
  std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(upper)));
  // For ".lock", 255 - 7 - 17 - 5 keeps at most 226 bytes.
  size_t keep = kMaxFileNameBytes - kPrefix.size() - (sizeof hash - 1) - suffix.size();
  // A UTF-8 character is not cut: its continuation bytes go with it.
  while (keep > 0 && (static_cast<unsigned char>(upper[keep]) & 0xC0) == 0x80) --keep;
  return std::string(kPrefix) + upper.substr(0, keep) + hash + std::string(suffix);
}

}  // namespace

std::string CompanionName(std::string_view name, Companion which) {
  switch (which) {
    case Companion::kLock:
      return SideFileName(name, ".lock");
    case Companion::kNew:
      return SideFileName(name, ".new");
    case Companion::kWitness:
      return SideFileName(name, ".old");
    case Companion::kReadCopy:
      return SideFileName(name, ".read");
    case Companion::kPlatformCopy:
      return SideFileName(name, ".tmp");
    case Companion::kGone:
      return SideFileName(name, ".gone");
    case Companion::kUndo:
      return SideFileName(name, ".undo");
  }
  return SideFileName(name, ".lock");
}

std::string LockFileName(std::string_view name) { return CompanionName(name, Companion::kLock); }

std::string NewFileName(std::string_view name) { return CompanionName(name, Companion::kNew); }

}  // namespace toolsini
