#include "tests/crosscheck/locale_scenarios.h"

namespace crosscheck {

const std::vector<LocaleScenario>& LocaleScenarios() {
  static const std::vector<LocaleScenario> scenarios = {};
  return scenarios;
}

}  // namespace crosscheck
