/*
 * Brings the toolchain's numbered entries into line with the maker's: one database entry, one
 * driver entry, and later driver entries blanked. The stages share one session and run in a fixed
 * order, since the last starts from the index the driver stage reports.
 */
#include "registration/registration.h"

#include "registration/entries.h"
#include "toolsini/tools_ini.h"

namespace registration {

using toolsini::Contains;
using toolsini::FindNumberedEntry;
using toolsini::NumberedEntry;
using toolsini::ProfileSession;

bool RegisterDeviceDatabase(ProfileSession& session, std::string* error) {
  const NumberedEntry entry =
      FindNumberedEntry(session, kDatabaseSection, kDatabasePrefix, kDatabaseMarker);
  // An accepted value returns before any write, so that entry stays exactly as it was.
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
    // The value was read before any blanking, so an entry blanked by this loop does not end it.
    if (value.empty()) return true;
    if (Contains(value, kDriverMarker) &&
        !toolsini::WriteToolsEntry(session, kDriverSection, key, kBlank, error)) {
      return false;
    }
  }
}

bool RegisterWithToolchain(ProfileSession& session, std::string* error) {
  int stop_index = 0;
  // The short-circuit order matters: stop_index is set before it is used, and adding 1 spares the
  // driver entry just kept or written. A stop at 2 starts clearing at 3.
  return RegisterDeviceDatabase(session, error) &&
         RegisterTargetDriver(session, &stop_index, error) &&
         ClearLaterDrivers(session, stop_index + 1, error);
}

}  // namespace registration
