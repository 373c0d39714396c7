#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "toolsini/file_session.h"
#include "toolsini/linux/system_error-linux.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/text.h"

namespace toolsini {

// The Linux store is the platform reader's twin: the file session needs no step of its own.
std::unique_ptr<ProfileSession> OpenProfileSession(const Text& path, std::string* error,
                                                   EdgeLimits limits) {
  auto session = std::make_unique<FileSession>(std::move(limits));
  if (!session->Open(path, error)) return nullptr;
  return session;
}

std::string QuotedPathForMessages(const std::string& path) { return Quoted(path); }

std::string SystemErrorForMessages(int code) { return std::strerror(code); }

}  // namespace toolsini
