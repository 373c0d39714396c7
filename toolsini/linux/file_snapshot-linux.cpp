// The file as read, on Linux.
//
//   Leases         learning from a read lease (F_SETLEASE), let go of at once, that nobody writes
//   Content        comparing the file's bytes with what was read
//   Settling       where no lease can be had: waiting until a file changed a moment ago has
//                  stayed the same for a while
//   FileSnapshot   the load's operations (file_load.h): look and open, wait for writers, read
//                  whole with the identity before and after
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
  Close();
  exists_ = false;
  writer_busy_ = false;
  file_ = &file;
  max_bytes_ = limits.max_file_bytes;
  const LoadState state = LoadWhole(*this, limits, bytes, error);
  if (opened_ >= 0 && opened_ != fd_) close(opened_);
  opened_ = -1;
  return state;
}

Step FileSnapshot::OpenAtName(LoadState* no_file, std::string* error) {
  if (opened_ >= 0) close(opened_);
  opened_ = -1;
  writer_busy_ = false;
  if (const std::optional<LoadState> none = LookAt(*file_, max_bytes_, &looked_, error)) {
    *no_file = *none;
    return Step::kFailed;
  }
  const int fd = openat(file_->folder(), file_->name().c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT || saved_errno == ELOOP) return Step::kChanged;  // replaced meanwhile
    *error = SystemError(Say<Id::kCannotBeRead>(file_->QuotedForMessages()), saved_errno);
    *no_file = LoadState::kUnusable;
    return Step::kFailed;
  }
  opened_ = fd;
  reads_ = 0;
  return Step::kDone;
}

// Anything but a regular file refuses a lease at once; what was opened is looked at again before
// the read.
Step FileSnapshot::WaitForWriters(std::chrono::milliseconds wait) {
  switch (toolsini::WaitForWriters(opened_, wait)) {
    case Lease::kNoWriter:
      return Step::kDone;
    case Lease::kWriterBusy:
      // Still being written after the wait: read it all the same, since the pass may find
      // nothing to change; a change is refused at the commit.
      writer_busy_ = true;
      return Step::kBusy;
    case Lease::kUnavailable:
      WaitUntilSettled(opened_, wait);
      return Step::kUnsupported;
  }
  return Step::kUnsupported;
}

Step FileSnapshot::ReadOpened(uint64_t max_bytes, std::string* bytes, FileIdentity* before,
                              FileIdentity* after, std::string* error) {
  struct stat at_start;
  if (fstat(opened_, &at_start) != 0 || !SameFile(at_start, looked_) ||
      !S_ISREG(at_start.st_mode)) {
    return Step::kChanged;
  }
  // A read again through the same descriptor starts over; the first needs no seek.
  if (reads_ > 0 && lseek(opened_, 0, SEEK_SET) != 0) {
    *error = SystemError(Say<Id::kNotReadWhole>(file_->QuotedForMessages()), errno);
    return Step::kFailed;
  }
  ++reads_;
  const int read_errno =
      ReadAll(opened_, static_cast<uint64_t>(at_start.st_size), max_bytes, bytes);
  if (read_errno != 0) {
    *error = SystemError(Say<Id::kNotReadWhole>(file_->QuotedForMessages()), read_errno);
    return Step::kFailed;
  }
  if (fstat(opened_, &read_at_) != 0) return Step::kChanged;
  *before = IdentityOf(at_start);
  *after = IdentityOf(read_at_);
  return Step::kDone;
}

void FileSnapshot::KeepOpened(const FileIdentity& /*identity*/) {
  fd_ = opened_;
  as_read_ = read_at_;
  exists_ = true;
}

std::string FileSnapshot::KeptChanging() const {
  return Say<Id::kKeptChanging>(file_->QuotedForMessages());
}

}  // namespace toolsini
