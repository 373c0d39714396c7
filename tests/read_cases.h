#ifndef QVREG_TESTS_READ_CASES_H_
#define QVREG_TESTS_READ_CASES_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace support {

// One row of the reading rules: a file, a lookup, and what the platform's reader gives through
// the tool's buffer of 260 units when it runs under `locale` (LC_ALL), whose ANSI code page
// decodes a file without byte order mark.
struct ReadCase {
  const char* name;
  std::string file;
  const char* section;                  // UTF-8
  const char* key;                      // UTF-8
  std::optional<std::string> expected;  // UTF-8; nullopt: missing
  const char* locale = "C";
};

inline void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

const std::vector<ReadCase>& ReadCases();

}  // namespace support

#endif  // QVREG_TESTS_READ_CASES_H_
