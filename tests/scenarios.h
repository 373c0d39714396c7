#ifndef QVREG_TESTS_SCENARIOS_H_
#define QVREG_TESTS_SCENARIOS_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The maker's entries as the pass writes them, for spelling expected files.
#define DB_NEW "C51\\Quorvine\\CDB\\QV.CDB(\"Quorvine MCU Database\")"
#define DRV_NEW "Quorvine\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")"

namespace support {

// A TOOLS.INI before one registration pass and the file as the pass leaves it.
struct Scenario {
  const char* name;
  std::optional<std::string> before;  // nullopt: no TOOLS.INI
  std::string after;
};

inline void PrintTo(const Scenario& row, std::ostream* os) { *os << row.name; }

const std::vector<Scenario>& RegistrationScenarios();

}  // namespace support

#endif  // QVREG_TESTS_SCENARIOS_H_
