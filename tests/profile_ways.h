#ifndef QVREG_TESTS_PROFILE_WAYS_H_
#define QVREG_TESTS_PROFILE_WAYS_H_

#include "toolsini/store/profile_text.h"

namespace support {

// The store's two ways of reading a file, which must give the same reads, the same bytes and
// the same refusals: with the ASCII fast paths, and with every character through the decoder,
// which is the only way a file in UTF-16 is read. A table run both ways holds each fast path
// against its twin.
struct ProfileWay {
  const char* name;
  toolsini::ProfileOptions options;
};

inline constexpr ProfileWay kProfileWays[] = {
    {"ascii_fast_paths", toolsini::ProfileOptions{true}},
    {"decoded", toolsini::ProfileOptions{false}},
};

}  // namespace support

#endif  // QVREG_TESTS_PROFILE_WAYS_H_
