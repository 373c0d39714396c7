#ifndef QVREG_REGISTRATION_ENTRIES_H_
#define QVREG_REGISTRATION_ENTRIES_H_

#include "toolsini/store/text.h"

// The maker's entries in TOOLS.INI, as the passes look for them and write them.
namespace registration {

inline constexpr toolsini::TextView kDatabaseSection = u"UV2";
inline constexpr toolsini::TextView kDatabasePrefix = u"CDB";
// A CDB<n> value that contains this names the maker's database.
inline constexpr toolsini::TextView kDatabaseMarker = u"Quorvine MCU Database";
// A value that contains this is the database in the IDE's own folder, and is kept.
inline constexpr toolsini::TextView kDatabaseKeep = uR"txt(UV4\QV.CDB("Quorvine MCU Database"))txt";
// What a registration writes.
inline constexpr toolsini::TextView kDatabaseValue =
    uR"txt(C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database"))txt";

inline constexpr toolsini::TextView kDriverSection = u"C51";
inline constexpr toolsini::TextView kDriverPrefix = u"TDRV";
// A TDRV<n> value that contains this names one of the maker's drivers.
inline constexpr toolsini::TextView kDriverMarker = uR"txt(\QV-)txt";
// A value that contains this is the driver, wherever it lies, and is kept.
inline constexpr toolsini::TextView kDriverKeep = uR"txt(BIN\QV-PROBE.dll("QV-PROBE Driver"))txt";
// What a registration writes.
inline constexpr toolsini::TextView kDriverValue =
    uR"txt(Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver"))txt";

// A blanked entry: the key stays with nothing after its '='.
inline constexpr toolsini::TextView kBlank = u"";

}  // namespace registration

#endif  // QVREG_REGISTRATION_ENTRIES_H_
