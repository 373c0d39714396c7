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

// Whether strace is there to run a program under; `why` says what is missing where it is not.
bool CanRunStrace(std::string* why);

// The command to put before a program (RunQvreg's `wrapper`) that runs it under strace with one
// fault or delay injected at the system call `call`: `inject` is strace's `-e inject=`
// expression, such as "fsync:error=EIO:when=1".
std::vector<std::string> UnderStrace(const std::string& call, const std::string& inject);

// Waits for the child `pid` to end; whether it exited with 0.
bool ExitedWithSuccess(pid_t pid);

// A gate across fork(), made of a pipe: Wait returns once every other process that holds the
// gate has opened it or ended. A child opens it for its parent once it has got somewhere (taken a
// lock, half written a file); or the parent opens it for children that wait to start together.
class Gate {
 public:
  Gate();  // before fork(), so that the children hold it too
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Lets the others through, as far as this process holds them back.
  void Open();
  // Until every other holder has opened the gate or ended; false where the gate was broken
  // (its pipe could not be made, or something was written to it).
  bool Wait();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace support

#endif  // QVREG_TESTS_PROCESS_H_
