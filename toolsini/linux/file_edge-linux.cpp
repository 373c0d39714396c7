// The platform operations on one profile file, on Linux.
//
//   Finding        find, lock, what a killed run left, the file's other names, the read
//   The new file   made, given what the file is to its users, written and flushed
//   The checks     still the file as read, bytes included; the name still naming it
//   Replacing      the exchange (RENAME_EXCHANGE), or a move; the old file weighed, and what
//                  becomes of it (old_file-linux.h)
//   Creating       a rename that replaces nothing; other spellings
//   In place       the file open for a rewrite, once nobody writes it
//   Companions     the record of a rewrite in place
#include "toolsini/linux/file_edge-linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolsini/linux/companion_file-linux.h"
#include "toolsini/linux/file_attributes-linux.h"
#include "toolsini/linux/old_file-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

std::unique_ptr<FileEdge> MakeFileEdge(const EdgeLimits& limits) {
  return std::make_unique<LinuxFileEdge>(limits);
}

LinuxFileEdge::~LinuxFileEdge() { LetGoOfMovedFile(); }

// ---- Finding

bool LinuxFileEdge::Open(const Text& windows_path, std::string* error) {
  struct stat st;
  bool present = false;
  if (!file_.Find(windows_path, &st, &present, error)) return false;
  other_names_ = present && st.st_nlink > 1;
  // Nothing to lock for what is no file to change: Load says why, and no lock file is made
  // beside whatever a link points at.
  if (present ? !S_ISREG(st.st_mode) : file_.through_link()) return true;
  return lock_.Take(file_, limits_.lock_wait, error);
}

bool LinuxFileEdge::LockHeld(std::string* why) const {
  if (lock_.held()) return true;
  *why = lock_.why_not_held();
  return false;
}

// What another user may have put under such a name in a folder others may write stays, and is no
// failure here: Linux cannot tell it from a killed run's, and this run's own files are made
// exclusively, so that a commit that needs the name fails naming it.
bool LinuxFileEdge::ClearLeftovers(std::string* /*error*/) {
  lock_.ClearLeftovers();
  return true;
}

// Other names are weighed once what a killed run left is cleared, the Windows build's second name
// of the file among it. A file gone meanwhile is Load's to tell; a name given to it since is the
// in-place commit's to weigh.
bool LinuxFileEdge::ExamineName(std::string* error) {
  struct stat st;
  if (!other_names_ ||
      fstatat(file_.folder(), file_.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  return file_.MayUse(st, error);
}

void LinuxFileEdge::ReleaseLock() { lock_.Release(); }

LoadState LinuxFileEdge::Load(std::string* bytes, std::string* error) {
  return read_.Load(file_, limits_, bytes, error);
}

// A file that may not be written is not replaced, whatever the folder allows (mode bits, an
// immutable flag, a read-only mount).
Step LinuxFileEdge::MayChange(std::string* error) {
  if (read_.writer_busy()) {
    *error = Say<Id::kHeldOpenForWriting>(file_.QuotedForMessages());
    return Step::kFailed;
  }
  if (faccessat(file_.folder(), file_.name().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
      0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT) return Step::kChanged;
    *error = SystemError(Say<Id::kMayNotBeWritten>(file_.QuotedForMessages()), saved_errno);
    return Step::kFailed;
  }
  return Step::kDone;
}

// ---- The new file

Step LinuxFileEdge::MakeNewFile(std::string* error) {
  LetGoOfMovedFile();
  exchanged_ = false;
  moved_ = false;
  written_.clear();
  can_stand_in_ = false;
  if (!new_.Prepare(file_, error)) return Step::kFailed;
  if (read_.exists()) {
    can_stand_in_ = GiveIdentity(read_, &new_);
    return Step::kDone;
  }
  if (fchmod(new_.fd(), ModeOfNewFiles()) != 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotSetPermissions>(new_.QuotedForMessages()), saved_errno);
    return Step::kFailed;
  }
  can_stand_in_ = true;
  return Step::kDone;
}

// In a folder that others may write, either name could have been given to another file: a lock
// file not the run's own lets another run in, and a new file not its own is not the content to
// put in place.
Step LinuxFileEdge::WriteNewFile(const Pieces& bytes, std::string* error) {
  if (!new_.Write(bytes, error)) return Step::kFailed;
  written_ = bytes;
  const std::string not_ours = !lock_.StillNamed()          ? lock_.QuotedForMessages()
                               : !new_.IsNamed(new_.name()) ? new_.QuotedForMessages()
                                                            : std::string();
  if (not_ours.empty()) return Step::kDone;
  *error = Say<Id::kReplacedMeanwhile>(not_ours);
  return Step::kFailed;
}

Text LinuxFileEdge::NewFileForThePlatform() const {
  return CompanionForThePlatform(Companion::kNew);
}

void LinuxFileEdge::DropNewFile() { new_.Discard(); }

// ---- The checks

// Whether anybody writes the file is asked after the exchange, once: each question holds a lease
// for a moment, in which the IDE under Wine could not open the file.
Step LinuxFileEdge::StillAsRead(const std::string& original, std::string* error) {
  struct stat now;
  if (fstatat(file_.folder(), file_.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    const int saved_errno = errno;
    if (saved_errno == ENOENT) return Step::kChanged;
    *error = SystemError(Say<Id::kCannotBeExamined>(file_.QuotedForMessages()), saved_errno);
    return Step::kFailed;
  }
  if (IdentityOf(now) != IdentityOf(read_.as_read()) || !read_.Holds({original})) {
    return Step::kChanged;
  }
  return Step::kDone;
}

bool LinuxFileEdge::NameStillAsRead() {
  return file_.Names(file_.name(), read_.as_read()) &&
         WaitForWriters(read_.fd(), std::chrono::milliseconds(0)) != Lease::kWriterBusy;
}

// ---- Replacing

// The descriptor the file was read through is the hold: a save into the old file after the checks
// is found through it once the file is replaced.
Step LinuxFileEdge::HoldOldFile(std::string* /*error*/) { return Step::kDone; }

Step LinuxFileEdge::Exchange(std::string* error) {
  const int folder = file_.folder();
  if (renameat2(folder, new_.name().c_str(), folder, file_.name().c_str(), RENAME_EXCHANGE) == 0) {
    exchanged_ = true;
    return Step::kDone;
  }
  const int saved_errno = errno;
  // File systems without it: NFS, FUSE, shared folders of virtual machines.
  if (saved_errno == EINVAL || saved_errno == ENOSYS) return Step::kUnsupported;
  *error = SystemError(Say<Id::kCannotReplace>(file_.QuotedForMessages()), saved_errno);
  return Step::kFailed;
}

Step LinuxFileEdge::MoveNewFileIn(bool replace, std::string* error) {
  const int folder = file_.folder();
  const char* new_name = new_.name().c_str();
  const char* name = file_.name().c_str();
  if (replace) {
    if (renameat(folder, new_name, folder, name) == 0) {
      moved_ = true;
      return Step::kDone;
    }
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotReplace>(file_.QuotedForMessages()), saved_errno);
    return Step::kFailed;
  }
  if (renameat2(folder, new_name, folder, name, RENAME_NOREPLACE) == 0) return Step::kDone;
  int saved_errno = errno;
  if (saved_errno == EINVAL || saved_errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: a link can still not replace a file that appeared
    // meanwhile.
    saved_errno = linkat(folder, new_name, folder, name, 0) == 0 ? 0 : errno;
    if (saved_errno == 0 && new_.IsNamed(new_.name())) unlinkat(folder, new_name, 0);
  }
  if (saved_errno == 0) return Step::kDone;
  if (saved_errno == EEXIST) return Step::kChanged;
  *error = SystemError(Say<Id::kCannotCreate>(file_.QuotedForMessages()), saved_errno);
  return Step::kFailed;
}

bool LinuxFileEdge::NameHoldsNewFile() { return new_.IsNamed(file_.name()); }

// After an exchange the old file must be under the new file's name, and nobody may have written
// it: a program that had it open for writing, or wrote it since the check, saved into it.
bool LinuxFileEdge::OldFileAsRead(const std::string& original,
                                  std::chrono::milliseconds writer_wait) {
  if (exchanged_ && !file_.Names(new_.name(), read_.as_read())) return false;
  return WaitForWriters(read_.fd(), writer_wait) != Lease::kWriterBusy && read_.Holds({original});
}

void LinuxFileEdge::UndoExchange() {
  ExchangeBack(file_, new_, written_, limits_.writer_wait);
  exchanged_ = false;
}

// A save since by another program, in place of this run's file, is newer than the one that went
// into the old file, and stays.
Step LinuxFileEdge::PutOldFileBack(bool ours_in_place, std::string* error) {
  const int ours = moved_fd_;
  moved_fd_ = -1;
  const Step step = ours_in_place ? PutSaveBack(file_, read_, ours, moved_stat_, written_,
                                                limits_.max_file_bytes, &new_, error)
                                  : Step::kChanged;
  if (ours >= 0) close(ours);
  return step;
}

void LinuxFileEdge::DropOldFile() {
  if (exchanged_) unlinkat(file_.folder(), new_.name().c_str(), 0);  // the old file
  exchanged_ = false;
  LetGoOfMovedFile();
}

// After a move over the file this run's file is kept open a while longer: a save into the old
// file that goes back in place must not replace a save made into this one since.
void LinuxFileEdge::NewFileLeft() {
  if (moved_ && moved_fd_ < 0 && new_.fd() >= 0) {
    moved_fd_ = dup(new_.fd());
    moved_stat_ = new_.created();
  }
  moved_ = false;
  new_.Left();
}

void LinuxFileEdge::LetGoOfMovedFile() {
  if (moved_fd_ < 0) return;
  close(moved_fd_);
  moved_fd_ = -1;
}

// ---- Creating

bool LinuxFileEdge::NewFileUntouchedInPlace(const Pieces& bytes) {
  return new_.IsNamed(file_.name()) && new_.Untouched(bytes, std::chrono::milliseconds(0));
}

void LinuxFileEdge::RemoveNewFileFromPlace() { unlinkat(file_.folder(), file_.name().c_str(), 0); }

// ---- In place

// No lease is held while it is written (one would refuse the IDE's save, or wait for readers): a
// save that lands during the write is seen in what the file holds after it.
Step LinuxFileEdge::OpenForRewrite(bool as_read, std::string* error) {
  rewrite_.Close();
  // A program that has the file open for writing (a save in progress) is waited for; a reader is
  // no writer. Asked before this run's own open for writing, which a lease would count.
  if (as_read && WaitForWriters(read_.fd(), limits_.writer_wait) == Lease::kWriterBusy) {
    *error = Say<Id::kHeldOpenForWriting>(file_.QuotedForMessages());
    return Step::kFailed;
  }
  const Step opened = rewrite_.Open(file_, error);
  if (opened != Step::kDone || !as_read) return opened;
  if (IdentityOf(rewrite_.opened()) != IdentityOf(read_.as_read())) {
    rewrite_.Close();
    return Step::kChanged;
  }
  // Other names may have been given to the file since it was found.
  if (!file_.MayUse(rewrite_.opened(), error)) {
    rewrite_.Close();
    return Step::kFailed;
  }
  return Step::kDone;
}

Step LinuxFileEdge::ReadRewritten(std::string* bytes, std::string* error) {
  return rewrite_.Read(limits_.max_file_bytes, bytes, error);
}

Step LinuxFileEdge::WriteAt(std::string_view bytes, uint64_t offset, std::string* error) {
  return rewrite_.WriteAt(bytes, offset, error);
}

Step LinuxFileEdge::SetLength(uint64_t size, std::string* error) {
  return rewrite_.SetLength(size, error);
}

Step LinuxFileEdge::Flush(std::string* error) { return rewrite_.Flush(error); }

Step LinuxFileEdge::MakeRoom(uint64_t size, uint64_t old_size, std::string* error) {
  return rewrite_.MakeRoom(size, old_size, error);
}

// ---- Companions

std::string LinuxFileEdge::CompanionPath(Companion which) const {
  return file_.PathInFolder(CompanionName(file_.name(), which));
}

Step LinuxFileEdge::WriteCompanion(Companion which, std::string_view bytes, std::string* error) {
  struct stat written;
  const Step step =
      WriteCompanionFile(file_, CompanionName(file_.name(), which), bytes, &written, error);
  if (step == Step::kDone) companions_[which] = written;
  return step;
}

bool LinuxFileEdge::ReadOwnCompanion(Companion which, uint64_t max_bytes, std::string* bytes) {
  return ReadOwnCompanionFile(file_, CompanionName(file_.name(), which), max_bytes, bytes);
}

// Only while it still has its name: in a folder others may write, another user's file could
// stand there now.
void LinuxFileEdge::RemoveCompanion(Companion which) {
  const auto written = companions_.find(which);
  if (written == companions_.end()) return;
  const std::string name = CompanionName(file_.name(), which);
  if (file_.Names(name, written->second)) unlinkat(file_.folder(), name.c_str(), 0);
  companions_.erase(written);
}

Text LinuxFileEdge::CompanionForThePlatform(Companion which) const {
  return FromUtf8(CompanionPath(which));
}

std::string LinuxFileEdge::QuotedCompanion(Companion which) const {
  return Quoted(CompanionPath(which));
}

// ---- For messages

Text LinuxFileEdge::PathForThePlatform() const { return FromUtf8(file_.path()); }

}  // namespace toolsini
