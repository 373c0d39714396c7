/*
 * Lays out the registration cases as pairs of TOOLS.INI texts: what is there before one pass, and
 * the exact bytes expected after it. The macros expand to string literals, which the compiler
 * joins with their neighbours, so changing one changes each row that uses it. Line endings are
 * spelled out in the rows because the pass has to keep the file's own. The table is made once and
 * shared by reference.
 */
#include "tests/scenarios.h"

namespace support {

// An accepted spelling of the database entry, under another path than DB_NEW. The row kept_entries
// expects it untouched, while the same text with a space before the parenthesis is replaced by
// DB_NEW.
#define DB_KEPT "UV4\\QV.CDB(\"Quorvine MCU Database\")"

// The IDE's own entries.
#define IDE_CDB \
  "CDB0=UV4\\C51.CDB(\"Generic 8051 Devices\")\r\nCDB1=UV4\\MORE.CDB(\"More Devices\")\r\n"
// Fills TDRV0 to TDRV3 and ends with a line break, so a row that goes on after it must start at
// TDRV4.
#define IDE_TDRV                                                                                  \
  "TDRV0=BIN\\MON51.DLL (\"Monitor-51 Driver\")\r\nTDRV1=BIN\\ISD51.DLL (\"ISD51 Debugger\")\r\n" \
  "TDRV2=BIN\\MON390.DLL (\"MON390 Driver\")\r\nTDRV3=BIN\\DAS2XX.DLL (\"Simulator Link\")\r\n"

// Where an entry goes: the first empty or marked number takes it, and later marked drivers are
// blanked up to a gap in the numbers. In blank_left_by_earlier_run the empty TDRV1 gets the
// driver, TDRV2 and TDRV4 are blanked and TDRV3=b stays. In sweep_across_other_makers TDRV8 is
// missing, so TDRV9 is left alone.
const std::vector<Scenario>& RegistrationScenarios() {
  // Being local to the function, the table is built on the first call, whatever order the source
  // files' globals are made in.
  static const std::vector<Scenario> scenarios = {
      {"typical_run",
       "[UV2]\r\nORGANIZATION=\"Lab\"\r\n" IDE_CDB
       "\r\n[C51]\r\nPATH=\"C:\\IDE\\C51\\\"\r\n" IDE_TDRV
       "TDRV4=BIN\\ULINK.DLL (\"ULINK Driver\")\r\n\r\n[ARM]\r\nTDRV0=BIN\\QV-ARM.dll\r\n",
       "[UV2]\r\nORGANIZATION=\"Lab\"\r\n" IDE_CDB "CDB2=" DB_NEW
       "\r\n\r\n[C51]\r\nPATH=\"C:\\IDE\\C51\\\"\r\n" IDE_TDRV
       "TDRV4=BIN\\ULINK.DLL (\"ULINK Driver\")\r\nTDRV5=" DRV_NEW
       "\r\n\r\n[ARM]\r\nTDRV0=BIN\\QV-ARM.dll\r\n"},
      {"no_file", std::nullopt, kRegisteredNewFile},
      {"no_sections", "; IDE settings\n[ARM]\nPATH=x\n",
       "; IDE settings\n[ARM]\nPATH=x\n[UV2]\nCDB0=" DB_NEW "\n[C51]\nTDRV0=" DRV_NEW "\n"},
      {"kept_entries",
       "[UV2]\r\nCDB0=UV4\\C51.CDB(\"x\")\r\nCDB1=" DB_KEPT
       "\r\n[C51]\r\nTDRV0=D:\\Tools\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")\r\n",
       "[UV2]\r\nCDB0=UV4\\C51.CDB(\"x\")\r\nCDB1=" DB_KEPT
       "\r\n[C51]\r\nTDRV0=D:\\Tools\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")\r\n"},
      {"new_values_already_there", "[UV2]\nCDB0=a\nCDB1=" DB_NEW "\n[C51]\nTDRV0=" DRV_NEW "\n",
       "[UV2]\nCDB0=a\nCDB1=" DB_NEW "\n[C51]\nTDRV0=" DRV_NEW "\n"},
      {"corrected_other_path",
       "[UV2]\nCDB0=a\nCDB1=C51\\Old\\QV.CDB(\"Quorvine MCU Database\")\n[C51]\nTDRV0=a\n"
       "TDRV1=BIN\\QV-PROBE.dll(\"Old Driver\")\n",
       "[UV2]\nCDB0=a\nCDB1=" DB_NEW "\n[C51]\nTDRV0=a\nTDRV1=" DRV_NEW "\n"},
      {"corrected_space_before_parenthesis",
       "[UV2]\nCDB0=UV4\\QV.CDB (\"Quorvine MCU Database\")\n",
       "[UV2]\nCDB0=" DB_NEW "\n[C51]\nTDRV0=" DRV_NEW "\n"},
      {"gap_lists_database_twice", "[UV2]\r\nCDB0=a\r\nCDB1=\r\nCDB2=" DB_KEPT "\r\n",
       "[UV2]\r\nCDB0=a\r\nCDB1=" DB_NEW "\r\nCDB2=" DB_KEPT "\r\n[C51]\r\nTDRV0=" DRV_NEW "\r\n"},
      {"marker_in_other_case_not_recognised",
       "[UV2]\nCDB0=UV4\\QV.CDB(\"quorvine mcu database\")\n[C51]\n"
       "TDRV0=BIN\\qv-probe.dll(\"x\")\nTDRV1=QV-PROBE.dll(\"bare\")\n",
       "[UV2]\nCDB0=UV4\\QV.CDB(\"quorvine mcu database\")\nCDB1=" DB_NEW "\n[C51]\n"
       "TDRV0=BIN\\qv-probe.dll(\"x\")\nTDRV1=QV-PROBE.dll(\"bare\")\nTDRV2=" DRV_NEW "\n"},
      {"marker_past_read_buffer_not_recognised",
       "[UV2]\nCDB0=" + std::string(250, 'p') + DB_KEPT "\n",
       "[UV2]\nCDB0=" + std::string(250, 'p') +
           DB_KEPT "\nCDB1=" DB_NEW "\n[C51]\nTDRV0=" DRV_NEW "\n"},
      {"sweep_across_other_makers",
       "[C51]\r\n" IDE_TDRV "TDRV4=" DRV_NEW "\r\nTDRV5=C:\\Old\\QV-PROBE.dll(\"Old\")\r\n"
       "TDRV6=BIN\\OTHER.DLL(\"Other Maker\")\r\nTDRV7=BIN\\QV-LINK.dll(\"QV-LINK\")\r\n"
       "TDRV9=BIN\\QV-AFTER-GAP.dll\r\n",
       "[C51]\r\n" IDE_TDRV "TDRV4=" DRV_NEW "\r\nTDRV5=\r\n"
       "TDRV6=BIN\\OTHER.DLL(\"Other Maker\")\r\nTDRV7=\r\n"
       "TDRV9=BIN\\QV-AFTER-GAP.dll\r\n[UV2]\r\nCDB0=" DB_NEW "\r\n"},
      {"other_driver_of_maker_corrected",
       "[C51]\nTDRV0=a\nTDRV1=b\nTDRV2=BIN\\QV-LINK.dll(\"QV-LINK\")\nTDRV3=c\nTDRV4=x\\QV-y\n",
       "[C51]\nTDRV0=a\nTDRV1=b\nTDRV2=" DRV_NEW "\nTDRV3=c\nTDRV4=\n[UV2]\nCDB0=" DB_NEW "\n"},
      {"blank_left_by_earlier_run",
       "[C51]\nTDRV0=a\nTDRV1=\nTDRV2=BIN\\QV-OLD.dll\nTDRV3=b\nTDRV4=\\QV-X\n",
       "[C51]\nTDRV0=a\nTDRV1=" DRV_NEW "\nTDRV2=\nTDRV3=b\nTDRV4=\n[UV2]\nCDB0=" DB_NEW "\n"},
  };
  return scenarios;
}

}  // namespace support
