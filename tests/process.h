#ifndef QVREG_TESTS_PROCESS_H_
#define QVREG_TESTS_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

constexpr uid_t kNobody = 65534;

struct Outcome {
  int exit_code = -1;  // -1: ended by a signal or not started
  std::string out;
  std::string err;
};

// Runs the shipped binary with `args` in the current folder and LC_ALL=C, so that nothing can
// lean on a UTF-8 locale; as user nobody when `unprivileged` and this process is root; under
// the command `wrapper` (such as prlimit) where one is given.
Outcome RunQvreg(const std::vector<std::string>& args = {}, bool unprivileged = false,
                 const std::vector<std::string>& wrapper = {});

// Starts the binary in `folder` with its output discarded; the caller waits for it.
pid_t StartQvreg(const std::string& folder = ".");

// Whether a run can show what mode bits do: as root only through another user.
bool CanDropPrivileges(std::string* why);

}  // namespace support

#endif  // QVREG_TESTS_PROCESS_H_
