#ifndef QVREG_REGISTRATION_UNREGISTRATION_H_
#define QVREG_REGISTRATION_UNREGISTRATION_H_

#include <string>

#include "toolsini/profile_session.h"

namespace registration {

// The counterpart of a registration: it takes out what a registration writes and nothing else.
// Each stage blanks (leaves the key with an empty value, so that the other entries keep their
// numbers and the next registration takes the first empty key) every numbered key of its section
// whose value reads exactly what a registration writes there, at any index: every one that the
// section's listing gives, not only those up to the first empty key, and every one that the IDE
// reads (from index 0 up to the first empty one), which the platform's listing misses where it
// ends early, at a key with an empty name. Entries that a registration keeps rather than writes
// stay. A key counts as numbered when its name is the prefix, in any letter case as the
// platform's lookup has it, and a number as "%d" writes it (CDB7, cdb12; not CDB07 or CDB-1).
// Each stops at the first write that fails, returning false with the reason; writes made before
// it stay in the session.

// The CDB<n> entries of UV2 that read C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database").
bool UnregisterDeviceDatabase(toolsini::ProfileSession& session, std::string* error);

// The TDRV<n> entries of C51 that read Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver").
bool UnregisterTargetDriver(toolsini::ProfileSession& session, std::string* error);

// The pass of `qvreg --uninstall`: both stages, the database first. Fails with the reason,
// writing nothing, where TOOLS.INI is there but could not be read.
bool UnregisterFromToolchain(toolsini::ProfileSession& session, std::string* error);

}  // namespace registration

#endif  // QVREG_REGISTRATION_UNREGISTRATION_H_
