// One commit of new bytes in place of the file as read, on Linux.
//
//   Run            which way: refused, by rename, or in place
//   By rename      write and flush the lock file; verify; exchange (or create, or rename over);
//                  verify or undo
//   The check      whether the file is still the one that was read
//   In place       open under a write lease; verify; make room; write and flush, or put back
#include "toolsini/file_commit-linux.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "toolsini/file_attributes-linux.h"
#include "toolsini/file_bytes-linux.h"
#include "toolsini/system_error-linux.h"

namespace toolsini {

namespace {

using Clock = std::chrono::steady_clock;

// The file open for writing, under a write lease where one could be had; both go with it.
struct WriteHandle {
  ~WriteHandle() {
    if (fd < 0) return;
    if (leased) ReleaseLease(fd);
    close(fd);
  }
  int fd = -1;
  bool leased = false;
};

}  // namespace

// ---- Run

CommitOutcome FileCommit::Run(const Pieces& bytes, const std::string& original,
                              std::string* error) {
  if (!read_.exists()) return ByRename(bytes, error);
  if (read_.writer_busy()) {
    *error = WriterBusyMessage();
    return CommitOutcome::kFailed;
  }
  // A file that may not be written is not replaced, whatever the directory allows (mode bits, an
  // immutable flag, a read-only mount), and only now that there is something to write.
  if (faccessat(file_.folder(), file_.name().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
      0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT) return CommitOutcome::kChangedMeanwhile;
    *error = SystemError(file_.QuotedForMessages() + " may not be written", saved_errno);
    return CommitOutcome::kFailed;
  }
  return GiveIdentity(read_, &lock_) ? ByRename(bytes, error) : InPlace(bytes, original, error);
}

// ---- By rename

CommitOutcome FileCommit::ByRename(const Pieces& bytes, std::string* error) {
  // Write and flush.
  if (!read_.exists() && fchmod(lock_.fd(), ModeOfNewFiles()) != 0) {
    const int saved_errno = errno;
    *error = SystemError("cannot set the permissions of " + lock_.QuotedForMessages(), saved_errno);
    return CommitOutcome::kFailed;
  }
  if (!lock_.Rewrite(bytes, error)) return CommitOutcome::kFailed;
  // In a directory that others may write, the lock file's name could have been given to
  // another file.
  if (!lock_.IsNamed(lock_.name())) return LockFileNotOurs(error);
  return read_.exists() ? Exchange(error) : Create(error);
}

// Where there was no file: a rename that replaces nothing, so that a file created meanwhile is
// kept.
CommitOutcome FileCommit::Create(std::string* error) {
  const int folder = file_.folder();
  const char* lock_name = lock_.name().c_str();
  if (renameat2(folder, lock_name, folder, file_.name().c_str(), RENAME_NOREPLACE) != 0) {
    int saved_errno = errno;
    if (saved_errno == EEXIST) return CommitOutcome::kChangedMeanwhile;
    if (saved_errno == EINVAL || saved_errno == ENOSYS) {
      // File systems without RENAME_NOREPLACE (NFS, FUSE, shared folders of virtual machines):
      // a link can still not replace a file that appeared meanwhile.
      saved_errno = linkat(folder, lock_name, folder, file_.name().c_str(), 0) == 0 ? 0 : errno;
      if (saved_errno == EEXIST) return CommitOutcome::kChangedMeanwhile;
      if (saved_errno == 0) unlinkat(folder, lock_name, 0);
    }
    if (saved_errno != 0) {
      *error = SystemError("cannot create " + file_.QuotedForMessages(), saved_errno);
      return CommitOutcome::kFailed;
    }
  }
  // The lock file's name is gone, so Release has nothing to remove.
  file_.FlushFolder();
  return lock_.IsNamed(file_.name()) ? CommitOutcome::kCommitted : LockFileNotOurs(error);
}

CommitOutcome FileCommit::Exchange(std::string* error) {
  const int fd = read_.fd();
  // No program may be saving the file while it is replaced: its save would go to the old file.
  // The lease also tells whether one began meanwhile.
  const Lease lease = WaitForWriters(fd, writer_wait_);
  if (lease == Lease::kWriterBusy) {
    *error = WriterBusyMessage();
    return CommitOutcome::kFailed;
  }
  const bool leased = lease == Lease::kHeld;
  // Verify.
  const CommitOutcome unchanged = CheckUnchanged(error);
  if (unchanged != CommitOutcome::kCommitted || (leased && !LeaseStillHeld(fd))) {
    if (leased) ReleaseLease(fd);
    return unchanged == CommitOutcome::kFailed ? unchanged : CommitOutcome::kChangedMeanwhile;
  }
  // Exchange.
  const int folder = file_.folder();
  if (renameat2(folder, lock_.name().c_str(), folder, file_.name().c_str(), RENAME_EXCHANGE) == 0) {
    return VerifyOrUndo(leased, error);
  }
  const int saved_errno = errno;
  if (saved_errno == EINVAL || saved_errno == ENOSYS) return RenameOver(leased, error);
  if (leased) ReleaseLease(fd);
  *error = SystemError("cannot replace " + file_.QuotedForMessages(), saved_errno);
  return CommitOutcome::kFailed;
}

// An exchange can be undone: where a program opened the old file for writing in the moment of
// the exchange, put another file in its place since the check (a save by rename), or the lock
// file was not this run's, the old file goes back.
CommitOutcome FileCommit::VerifyOrUndo(bool leased, std::string* error) {
  const int fd = read_.fd();
  const int folder = file_.folder();
  const bool writer_came = leased && !LeaseStillHeld(fd);
  const bool read_one_out = file_.Names(lock_.name(), read_.as_read());
  if (writer_came || !read_one_out || !lock_.IsNamed(file_.name())) {
    renameat2(folder, lock_.name().c_str(), folder, file_.name().c_str(), RENAME_EXCHANGE);
    if (leased) ReleaseLease(fd);
    return writer_came || !read_one_out ? CommitOutcome::kChangedMeanwhile : LockFileNotOurs(error);
  }
  if (leased) ReleaseLease(fd);
  unlinkat(folder, lock_.name().c_str(), 0);  // the old file
  return Replaced();
}

// A file system without exchange: a plain rename, which cannot be undone.
CommitOutcome FileCommit::RenameOver(bool leased, std::string* error) {
  const int fd = read_.fd();
  if (renameat(file_.folder(), lock_.name().c_str(), file_.folder(), file_.name().c_str()) != 0) {
    const int saved_errno = errno;
    if (leased) ReleaseLease(fd);
    *error = SystemError("cannot replace " + file_.QuotedForMessages(), saved_errno);
    return CommitOutcome::kFailed;
  }
  if (leased) ReleaseLease(fd);
  if (!lock_.IsNamed(file_.name())) return LockFileNotOurs(error);
  return Replaced();
}

// The new content is flushed and in place; the directory's flush makes the rename last.
CommitOutcome FileCommit::Replaced() {
  lock_.TookTheFilesPlace();
  file_.FlushFolder();
  return CommitOutcome::kCommitted;
}

CommitOutcome FileCommit::LockFileNotOurs(std::string* error) const {
  *error = lock_.QuotedForMessages() + " was replaced by another program while qvreg was at work";
  return CommitOutcome::kFailed;
}

std::string FileCommit::WriterBusyMessage() const {
  return file_.QuotedForMessages() +
         " is held open for writing by another program; close it (the IDE?) and run "
         "qvreg again";
}

// ---- The check

// kCommitted: the file is still the one that was read.
CommitOutcome FileCommit::CheckUnchanged(std::string* error) const {
  struct stat now;
  if (fstatat(file_.folder(), file_.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT) {
      return read_.exists() ? CommitOutcome::kChangedMeanwhile : CommitOutcome::kCommitted;
    }
    *error = SystemError(file_.QuotedForMessages() + " cannot be examined", saved_errno);
    return CommitOutcome::kFailed;
  }
  if (!read_.exists() || IdentityOf(now) != IdentityOf(read_.as_read())) {
    return CommitOutcome::kChangedMeanwhile;
  }
  return CommitOutcome::kCommitted;
}

// ---- In place

// As the platform's own writer does: only as safe against a crash as that writer is.
CommitOutcome FileCommit::InPlace(const Pieces& bytes, const std::string& original,
                                  std::string* error) {
  // A write lease keeps every other program from opening the file while it is rewritten; it can
  // be had only while no other descriptor of the file is open, this run's reading one too.
  read_.Close();
  WriteHandle handle;
  const CommitOutcome opened = OpenForWriting(&handle.fd, &handle.leased, error);
  if (opened != CommitOutcome::kCommitted) return opened;
  // Verify.
  struct stat st;
  if (fstat(handle.fd, &st) != 0 || IdentityOf(st) != IdentityOf(read_.as_read())) {
    return CommitOutcome::kChangedMeanwhile;
  }
  if (!MayGrowTo(handle.fd, SizeOf(bytes), original.size(), error)) return CommitOutcome::kFailed;
  return WriteOrPutBack(handle.fd, bytes, original, error);
}

// kCommitted: `fd` is the file open for writing, under a write lease where one could be had.
CommitOutcome FileCommit::OpenForWriting(int* fd, bool* leased, std::string* error) const {
  const auto deadline = Clock::now() + writer_wait_;
  int saved_errno = 0;
  for (;;) {
    *fd = openat(file_.folder(), file_.name().c_str(),
                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd >= 0) break;
    saved_errno = errno;
    // EWOULDBLOCK: another program holds a lease on it and is asked to let go.
    if (saved_errno != EWOULDBLOCK || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (*fd < 0) {
    if (saved_errno == ENOENT || saved_errno == ELOOP) return CommitOutcome::kChangedMeanwhile;
    *error = SystemError(file_.QuotedForMessages() + " may not be written", saved_errno);
    return CommitOutcome::kFailed;
  }
  for (;;) {
    if (fcntl(*fd, F_SETLEASE, F_WRLCK) == 0) {
      *leased = true;
      return CommitOutcome::kCommitted;
    }
    saved_errno = errno;
    if ((saved_errno != EAGAIN && saved_errno != EBUSY) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without a lease where the file system or the file's owner allows none; not while another
  // program has the file open.
  if (saved_errno != EAGAIN && saved_errno != EBUSY) return CommitOutcome::kCommitted;
  close(*fd);
  *fd = -1;
  *error = file_.QuotedForMessages() +
           " is held open by another program; close it (the IDE?) and run qvreg again";
  return CommitOutcome::kFailed;
}

// Whatever can be known to fail is found out before the first byte changes.
bool FileCommit::MayGrowTo(int fd, size_t size, size_t old_size, std::string* error) const {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    *error = SystemError("cannot write " + file_.QuotedForMessages(), EFBIG);
    return false;
  }
  if (size > old_size && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    const int saved_errno = errno;
    if (saved_errno != EOPNOTSUPP && saved_errno != ENOSYS) {
      *error = SystemError("cannot make room for " + file_.QuotedForMessages(), saved_errno);
      return false;
    }
  }
  return true;
}

// Write and flush; where that fails, put back: half a change is worse than none, so the old
// content goes back as far as it was overwritten (so that a size limit the old file is over
// cannot stop that).
CommitOutcome FileCommit::WriteOrPutBack(int fd, const Pieces& bytes, const std::string& original,
                                         std::string* error) const {
  const size_t size = SizeOf(bytes);
  std::string what;
  size_t touched = 0;  // how many leading bytes may no longer be the old ones
  int saved_errno = WriteAllAt(fd, bytes, 0, &touched);
  if (saved_errno != 0) {
    what = "cannot write " + file_.QuotedForMessages();
  } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    saved_errno = errno;
    what = "cannot set the length of " + file_.QuotedForMessages();
  } else {
    touched = std::max(size, original.size());  // a shorter file has lost its old end too
    if (fsync(fd) == 0) return CommitOutcome::kCommitted;
    saved_errno = errno;
    what = "cannot flush " + file_.QuotedForMessages() + " to disk";
  }
  const std::string_view lost(original.data(), std::min(touched, original.size()));
  const bool put_back = WriteAllAt(fd, {lost}, 0) == 0 &&
                        ftruncate(fd, static_cast<off_t>(original.size())) == 0 && fsync(fd) == 0;
  *error = SystemError(what, saved_errno) +
           (put_back ? "; the file was put back as it was"
                     : "; the file could not be put back and may be damaged");
  return CommitOutcome::kFailed;
}

}  // namespace toolsini
