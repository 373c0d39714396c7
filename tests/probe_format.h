#ifndef QVREG_TESTS_PROBE_FORMAT_H_
#define QVREG_TESTS_PROBE_FORMAT_H_

#include <string>
#include <vector>

#include "toolsini/store/text.h"

namespace support {

// The cross-check's exchange format, shared by the probe on each platform: one query per line
// ("path<TAB>section<TAB>key", UTF-8, paths as on Linux) and one escaped answer per line.
struct Query {
  std::string path;
  toolsini::Text section;
  toolsini::Text key;
};

// What a read gives where the file, section or key is missing, so that missing and empty differ.
constexpr char16_t kMissing[] = u"<missing>";

std::vector<Query> ReadQueries(const std::string& file);
// The value as one printable line: UTF-8, with backslashes and control characters escaped.
std::string Escape(const toolsini::Text& value);
// The same for `value` as read from the file whose bytes are `file`. The platform's reader makes
// one more unit of the odd last byte of a UTF-16 file (either byte order) with a byte from
// beyond the file, which differs from run to run: only its low byte is the file's. An answer that
// ends in that unit is written with the unit as "\?XX", XX its low byte in hex, so that both sides
// compare what the file determines.
std::string EscapeAnswer(const toolsini::Text& value, const std::string& file);
bool WriteLines(const std::string& file, const std::vector<std::string>& lines);

}  // namespace support

#endif  // QVREG_TESTS_PROBE_FORMAT_H_
