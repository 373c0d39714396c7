#ifndef QVREG_TESTS_CROSSCHECK_LOCALE_SCENARIOS_H_
#define QVREG_TESTS_CROSSCHECK_LOCALE_SCENARIOS_H_

#include <string>
#include <vector>

namespace crosscheck {

// A TOOLS.INI before one registration pass and the file as the pass leaves it, where the
// outcome depends on how the IDE's reader decodes the file. `after` is what the pass on the
// platform's own profile functions leaves, as the platform reads it back (measured under Wine
// with the code page), spelled as the Linux store writes it: in place.
struct LocaleScenario {
  const char* name;
  unsigned code_page;  // the ANSI code page it holds under; 0: every one
  std::string before;
  std::string after;
};

const std::vector<LocaleScenario>& LocaleScenarios();

}  // namespace crosscheck

#endif  // QVREG_TESTS_CROSSCHECK_LOCALE_SCENARIOS_H_
