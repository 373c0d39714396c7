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

const char kUsage[] =
    "Usage: qvreg [--uninstall | --help | --version]\n"
    "\n"
    "Registers the Quorvine MCU device database and the QV-PROBE debugger driver\n"
    "with the 8051 (C51) toolchain of the IDE by editing TOOLS.INI in the current\n"
    "folder. Run it with the IDE's installation folder, the one that holds\n"
    "TOOLS.INI, as the current folder (under Wine: that folder inside the Wine\n"
    "prefix). It prints nothing when it succeeds; a second run changes nothing.\n"
    "\n"
    "Options:\n"
    "  --uninstall  take out what a registration writes: the CDB<n> and TDRV<n>\n"
    "               entries that name the database and the driver as qvreg\n"
    "               writes them are left empty; nothing else changes\n"
    "  --help       show this text; TOOLS.INI is not touched\n"
    "  --version    show the version; TOOLS.INI is not touched\n"
    "Any other argument is ignored. --help counts first, then --version.\n"
    "\n"
    "Exit codes:\n"
    "  0  done, also when nothing needed changing\n"
    "  1  not done; one line on standard output (UTF-8) says why";

std::string VersionLine() { return std::string("qvreg ") + kVersion; }

}  // namespace app
