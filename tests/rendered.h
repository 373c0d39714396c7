#ifndef QVREG_TESTS_RENDERED_H_
#define QVREG_TESTS_RENDERED_H_

#include <string>
#include <string_view>
#include <vector>

#include "toolsini/store/profile_in_memory.h"

// The store's file as one string, which tests and the fuzz target compare whole; the product
// writes the pieces as they are.

namespace support {

// The file's bytes with every Set so far.
inline std::string Rendered(const toolsini::Profile& profile) {
  std::string texts;
  std::string out;
  for (const std::string_view piece : profile.RenderPieces(&texts)) out.append(piece);
  return out;
}

// One Set on a copy of `profile`, rendered into `out`, which is left alone when it fails.
inline bool WriteCopy(const toolsini::Profile& profile, toolsini::TextView section,
                      toolsini::TextView key, toolsini::TextView value, std::string* out,
                      std::string* error) {
  toolsini::Profile edited(profile);
  if (!edited.Set(section, key, value, error)) return false;
  *out = Rendered(edited);
  return true;
}

}  // namespace support

#endif  // QVREG_TESTS_RENDERED_H_
