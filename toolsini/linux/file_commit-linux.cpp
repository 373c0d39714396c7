// One commit of new bytes in place of the file as read, on Linux.
//
//   Run            which way: refused, by rename, or in place
//   By rename      write and flush the new file; verify; exchange (or create, or rename over);
//                  verify or undo
//   One spelling   after a file is created, another spelling of its name made meanwhile wins
//   The check      whether the file is still the one that was read, bytes included, and whether
//                  anybody is writing it
//   In place       verify; make room; write and flush, or put back; look at what it holds after
#include "toolsini/linux/file_commit-linux.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/linux/file_attributes-linux.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// Exchanges back in a row, each after a save by rename took the place of the file just put there,
// before the newest save is taken to be in place.
constexpr int kExchangesBack = 5;

// The file open for writing; closed with it.
struct WriteHandle {
  ~WriteHandle() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
};

}  // namespace

// ---- Run

CommitOutcome FileCommit::Run(const Pieces& bytes, const std::string& original,
                              std::string* error) {
  if (!read_.exists()) {
    if (!new_.Prepare(file_, error)) return CommitOutcome::kFailed;
    return ByRename(bytes, original, error);
  }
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
    *error = SystemError(Say<Id::kMayNotBeWritten>(file_.QuotedForMessages()), saved_errno);
    return CommitOutcome::kFailed;
  }
  if (!new_.Prepare(file_, error)) return CommitOutcome::kFailed;
  return GiveIdentity(read_, &new_) ? ByRename(bytes, original, error)
                                    : InPlace(bytes, original, error);
}

// ---- By rename

CommitOutcome FileCommit::ByRename(const Pieces& bytes, const std::string& original,
                                   std::string* error) {
  // Write and flush.
  if (!read_.exists() && fchmod(new_.fd(), ModeOfNewFiles()) != 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotSetPermissions>(new_.QuotedForMessages()), saved_errno);
    return CommitOutcome::kFailed;
  }
  if (!new_.Write(bytes, error)) return CommitOutcome::kFailed;
  // In a directory that others may write, either name could have been given to another file: a
  // lock file not the run's own lets another run in, and a new file not its own is not the
  // content to put in place.
  if (!lock_.StillNamed()) return NotOurs(lock_.QuotedForMessages(), error);
  if (!new_.IsNamed(new_.name())) return NotOurs(new_.QuotedForMessages(), error);
  return read_.exists() ? Exchange(bytes, original, error) : Create(bytes, error);
}

// Where there was no file: a rename that replaces nothing, so that a file created meanwhile is
// kept.
CommitOutcome FileCommit::Create(const Pieces& bytes, std::string* error) {
  const int folder = file_.folder();
  const char* new_name = new_.name().c_str();
  if (renameat2(folder, new_name, folder, file_.name().c_str(), RENAME_NOREPLACE) != 0) {
    int saved_errno = errno;
    if (saved_errno == EEXIST) return CommitOutcome::kChangedMeanwhile;
    if (saved_errno == EINVAL || saved_errno == ENOSYS) {
      // File systems without RENAME_NOREPLACE (NFS, FUSE, shared folders of virtual machines):
      // a link can still not replace a file that appeared meanwhile.
      saved_errno = linkat(folder, new_name, folder, file_.name().c_str(), 0) == 0 ? 0 : errno;
      if (saved_errno == EEXIST) return CommitOutcome::kChangedMeanwhile;
      if (saved_errno == 0 && new_.IsNamed(new_.name())) unlinkat(folder, new_name, 0);
    }
    if (saved_errno != 0) {
      *error = SystemError(Say<Id::kCannotCreate>(file_.QuotedForMessages()), saved_errno);
      return CommitOutcome::kFailed;
    }
  }
  file_.FlushFolder();
  // A save by rename right after: that file is the one now.
  if (!new_.IsNamed(file_.name())) {
    new_.Left();
    return CommitOutcome::kChangedMeanwhile;
  }
  return OneSpelling(bytes, error);
}

// ---- One spelling

// The IDE finds the file in any letter case. One that another program (the IDE) created in its
// own spelling while this run created its own is the IDE's: this run's goes, and the pass runs
// on that one, so that the directory never holds two. Where a program saved under this run's
// spelling meanwhile (into this run's file, or by rename), both are saves: both stay, and the user
// chooses.
CommitOutcome FileCommit::OneSpelling(const Pieces& bytes, std::string* error) {
  std::vector<std::string> others = file_.OtherSpellings();
  if (others.empty()) return Replaced();
  const bool ours_untouched =
      new_.IsNamed(file_.name()) && new_.Untouched(bytes, std::chrono::milliseconds(0));
  if (ours_untouched) unlinkat(file_.folder(), file_.name().c_str(), 0);
  new_.Left();
  file_.FlushFolder();
  if (others.size() == 1 && ours_untouched) {
    file_.UseSpelling(others.front());
    return CommitOutcome::kChangedMeanwhile;
  }
  if (!ours_untouched) others.insert(others.begin(), file_.name());
  std::string names;
  for (const std::string& other : others) {
    names += (names.empty() ? "" : Say<Id::kListSeparator>()) + Quoted(other);
  }
  *error =
      Say<Id::kSpellingsMadeMeanwhile>(Quoted(file_.FolderPath()), Quoted(file_.name()), names);
  return CommitOutcome::kFailed;
}

// ---- Exchange

CommitOutcome FileCommit::Exchange(const Pieces& bytes, const std::string& original,
                                   std::string* error) {
  // Verify. Whether anybody writes the file is asked after the exchange, once: each question
  // holds a lease for a moment, in which the IDE under Wine could not open the file.
  const CommitOutcome unchanged = CheckUnchanged(original, error);
  if (unchanged != CommitOutcome::kCommitted) return unchanged;
  // Exchange.
  const int folder = file_.folder();
  if (renameat2(folder, new_.name().c_str(), folder, file_.name().c_str(), RENAME_EXCHANGE) == 0) {
    return VerifyOrUndo(bytes, original);
  }
  const int saved_errno = errno;
  if (saved_errno == EINVAL || saved_errno == ENOSYS) return RenameOver(bytes, original, error);
  *error = SystemError(Say<Id::kCannotReplace>(file_.QuotedForMessages()), saved_errno);
  return CommitOutcome::kFailed;
}

// After the exchange the new file should be in the file's place and the file as read, untouched,
// under the new file's name. Three things can have come between:
// - a save by rename after the exchange: its file is in the file's place. It is the file now, so
//   it is read and the pass runs on it; never exchanged back over. (A file another user put
//   under the new file's name in the moment between the last check and the exchange looks the
//   same, and is taken the same way: that user could have put it in the file's place
//   themselves.)
// - a save by rename just before the exchange: the exchange took it out instead of the file as
//   read. It goes back, and is read.
// - a program that had the old file open for writing, or wrote it since the check: its save is
//   in the old file, which goes back, and is read.
CommitOutcome FileCommit::VerifyOrUndo(const Pieces& bytes, const std::string& original) {
  if (!new_.IsNamed(file_.name()) || !file_.Names(new_.name(), read_.as_read())) {
    return Undo(bytes);
  }
  if (WaitForWriters(read_.fd(), std::chrono::milliseconds(0)) == Lease::kWriterBusy ||
      !read_.Holds({original})) {
    return Undo(bytes);
  }
  unlinkat(file_.folder(), new_.name().c_str(), 0);  // the old file
  return Replaced();
}

// The exchange back: what the exchange took out goes back in place of this run's file. A save by
// rename that takes the place of the file put there, before or after, is newer than what is under
// the new file's name, which is then no longer wanted: the newer save is the file, so one that the
// exchange back took out goes back in turn, and is read. This run's file stood in the file's place
// meanwhile, where any program could open it and save into it in place (the IDE under Wine
// does): such a save is newer than what went back, unless that was written later still, so this
// run's file goes back in place in turn, and is read. It is never written again: untouched, it
// goes, and the next commit makes a new one.
CommitOutcome FileCommit::Undo(const Pieces& bytes) {
  const int folder = file_.folder();
  const char* parked_name = new_.name().c_str();
  struct stat in_place = new_.created();  // what the file's place should no longer hold
  for (int exchange = 0; exchange < kExchangesBack; ++exchange) {
    struct stat parked;
    if (!file_.Names(file_.name(), in_place)) {
      unlinkat(folder, parked_name, 0);  // superseded by the save in the file's place
      break;
    }
    if (fstatat(folder, parked_name, &parked, AT_SYMLINK_NOFOLLOW) != 0 ||
        renameat2(folder, parked_name, folder, file_.name().c_str(), RENAME_EXCHANGE) != 0) {
      break;
    }
    if (!file_.Names(new_.name(), in_place)) {
      in_place = parked;  // a save by rename took the place meanwhile: it goes back in turn
      continue;
    }
    if (SameFile(in_place, new_.created()) && SavedInto(bytes, parked)) {
      in_place = parked;  // what went back is older than the save into this run's file
      continue;
    }
    unlinkat(folder, parked_name, 0);  // this run's file untouched, or an older save
    break;
  }
  new_.Left();
  file_.FlushFolder();
  return CommitOutcome::kChangedMeanwhile;
}

// Whether this run's file, out of the file's place again, holds a save that another program made
// into it while it stood there, newer than `other`, what went back: written later, or in the same
// tick of the file system's clock (it was opened once the exchange had taken `other` out). A
// program that has it open for writing is waited for, and its save weighed once it is done.
bool FileCommit::SavedInto(const Pieces& bytes, const struct stat& other) const {
  struct stat ours;
  if (new_.Untouched(bytes, limits_.writer_wait) || fstat(new_.fd(), &ours) != 0) return false;
  return IdentityOf(ours).mtime_ns >= IdentityOf(other).mtime_ns;
}

// A file system without exchange: a plain rename, which cannot be undone. A save by rename in the
// moment before is replaced with no way back, so the name and its writers are looked at once
// more right before. A save written into the old file meanwhile (the IDE saves in place) would go
// with it; its bytes are still there through the descriptor they were read through, and are put
// back.
CommitOutcome FileCommit::RenameOver(const Pieces& bytes, const std::string& original,
                                     std::string* error) {
  if (!file_.Names(file_.name(), read_.as_read()) ||
      WaitForWriters(read_.fd(), std::chrono::milliseconds(0)) == Lease::kWriterBusy) {
    return CommitOutcome::kChangedMeanwhile;
  }
  if (renameat(file_.folder(), new_.name().c_str(), file_.folder(), file_.name().c_str()) != 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotReplace>(file_.QuotedForMessages()), saved_errno);
    return CommitOutcome::kFailed;
  }
  if (!new_.IsNamed(file_.name())) {
    new_.Left();
    return CommitOutcome::kChangedMeanwhile;
  }
  if (WaitForWriters(read_.fd(), limits_.writer_wait) != Lease::kWriterBusy &&
      read_.Holds({original})) {
    return Replaced();
  }
  return PutBackWritten(bytes, error);
}

// The old file, written by another program after the check, was replaced all the same: its bytes
// go into a new file of their own that takes the place of this run's, and the pass runs on them.
// A save since, by rename or into this run's file, is newer, and stays.
CommitOutcome FileCommit::PutBackWritten(const Pieces& bytes, std::string* error) {
  const struct stat ours = new_.created();
  WriteHandle ours_open;  // this run's file, now in the file's place
  ours_open.fd = dup(new_.fd());
  new_.Left();
  const auto newer_save_in_place = [&] {
    return ours_open.fd < 0 || !file_.Names(file_.name(), ours) ||
           !HoldsExactly(ours_open.fd, bytes);
  };
  const auto lost = [&](const std::string& why) {
    *error = Say<Id::kSaveNotPutBack>(file_.QuotedForMessages(), why);
    return CommitOutcome::kFailed;
  };
  std::string saved;
  int saved_errno = lseek(read_.fd(), 0, SEEK_SET) < 0 ? errno : 0;
  if (saved_errno == 0) {
    saved_errno = ReadAll(read_.fd(), static_cast<uint64_t>(read_.as_read().st_size),
                          limits_.max_file_bytes, &saved);
  }
  if (saved_errno != 0) return lost(SystemError(Say<Id::kCannotReadIt>(), saved_errno));
  std::string why;
  if (!new_.Prepare(file_, &why)) return lost(why);
  if (!GiveIdentity(read_, &new_)) return lost(Say<Id::kCannotGiveCopyIdentity>());
  if (!new_.Write({saved}, &why)) return lost(why);
  if (newer_save_in_place()) {
    new_.Discard();
    return CommitOutcome::kChangedMeanwhile;
  }
  if (renameat(file_.folder(), new_.name().c_str(), file_.folder(), file_.name().c_str()) != 0) {
    const int rename_errno = errno;
    return lost(SystemError(Say<Id::kCannotReplace>(file_.QuotedForMessages()), rename_errno));
  }
  new_.Left();
  file_.FlushFolder();
  return CommitOutcome::kChangedMeanwhile;
}

// The new content is flushed and in place; the directory's flush makes the rename last.
CommitOutcome FileCommit::Replaced() {
  new_.Left();
  file_.FlushFolder();
  return CommitOutcome::kCommitted;
}

CommitOutcome FileCommit::NotOurs(const std::string& what, std::string* error) const {
  *error = Say<Id::kReplacedMeanwhile>(what);
  return CommitOutcome::kFailed;
}

std::string FileCommit::WriterBusyMessage() const {
  return Say<Id::kHeldOpenForWriting>(file_.QuotedForMessages());
}

// ---- The check

// kCommitted: the file is still the one that was read, byte for byte.
CommitOutcome FileCommit::CheckUnchanged(const std::string& original, std::string* error) const {
  struct stat now;
  if (fstatat(file_.folder(), file_.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT) return CommitOutcome::kChangedMeanwhile;
    *error = SystemError(Say<Id::kCannotBeExamined>(file_.QuotedForMessages()), saved_errno);
    return CommitOutcome::kFailed;
  }
  if (IdentityOf(now) != IdentityOf(read_.as_read()) || !read_.Holds({original})) {
    return CommitOutcome::kChangedMeanwhile;
  }
  return CommitOutcome::kCommitted;
}

// Waits for a program that has the file open for writing (a save in progress) to close it; a
// reader is no writer. False with the reason where one still has it after the wait.
bool FileCommit::NoWriterAt(std::string* error) const {
  if (WaitForWriters(read_.fd(), limits_.writer_wait) != Lease::kWriterBusy) return true;
  *error = WriterBusyMessage();
  return false;
}

// ---- In place

// As the platform's own writer does: only as safe against a crash as that writer is. No lease is
// held while it writes (one would refuse the IDE's save, or wait for readers); a save that lands
// during the write is seen in what the file holds after it.
CommitOutcome FileCommit::InPlace(const Pieces& bytes, const std::string& original,
                                  std::string* error) {
  new_.Discard();
  if (!NoWriterAt(error)) return CommitOutcome::kFailed;
  WriteHandle handle;
  const CommitOutcome opened = OpenForWriting(&handle.fd, error);
  if (opened != CommitOutcome::kCommitted) return opened;
  // Verify.
  struct stat st;
  if (fstat(handle.fd, &st) != 0 || IdentityOf(st) != IdentityOf(read_.as_read()) ||
      !read_.Holds({original})) {
    return CommitOutcome::kChangedMeanwhile;
  }
  // Other names may have been given to the file since it was found.
  if (!file_.MayUse(st, error)) return CommitOutcome::kFailed;
  if (!MayGrowTo(handle.fd, SizeOf(bytes), original.size(), error)) return CommitOutcome::kFailed;
  const CommitOutcome written = WriteOrPutBack(handle.fd, bytes, original, error);
  if (written != CommitOutcome::kCommitted) return written;
  // Another program's save during the write: the file is now that save (or a mix of the two,
  // where both wrote at once), which is read and the pass runs on it.
  return read_.Holds(bytes) ? CommitOutcome::kCommitted : CommitOutcome::kChangedMeanwhile;
}

// kCommitted: `fd` is the file open for writing.
CommitOutcome FileCommit::OpenForWriting(int* fd, std::string* error) const {
  Backoff lease_holder(limits_.writer_wait, std::chrono::milliseconds(20),
                       std::chrono::milliseconds(20));
  int saved_errno = 0;
  for (;;) {
    *fd = openat(file_.folder(), file_.name().c_str(),
                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd >= 0) return CommitOutcome::kCommitted;
    saved_errno = errno;
    // EWOULDBLOCK: another program holds a lease on it and is asked to let go.
    if (saved_errno != EWOULDBLOCK || !lease_holder.Wait()) break;
  }
  if (saved_errno == ENOENT || saved_errno == ELOOP) return CommitOutcome::kChangedMeanwhile;
  *error = SystemError(Say<Id::kMayNotBeWritten>(file_.QuotedForMessages()), saved_errno);
  return CommitOutcome::kFailed;
}

// Whatever can be known to fail is found out before the first byte changes.
bool FileCommit::MayGrowTo(int fd, size_t size, size_t old_size, std::string* error) const {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    *error = SystemError(Say<Id::kCannotWrite>(file_.QuotedForMessages()), EFBIG);
    return false;
  }
  if (size > old_size && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    const int saved_errno = errno;
    if (saved_errno != EOPNOTSUPP && saved_errno != ENOSYS) {
      *error = SystemError(Say<Id::kCannotMakeRoom>(file_.QuotedForMessages()), saved_errno);
      return false;
    }
  }
  return true;
}

// Write and flush; where that fails, put back: half a change is worse than none, so the old
// content goes back as far as it was overwritten (so that a size limit the old file is over
// cannot stop that). The length is set only where the file shrinks: on a file that grows, it
// would cut or pad a save that landed during the write.
CommitOutcome FileCommit::WriteOrPutBack(int fd, const Pieces& bytes, const std::string& original,
                                         std::string* error) const {
  const size_t size = SizeOf(bytes);
  std::string what;
  size_t touched = 0;  // how many leading bytes may no longer be the old ones
  int saved_errno = WriteAllAt(fd, bytes, 0, &touched);
  if (saved_errno != 0) {
    what = Say<Id::kCannotWrite>(file_.QuotedForMessages());
  } else if (size < original.size() && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    saved_errno = errno;
    what = Say<Id::kCannotSetLength>(file_.QuotedForMessages());
  } else {
    touched = std::max(size, original.size());  // a shorter file has lost its old end too
    if (fsync(fd) == 0) return CommitOutcome::kCommitted;
    saved_errno = errno;
    what = Say<Id::kCannotFlush>(file_.QuotedForMessages());
  }
  const std::string_view lost(original.data(), std::min(touched, original.size()));
  const bool put_back = WriteAllAt(fd, {lost}, 0) == 0 &&
                        ftruncate(fd, static_cast<off_t>(original.size())) == 0 && fsync(fd) == 0;
  *error = put_back ? Say<Id::kPutBack>(SystemError(what, saved_errno))
                    : Say<Id::kNotPutBack>(SystemError(what, saved_errno));
  return CommitOutcome::kFailed;
}

}  // namespace toolsini
