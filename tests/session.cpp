/*
 * Reaches TOOLS.INI through a session the test holds, or through one opened for a single read or
 * write. The path is that of the current folder, so a test enters its ScratchFolder first.
 */
#include "tests/session.h"

#include <gtest/gtest.h>

#include "toolsini/tools_ini.h"

namespace support {

std::unique_ptr<toolsini::ProfileSession> OpenToolsIni() {
  std::string error;
  std::unique_ptr<toolsini::ProfileSession> session =
      toolsini::OpenProfileSession(toolsini::kToolsIniPath, &error);
  // EXPECT, since ASSERT cannot be used in a function that returns a value; callers check for
  // null.
  EXPECT_NE(session, nullptr) << error;
  return session;
}

toolsini::Text ReadOnce(toolsini::TextView section, toolsini::TextView key) {
  std::string error;
  const std::unique_ptr<toolsini::ProfileSession> session =
      toolsini::OpenProfileSession(toolsini::kToolsIniPath, &error);
  // The reason is dropped, so tests of refused files can expect an empty read.
  return session == nullptr ? toolsini::Text() : toolsini::ReadToolsEntry(*session, section, key);
}

bool WriteOnce(toolsini::TextView section, toolsini::TextView key, toolsini::TextView value,
               std::string* error) {
  return toolsini::UpdateToolsIni(
      [&](toolsini::ProfileSession& session, std::string* pass_error) {
        return toolsini::WriteToolsEntry(session, section, key, value, pass_error);
      },
      error);
}

}  // namespace support
