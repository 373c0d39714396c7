// The file as read, on Linux.
//
//   Leases         learning from a read lease (F_SETLEASE), let go of at once, that nobody writes
//   Content        comparing the file's bytes with what was read
//   Settling       where no lease can be had: waiting until a file changed a moment ago has
//                  stayed the same for a while
//   FileSnapshot   Load: look, open, wait for writers, read whole, check that nothing changed
#include "toolsini/linux/file_snapshot-linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

using Clock = std::chrono::steady_clock;

// How long a file without a lease must stay the same before it is taken for saved.
constexpr std::chrono::milliseconds kSettled{1000};

// ---- Leases

Lease TakeReadLease(int fd) {
  // The kernel signals a lease break (SIGIO), which may come in the moment the lease is held;
  // the signal must not end the process.
  static const bool signal_kept_off = [] {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGIO, SIG_IGN);
    }
    return true;
  }();
  (void)signal_kept_off;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return Lease::kNoWriter;
  }
  // EACCES: the runner does not own the file; EINVAL: the file system has no leases.
  return errno == EAGAIN || errno == EBUSY ? Lease::kWriterBusy : Lease::kUnavailable;
}

// ---- Settling

// Where no lease can be had, a file changed a moment ago, or one that is empty, may be a save in
// progress (the IDE truncates, then writes): this waits until it has stayed the same for a while.
void WaitUntilSettled(int fd, std::chrono::milliseconds wait) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  FileIdentity last = IdentityOf(st);
  auto stable_since = Clock::now();
  const auto recent = [&st] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t now_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t changed_ns = std::max(IdentityOf(st).mtime_ns, IdentityOf(st).ctime_ns);
    return now_ns - changed_ns < std::chrono::nanoseconds(kSettled).count();
  };
  if (st.st_size != 0 && !recent()) return;
  Backoff looks(wait, std::chrono::milliseconds(50), std::chrono::milliseconds(50));
  while (Clock::now() - stable_since < kSettled && looks.Wait()) {
    if (fstat(fd, &st) != 0) return;
    if (IdentityOf(st) != last) {
      last = IdentityOf(st);
      stable_since = Clock::now();
    }
  }
}

// What is at the name, looked at before it is opened: opening a FIFO or a device can block or
// act on hardware. A state where there is no regular file to read; none where there is.
std::optional<LoadState> LookAt(const FileLocation& file, uint64_t max_bytes, struct stat* st,
                                std::string* error) {
  if (fstatat(file.folder(), file.name().c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int saved_errno = errno;
    if (saved_errno != ENOENT) {
      *error = SystemError(Say<Id::kCannotBeExamined>(file.QuotedForMessages()), saved_errno);
      return LoadState::kUnusable;
    }
    if (file.through_link()) {
      *error = Say<Id::kDoesNotExist>(file.QuotedForMessages());
      return LoadState::kUnusable;
    }
    return LoadState::kMissing;
  }
  if (S_ISLNK(st->st_mode)) {
    *error = Say<Id::kReplacedByLink>(file.QuotedForMessages());
    return LoadState::kUnusable;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = Say<Id::kNotRegularFile>(file.QuotedForMessages());
    return LoadState::kUnusable;
  }
  if (static_cast<uint64_t>(st->st_size) > max_bytes) {
    *error = SystemError(
        Say<Id::kLargerThanLimit>(file.QuotedForMessages(), std::to_string(max_bytes >> 20)),
        EFBIG);
    return LoadState::kUnusable;
  }
  return std::nullopt;
}

}  // namespace

// ---- Leases

Lease WaitForWriters(int fd, std::chrono::milliseconds wait) {
  // The clock is read only once there is something to wait for.
  Backoff writer(wait, std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  for (;;) {
    const Lease lease = TakeReadLease(fd);
    if (lease != Lease::kWriterBusy || !writer.Wait()) return lease;
  }
}

// ---- Content

bool FileSnapshot::Holds(const Pieces& bytes) const { return fd_ >= 0 && HoldsExactly(fd_, bytes); }

// ---- FileSnapshot

FileSnapshot::~FileSnapshot() { Close(); }

void FileSnapshot::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

LoadState FileSnapshot::Load(const FileLocation& file, const EdgeLimits& limits, std::string* bytes,
                             std::string* error) {
  bytes->clear();
  Close();
  exists_ = false;
  writer_busy_ = false;
  for (int attempt = 0; attempt < limits.read_attempts; ++attempt) {
    if (const std::optional<LoadState> state = ReadOnce(file, limits, bytes, error)) {
      return *state;
    }
  }
  bytes->clear();
  *error = Say<Id::kKeptChanging>(file.QuotedForMessages());
  return LoadState::kUnusable;
}

// None where the file changed under the read, so that it is read again.
std::optional<LoadState> FileSnapshot::ReadOnce(const FileLocation& file, const EdgeLimits& limits,
                                                std::string* bytes, std::string* error) {
  struct stat st;
  if (const std::optional<LoadState> no_file = LookAt(file, limits.max_file_bytes, &st, error)) {
    return no_file;
  }
  const int fd = openat(file.folder(), file.name().c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT || saved_errno == ELOOP) return std::nullopt;  // replaced meanwhile
    *error = SystemError(Say<Id::kCannotBeRead>(file.QuotedForMessages()), saved_errno);
    return LoadState::kUnusable;
  }
  // Anything but a regular file refuses a lease at once. What is read is what is seen once no
  // writer was found.
  const Lease lease = WaitForWriters(fd, limits.writer_wait);
  struct stat before;
  if (fstat(fd, &before) != 0 || !SameFile(before, st) || !S_ISREG(before.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // Still being written after the wait: read it all the same, since the pass may find nothing
  // to change; a change is refused at the commit.
  writer_busy_ = lease == Lease::kWriterBusy;
  if (lease == Lease::kUnavailable) {
    WaitUntilSettled(fd, limits.writer_wait);
    if (fstat(fd, &before) != 0) {
      close(fd);
      return std::nullopt;
    }
  }
  return ReadWhole(file, fd, before, limits.max_file_bytes, bytes, error);
}

// Reads `fd`, which takes the snapshot's place where the file did not change during the read.
std::optional<LoadState> FileSnapshot::ReadWhole(const FileLocation& file, int fd,
                                                 const struct stat& before, uint64_t max_bytes,
                                                 std::string* bytes, std::string* error) {
  const int read_errno = ReadAll(fd, static_cast<uint64_t>(before.st_size), max_bytes, bytes);
  struct stat after;
  const bool stable = read_errno == 0 && fstat(fd, &after) == 0 &&
                      IdentityOf(before) == IdentityOf(after) &&
                      after.st_size == static_cast<off_t>(bytes->size());
  if (read_errno != 0) {
    close(fd);
    bytes->clear();
    *error = SystemError(Say<Id::kNotReadWhole>(file.QuotedForMessages()), read_errno);
    return LoadState::kUnusable;
  }
  if (!stable) {
    close(fd);
    return std::nullopt;
  }
  fd_ = fd;
  as_read_ = after;
  exists_ = true;
  return LoadState::kLoaded;
}

}  // namespace toolsini
