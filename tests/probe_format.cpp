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

bool WriteLines(const std::string& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  return out.good();
}

}  // namespace support
