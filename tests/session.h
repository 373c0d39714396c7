#ifndef QVREG_TESTS_SESSION_H_
#define QVREG_TESTS_SESSION_H_

#include <memory>
#include <string>

#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace support {

// A session of the platform's on TOOLS.INI in the current folder; a failure to open it fails the
// test, and the session is null.
std::unique_ptr<toolsini::ProfileSession> OpenToolsIni();

// One read in a session of its own; the empty text where none can be opened.
toolsini::Text ReadOnce(toolsini::TextView section, toolsini::TextView key);

// One write in a session of its own, committed. False with the reason when the write or the
// commit fails.
bool WriteOnce(toolsini::TextView section, toolsini::TextView key, toolsini::TextView value,
               std::string* error);

}  // namespace support

#endif  // QVREG_TESTS_SESSION_H_
