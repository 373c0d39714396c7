/*
 * Reads the queries of the cross-check and writes its answers, one to a line. Answers are escaped
 * so that a line break or a lone surrogate in a value can neither split a line nor get lost.
 * EscapeAnswer falls back to Escape unless the value ends in the unit made of a UTF-16 file's odd
 * last byte.
 */
#include "tests/probe_format.h"

#include <cstdio>
#include <fstream>

namespace support {

std::vector<Query> ReadQueries(const std::string& file) {
  std::vector<Query> queries;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find('\t');
    // Without a first tab, first + 1 wraps to 0 and this search finds nothing either, so both can
    // be checked together below.
    const size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    queries.push_back({line.substr(0, first),
                       toolsini::FromUtf8(line.substr(first + 1, second - first - 1)),
                       toolsini::FromUtf8(line.substr(second + 1))});
  }
  return queries;
}

std::string Escape(const toolsini::Text& value) {
  std::string out;
  for (char16_t c : value) {
    if (c == u'\\') {
      // Units are converted one at a time, so each half of a surrogate pair is escaped by itself.
      out += "\\\\";
    } else if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += toolsini::ToUtf8(toolsini::Text(1, c));
    }
  }
  return out;
}

std::string EscapeAnswer(const toolsini::Text& value, const std::string& file) {
  const auto byte = [&file](size_t at) { return static_cast<unsigned char>(file[at]); };
  const bool little = file.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool big = file.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  if (file.size() % 2 == 0 || !(little || big) || value.empty() ||
      (value.back() & 0xFF) != byte(file.size() - 1)) {
    return Escape(value);
  }
  // The rest of the answer must be the units right before that byte.
  const size_t units = (file.size() - 3) / 2;
  const size_t before = value.size() - 1;
  if (before > units) return Escape(value);
  for (size_t i = 0; i < before; ++i) {
    const size_t at = 2 + 2 * (units - before + i);
    const char16_t unit = little ? static_cast<char16_t>(byte(at) | byte(at + 1) << 8)
                                 : static_cast<char16_t>(byte(at) << 8 | byte(at + 1));
    if (unit != value[i]) return Escape(value);
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\?%02X", static_cast<unsigned>(value.back() & 0xFF));
  return Escape(value.substr(0, before)) + hex;
}

bool WriteLines(const std::string& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  return out.good();
}

}  // namespace support
