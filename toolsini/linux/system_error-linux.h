#ifndef QVREG_TOOLSINI_SYSTEM_ERROR_LINUX_H_
#define QVREG_TOOLSINI_SYSTEM_ERROR_LINUX_H_

#include <cstring>
#include <string>
#include <string_view>

#include "messages/printable.h"

// How the file edge's rooms word a failure for the user.
//
// errno is taken into a local right after the call that failed, before any message is built
// (git's save_errno): building a message allocates, and may ask the kernel for a directory's path,
// and either can change errno; nor does C++ say whether a call's arguments are evaluated before
// or after one another, so `SystemError("cannot ..." + QuotedForMessages(), errno)` could read
// errno after the message was built. A helper that fails returns the errno of its failed call.
//
// What comes from outside (file names, paths, process names) reaches the message only through
// Printable (or Quoted): whoever chose them cannot put a line feed or an escape sequence on the
// runner's terminal.

namespace toolsini {

// "<what>: <the system's text for saved_errno>".
inline std::string SystemError(const std::string& what, int saved_errno) {
  return what + ": " + std::strerror(saved_errno);
}

using messages::Printable;

// A path or name in single quotes, printable, as messages show them.
inline std::string Quoted(const std::string& path) { return "'" + Printable(path) + "'"; }

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_SYSTEM_ERROR_LINUX_H_
