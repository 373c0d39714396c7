#include "registration/registration.h"

#include "toolsini/tools_ini.h"

namespace registration {

using toolsini::Contains;
using toolsini::FindNumberedEntry;
using toolsini::NumberedEntry;
using toolsini::ProfileSession;
using toolsini::TextView;

namespace {

constexpr TextView kDatabaseSection = u"UV2";
constexpr TextView kDatabasePrefix = u"CDB";
constexpr TextView kDatabaseMarker = u"Quorvine MCU Database";
constexpr TextView kDatabaseKeep = uR"txt(UV4\QV.CDB("Quorvine MCU Database"))txt";
constexpr TextView kDatabaseValue = uR"txt(C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database"))txt";

constexpr TextView kDriverSection = u"C51";
constexpr TextView kDriverPrefix = u"TDRV";
constexpr TextView kDriverMarker = uR"txt(\QV-)txt";
constexpr TextView kDriverKeep = uR"txt(BIN\QV-PROBE.dll("QV-PROBE Driver"))txt";
constexpr TextView kDriverValue = uR"txt(Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver"))txt";
constexpr TextView kBlank = u"";

}  // namespace

bool RegisterDeviceDatabase(ProfileSession& session, std::string* error) {
  const NumberedEntry entry =
      FindNumberedEntry(session, kDatabaseSection, kDatabasePrefix, kDatabaseMarker);
  if (Contains(entry.value, kDatabaseKeep)) return true;
  return toolsini::WriteToolsEntry(session, kDatabaseSection, entry.key, kDatabaseValue, error);
}

bool RegisterTargetDriver(ProfileSession& session, int* stop_index, std::string* error) {
  const NumberedEntry entry =
      FindNumberedEntry(session, kDriverSection, kDriverPrefix, kDriverMarker);
  *stop_index = entry.index;
  if (Contains(entry.value, kDriverKeep)) return true;
  return toolsini::WriteToolsEntry(session, kDriverSection, entry.key, kDriverValue, error);
}

bool ClearLaterDrivers(ProfileSession& session, int first_index, std::string* error) {
  int index = first_index;
  for (;;) {
    const toolsini::Text key = toolsini::FormatNumbered(kDriverPrefix, index);
    ++index;
    const toolsini::Text value = toolsini::ReadToolsEntry(session, kDriverSection, key);
    if (value.empty()) return true;
    if (Contains(value, kDriverMarker) &&
        !toolsini::WriteToolsEntry(session, kDriverSection, key, kBlank, error)) {
      return false;
    }
  }
}

bool RegisterWithToolchain(ProfileSession& session, std::string* error) {
  int stop_index = 0;
  return RegisterDeviceDatabase(session, error) &&
         RegisterTargetDriver(session, &stop_index, error) &&
         ClearLaterDrivers(session, stop_index + 1, error);
}

}  // namespace registration
