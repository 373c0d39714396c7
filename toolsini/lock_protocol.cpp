#include "toolsini/lock_protocol.h"

#include <cstdio>

namespace toolsini {

namespace {

constexpr std::string_view kPrefix = ".qvreg-";
constexpr std::string_view kSuffix = ".lock";

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

}  // namespace

std::string LockFileName(std::string_view name) {
  if (kPrefix.size() + name.size() + kSuffix.size() <= kMaxFileNameBytes) {
    return std::string(kPrefix) + std::string(name) + std::string(kSuffix);
  }
  char hash[18];
  std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  size_t keep = kMaxFileNameBytes - kPrefix.size() - (sizeof hash - 1) - kSuffix.size();
  // A UTF-8 character is not cut: its continuation bytes go with it.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(kPrefix) + std::string(name.substr(0, keep)) + hash + std::string(kSuffix);
}

}  // namespace toolsini
