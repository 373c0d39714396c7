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

// The end-to-end tests' file: the pass changes it in three writes (the database entry, the driver
// entry, one stale driver entry blanked), and the file as the pass leaves it. Inline, so that
// another file's constants may be made from them.
inline const std::string kThreeWritesBefore =
    "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL\r\n"
    "TDRV1=BIN\\QV-OLD.dll\r\nTDRV2=BIN\\QV-LINK.dll\r\n";
inline const std::string kThreeWritesAfter =
    "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\nCDB1=" DB_NEW
    "\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL\r\nTDRV1=" DRV_NEW "\r\nTDRV2=\r\n";

// The IDE's file as the binaries' tests give it, with a comment, a blank line and a space before
// a parenthesis that must come through, an old driver entry that is corrected and another of the
// maker's that is blanked; and the file as the pass leaves it.
inline const std::string kIdeFileBefore =
    "; set up by the IDE\r\n[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n\r\n[C51]\r\n"
    "TDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=BIN\\QV-OLD.dll(\"old\")\r\n"
    "TDRV2=BIN\\QV-X.dll\r\n";
inline const std::string kIdeFileAfter =
    "; set up by the IDE\r\n[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\nCDB1=" DB_NEW
    "\r\n\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=" DRV_NEW "\r\nTDRV2=\r\n";
// kIdeFileAfter after --uninstall: the maker's entries blank.
inline const std::string kIdeFileUninstalled =
    "; set up by the IDE\r\n[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\nCDB1=\r\n\r\n[C51]\r\n"
    "TDRV0=BIN\\MON51.DLL (\"Monitor\")\r\nTDRV1=\r\nTDRV2=\r\n";

// The IDE's file with LF line endings and blanks around an '=', and the file as the pass leaves
// it: bytes that the platform's writer, which ends every line with CRLF, would lay out otherwise,
// so that a file it wrote is told from one the store wrote.
inline const std::string kLfFileBefore =
    "; the IDE's\n[UV2]\nCDB0=UV4\\C51.CDB(\"Generic\")\n\n[C51]\nTDRV0 = BIN\\MON51.DLL\n"
    "TDRV1=BIN\\QV-OLD.dll\n";
inline const std::string kLfFileAfter =
    "; the IDE's\n[UV2]\nCDB0=UV4\\C51.CDB(\"Generic\")\nCDB1=" DB_NEW
    "\n\n[C51]\nTDRV0 = BIN\\MON51.DLL\nTDRV1=" DRV_NEW "\n";

// The TOOLS.INI a registration makes where there is none.
inline const std::string kRegisteredNewFile =
    "[UV2]\r\nCDB0=" DB_NEW "\r\n[C51]\r\nTDRV0=" DRV_NEW "\r\n";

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
