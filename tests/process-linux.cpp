/*
 * Runs the binary under test as a child process and reports how it ended. RunQvreg collects both
 * output streams through pipes and waits; StartQvreg returns at once and leaves the waiting to its
 * caller, who can use ExitedWithSuccess. Gate lets processes related by fork wait for one another
 * through the end of file on a pipe.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "tests/process.h"

namespace support {

namespace {

// Reads until each holder of the write end has closed it, then closes the descriptor, which it
// takes over from the caller.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// A command line made before the fork: a child of a process with threads (a test's saver, the
// sanitizers' own) may find the allocator's lock held by a thread that is not there, so the child
// allocates nothing between fork and exec.
class Command {
 public:
  explicit Command(std::vector<std::string> args) : args_(std::move(args)) {
    // The pointers lead into the strings of args_, so args_ must not change after this.
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
  }
  [[noreturn]] void Exec() {
    char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale_env[] = "LC_ALL=C";
    char* env[] = {path_env, locale_env, nullptr};
    execvpe(argv_[0], argv_.data(), env);
    // Reached only when exec fails. _exit skips the exit handlers and stream buffers that the
    // child inherited from the test.
    _exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace

Outcome RunQvreg(const std::vector<std::string>& args, bool unprivileged,
                 const std::vector<std::string>& wrapper) {
  std::vector<std::string> argv = wrapper;
  if (unprivileged && geteuid() == 0) {
    argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  argv.push_back(QVREG_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  Command command(std::move(argv));
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    command.Exec();
  }
  // While the parent holds a write end, Drain would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  outcome.out = Drain(out_pipe[0]);
  outcome.err = Drain(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

pid_t StartQvreg(const std::string& folder) {
  Command command({QVREG_BINARY});
  const pid_t pid = fork();
  if (pid == 0) {
    // A child that cannot enter the folder ends with 126, so ExitedWithSuccess gives false for it.
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    command.Exec();
  }
  return pid;
}

bool CanRunStrace(std::string* why) {
  if (std::system("strace -V >/dev/null 2>&1") == 0) return true;
  *why = "strace is missing";
  return false;
}

// LeakSanitizer cannot work under ptrace, so a sanitized build leaves leaks to the other tests.
std::vector<std::string> UnderStrace(const std::string& call, const std::string& inject) {
  return {"env",
          "ASAN_OPTIONS=detect_leaks=0",
          "strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + call,
          "-e",
          "inject=" + inject,
          "--"};
}

bool ExitedWithSuccess(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Gate::Gate() {
  int ends[2];
  if (pipe(ends) != 0) return;
  read_ = ends[0];
  write_ = ends[1];
}

Gate::~Gate() { Open(); }

void Gate::Open() {
  if (write_ >= 0) close(write_);
  if (read_ >= 0) close(read_);
  // With both ends at -1 another Open does nothing, so the destructor may follow an explicit Open
  // or a Wait.
  write_ = read_ = -1;
}

bool Gate::Wait() {
  if (read_ < 0) return false;
  // This process's own end would hold the gate shut.
  if (write_ >= 0) close(write_);
  write_ = -1;
  char c;
  ssize_t got;
  // A signal can interrupt the read before anything has happened to the gate, so it is tried
  // again.
  while ((got = read(read_, &c, 1)) < 0 && errno == EINTR) {
  }
  Open();
  // Zero is the end of file, when no holder is left; a byte or an error gives false. The gate is
  // used up now, and a second Wait returns false at once.
  return got == 0;
}

bool CanDropPrivileges(std::string* why) {
  if (geteuid() != 0) return true;
  if (access("/usr/bin/setpriv", X_OK) != 0 && access("/bin/setpriv", X_OK) != 0) {
    *why = "running as root without setpriv: mode bits cannot stop a write";
    return false;
  }
  return true;
}

}  // namespace support
