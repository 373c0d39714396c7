#include "app/options.h"

#include <algorithm>

#include "app/version.h"

namespace app {

namespace {

bool Has(const std::vector<std::string>& arguments, const char* option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

Command CommandOf(const std::vector<std::string>& arguments) {
  if (Has(arguments, "--help")) return Command::kHelp;
  if (Has(arguments, "--version")) return Command::kVersion;
  if (Has(arguments, "--uninstall")) return Command::kUninstall;
  return Command::kRegister;
}

std::string VersionLine() { return std::string("qvreg ") + kVersion; }

}  // namespace app
