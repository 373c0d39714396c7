#ifndef QVREG_REGISTRATION_REGISTRATION_H_
#define QVREG_REGISTRATION_REGISTRATION_H_

#include <string>

#include "toolsini/profile_session.h"

namespace registration {

// Each stage reads and writes TOOLS.INI through the pass's session and stops at the first write
// that fails, returning false with the reason; writes made before it stay in the session.

// Makes sure UV2 lists the maker's device database: the first CDB<n> entry that mentions it is
// kept when it names the database in the IDE's UV4 folder and is set to the maker's path
// otherwise; with no such entry up to the first free key, the entry goes there.
bool RegisterDeviceDatabase(toolsini::ProfileSession& session, std::string* error);

// Makes sure C51 lists the maker's debugger driver the same way, among the TDRV<n> entries.
// Sets `stop_index` to the index at which the scan stopped.
bool RegisterTargetDriver(toolsini::ProfileSession& session, int* stop_index, std::string* error);

// Blanks every TDRV<n> entry from `first_index` on that names one of the maker's drivers, up to
// the first entry that was already empty.
bool ClearLaterDrivers(toolsini::ProfileSession& session, int first_index, std::string* error);

// The registration pass: stage 1 on UV2, stage 2 on C51, stage 3 from the index after the one
// stage 2 stopped at. Stops at the first write that fails and returns false with the reason.
bool RegisterWithToolchain(toolsini::ProfileSession& session, std::string* error);

}  // namespace registration

#endif  // QVREG_REGISTRATION_REGISTRATION_H_
