// The Windows file edge's operations. The map of this room:
//   - finding and locking: Locate, then the lock file; the leftovers; a link to nothing;
//   - the new file (new_file-win32.h), given what it must carry to stand in for the old one;
//   - the old file: still as read, its bytes read anew, then its name looked at without an open
//     (so that another program's rename is not refused and retried into the moment after);
//     the witness, its second name, made only once nothing holds it without sharing removal
//     (its removal would then fail), removed while such a holder is waited out, and only where
//     its name still holds it;
//   - the rename: one request on the handle opened in advance (errors 5 and 32 mean a program
//     holds the file: a virus scanner, an indexer, under Wine any process that has it open);
//   - in place (in_place_file-win32.h), and the run's companions (companion_file-win32.h).
#include "toolsini/win32/file_edge-win32.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/win32/companion_file-win32.h"
#include "toolsini/win32/file_attributes-win32.h"
#include "toolsini/win32/file_bytes-win32.h"
#include "toolsini/win32/file_holders-win32.h"

namespace toolsini {

std::unique_ptr<FileEdge> MakeFileEdge(const EdgeLimits& limits) {
  return std::make_unique<win32::Win32FileEdge>(limits);
}

namespace win32 {

using messages::Id;
using messages::Say;

namespace {

bool Busy(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

// A file that may not be written is not replaced, whatever the folder allows, as on Linux: an
// immutable file under Wine, a DACL that denies writing on Windows. Asked of the system by an
// open for writing that stands in nobody's way and is closed at once; one that another program's
// share mode refuses says nothing here.
bool MayBeWritten(const Location& location, std::string* error) {
  const Handle file(CreateFileW(location.path().c_str(), FILE_WRITE_DATA, kShareAll, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  const DWORD code = file.valid() ? ERROR_SUCCESS : GetLastError();
  if (code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT) return true;
  *error = Failure(Say<Id::kMayNotBeWritten>(location.QuotedForMessages()), code);
  return false;
}

}  // namespace

Win32FileEdge::~Win32FileEdge() { ReleaseLock(); }

// ---- Finding, locking, reading

bool Win32FileEdge::Open(const Text& windows_path, std::string* error) {
  if (!Locate(windows_path, &location_, error)) return false;
  std::string why;
  switch (lock_.Take(location_, limits_.lock_wait, &why)) {
    case LockFile::Outcome::kHeld:
      locked_ = true;
      return true;
    case LockFile::Outcome::kNotPossible:
      lock_error_ = why;
      return true;
    case LockFile::Outcome::kFailed:
      *error = why;
      return false;
  }
  return false;
}

bool Win32FileEdge::LockHeld(std::string* why) const {
  if (!locked_) *why = lock_error_;
  return locked_;
}

bool Win32FileEdge::ClearLeftovers(std::string* error) {
  cleared_ = ClearLeftCompanions(location_, error);
  return cleared_;
}

bool Win32FileEdge::ExamineName(std::string* /*error*/) {
  MarkLinkToNothing(&location_);
  return true;
}

void Win32FileEdge::ReleaseLock() {
  DropNewFile();
  CloseRewrite();
  if (!locked_) return;
  // A witness an attempt kept goes with the run, where its name still holds it: one left behind
  // gives the file a second name, which makes the next run of either build write it in place. A
  // program that holds the old file open without sharing its removal makes every removal of any of
  // its names fail: the run waits for it as another run would.
  if (cleared_ && !keep_witness_) RemoveWitness(limits_.lock_wait);
  lock_.Release(cleared_ ? LockFile::Leaving::kRenamed : LockFile::Leaving::kUnderItsName);
  locked_ = false;
}

bool Win32FileEdge::RemoveWitness(std::chrono::milliseconds wait) {
  if (witness_inode_ == 0) return true;
  // Read through a handle checked to be the witness, and open to remove it: no second open.
  if (witness_read_.valid()) {
    const bool removed = RemoveOpened(witness_read_.get());
    witness_read_.Close();
    if (removed) {
      witness_inode_ = 0;
      return true;
    }
  }
  Backoff holder(wait, std::chrono::milliseconds(10), std::chrono::milliseconds(200));
  for (;;) {
    Handle witness;
    std::string ignored;
    FileState state;
    switch (OpenCompanion(location_, Companion::kWitness, kRemoveAccess, &witness, &ignored)) {
      case Standing::kOpened:
        // Another's file under its name: the witness itself can no longer be found.
        if (!StateOf(witness.get(), &state) || state.identity.inode != witness_inode_) {
          witness_inode_ = 0;
          return true;
        }
        if (RemoveOpened(witness.get())) {
          witness_inode_ = 0;
          return true;
        }
        break;
      case Standing::kFailed:
        if (GetLastError() == ERROR_SHARING_VIOLATION) break;
        return false;
      case Standing::kNothing:
        witness_inode_ = 0;
        return true;
      case Standing::kInTheWay:
        return false;
    }
    if (!holder.Wait()) return false;
  }
}

LoadState Win32FileEdge::Load(std::string* bytes, std::string* error) {
  return LoadFile(location_, limits_, bytes, &snapshot_, error);
}

Step Win32FileEdge::MayChange(std::string* error) {
  if ((snapshot_.state.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = Say<Id::kWinReadOnly>(location_.QuotedForMessages());
    return Step::kFailed;
  }
  return MayBeWritten(location_, error) ? Step::kDone : Step::kFailed;
}

// ---- The new file

Step Win32FileEdge::MakeNewFile(std::string* error) {
  can_stand_in_ = true;
  witness_read_.Close();  // an earlier attempt's: the witness is looked at anew below
  const Step made = fresh_.Make(location_.Companion(Companion::kNew), error);
  if (made != Step::kDone) return made;
  // A witness an earlier attempt left (or one the clearing could not remove while a program held
  // the file) still names the file as read, and is taken over; or it names a file nobody saves
  // into any more, and goes where it is this run's.
  witnessed_ = false;
  {
    Handle witness;
    FileState state;
    switch (OpenCompanion(location_, Companion::kWitness, FILE_READ_ATTRIBUTES, &witness, error)) {
      case Standing::kOpened:
        witnessed_ =
            snapshot_.exists && StateOf(witness.get(), &state) && SameFile(state, snapshot_.state);
        witness.Close();
        if (witnessed_) {
          witness_inode_ = state.identity.inode;
        } else {
          RemoveWitness(std::chrono::milliseconds(0));  // where it is this run's
        }
        break;
      case Standing::kInTheWay:
        return Step::kFailed;
      case Standing::kNothing:
      case Standing::kFailed:
        break;
    }
    error->clear();
  }
  if (!snapshot_.exists) return Step::kDone;
  const Handle old(CreateFileW(location_.path().c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                               kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  FileState old_state;
  if (!old.valid() || !StateOf(old.get(), &old_state) || !SameFile(old_state, snapshot_.state)) {
    return Step::kChanged;
  }
  FileState links_but_the_witness = snapshot_.state;
  if (witnessed_) --links_but_the_witness.links;
  can_stand_in_ = CanStandIn(old.get(), links_but_the_witness, fresh_.handle());
  return Step::kDone;
}

Step Win32FileEdge::WriteNewFile(const Pieces& bytes, std::string* error) {
  return fresh_.Write(bytes, error);
}

Text Win32FileEdge::NewFileForThePlatform() const {
  return Narrow16(ForThePlatform(location_.Companion(Companion::kNew)));
}

void Win32FileEdge::DropNewFile() { fresh_.Drop(); }

// ---- The checks before the file is replaced

Step Win32FileEdge::StillAsRead(const std::string& original, std::string* error) {
  switch (win32::StillAsRead(location_, snapshot_, original, &looked_, error)) {
    case Sameness::kSame:
      return Step::kDone;
    case Sameness::kChanged:
      return Step::kChanged;
    case Sameness::kFailed:
      break;
  }
  return Step::kFailed;
}

// A Win32 program's rename, refused while the look at the bytes held the file open, is tried
// again the moment it is closed: it is found here.
bool Win32FileEdge::NameStillAsRead() {
  return !snapshot_.exists || NamesStill(location_.path(), looked_);
}

// ---- Replacing

Step Win32FileEdge::HoldOldFile(std::string* error) {
  if (!snapshot_.exists || witnessed_) return Step::kDone;
  // A program that holds the file without sharing deletion keeps it from being replaced, and its
  // second name, once made, from being removed: it is waited out first.
  Handle probe(CreateFileW(location_.path().c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                           nullptr, OPEN_EXISTING, 0, nullptr));
  if (!probe.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return Step::kChanged;
    *error = Failure(Say<Id::kWinCannotBeReplaced>(location_.QuotedForMessages()), code);
    return Busy(code) ? Step::kBusy : Step::kFailed;
  }
  // Where the file system has no second names, there is no witness: the commit goes on without.
  // Made through the probe, the second name holds the file the probe does, so that the probe
  // tells what it names: no open of it by a name that another program could take meanwhile, and
  // four round trips fewer. The probe is closed at once: open with delete access, it refuses
  // every program that opens the file without sharing deletion.
  FileState named;
  witnessed_ =
      LinkOpenFile(probe.get(), location_.Companion(Companion::kWitness)) == ERROR_SUCCESS &&
      StateOf(probe.get(), &named);
  probe.Close();
  if (witnessed_) witness_inode_ = named.identity.inode;
  if (witnessed_ && !SameFile(named, snapshot_.state)) return Step::kChanged;
  return Step::kDone;
}

// The second name goes while the holder is waited out, where it shares deletion: a run that
// ends here must not leave the file with two names.
void Win32FileEdge::LetGoOfOldFile() {
  if (witnessed_ && RemoveWitness(std::chrono::milliseconds(0))) witnessed_ = false;
}

// Neither Windows nor Wine exchanges two files.
Step Win32FileEdge::Exchange(std::string* /*error*/) { return Step::kUnsupported; }

Step Win32FileEdge::MoveNewFileIn(bool replace, std::string* error) {
  const DWORD code = fresh_.MoveTo(location_.path(), replace);
  if (code == ERROR_SUCCESS) return Step::kDone;
  if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
    return Step::kChanged;
  }
  *error = Failure(Say<Id::kWinCannotBeReplaced>(location_.QuotedForMessages()), code);
  return Busy(code) ? Step::kBusy : Step::kFailed;
}

void Win32FileEdge::FlushFolder() { win32::FlushFolder(location_.folder); }

bool Win32FileEdge::NameHoldsNewFile() {
  FileState placed;
  return StateAt(location_.path(), &placed) && SameFile(placed, fresh_.written());
}

// The witness is read with everything shared: a program that has the old file open for writing
// goes on; what it wrote by now is what is compared. Where there is no witness, nothing of the
// old file can be looked at any more.
bool Win32FileEdge::OldFileAsRead(const std::string& original,
                                  std::chrono::milliseconds /*writer_wait*/) {
  if (!witnessed_) return true;
  std::string kept;
  // Opened to be removed too, where nothing holds it without sharing removal, and checked to be
  // the witness: the removal that follows a match is then through this handle, without another
  // open (two round trips fewer). Named by nothing but the witness now, the old file is kept open
  // in nobody's way; the removal, the putting back or the next attempt closes it.
  std::string ignored;
  FileState state;
  if (OpenCompanion(location_, Companion::kWitness, GENERIC_READ | kRemoveAccess, &witness_read_,
                    &ignored) == Standing::kOpened &&
      StateOf(witness_read_.get(), &state) && state.identity.inode == witness_inode_) {
    if (ReadWhole(witness_read_.get(), &kept, limits_.max_file_bytes) && kept == original) {
      return true;
    }
    witness_read_.Close();
    return false;
  }
  witness_read_.Close();
  // Closed before anything follows: a file open anywhere under Wine cannot be moved over.
  const Handle old(CreateFileW(location_.Companion(Companion::kWitness).c_str(), GENERIC_READ,
                               kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return old.valid() && ReadWhole(old.get(), &kept, limits_.max_file_bytes) && kept == original;
}

// Through the witness's own handle, checked to be the old file: never a name that something
// planted meanwhile could stand under.
Step Win32FileEdge::PutOldFileBack(bool ours_in_place, std::string* error) {
  witness_read_.Close();
  if (ours_in_place) {
    Handle old;
    std::string why;
    FileState state;
    if (OpenCompanion(location_, Companion::kWitness, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                      &old, &why) == Standing::kOpened &&
        StateOf(old.get(), &state) && SameFile(state, snapshot_.state) &&
        RenameOpenFile(old.get(), location_.path(), true) == ERROR_SUCCESS) {
      old.Close();
      witnessed_ = false;
      witness_inode_ = 0;
      FlushFolder();
      return Step::kChanged;
    }
  }
  // The save stays where it is, for the user: the run's end does not remove it.
  keep_witness_ = true;
  *error = Say<Id::kWinSaveKeptIn>(location_.QuotedForMessages(),
                                   Quoted(location_.Companion(Companion::kWitness)));
  return Step::kFailed;
}

// Where a holder keeps it from going now, the run's end waits for it (ReleaseLock).
void Win32FileEdge::DropOldFile() {
  if (witnessed_ && RemoveWitness(std::chrono::milliseconds(0))) witnessed_ = false;
}

void Win32FileEdge::NewFileLeft() { fresh_.Left(); }

// ---- A file created where there was none: the platform finds a name in any letter case
// itself (Locate), so there are no other spellings, and the commit asks none of these.

bool Win32FileEdge::NewFileUntouchedInPlace(const Pieces& /*bytes*/) { return false; }

void Win32FileEdge::UseSpelling(const std::string& spelling) {
  location_.name = Wide(FromUtf8(spelling));
}

std::string Win32FileEdge::FileName() const { return Utf8(location_.name); }

std::string Win32FileEdge::QuotedFolder() const { return Quoted(location_.folder); }

std::string Win32FileEdge::QuotedName(const std::string& name) const {
  return Quoted(Wide(FromUtf8(name)));
}

// ---- Rewriting in place

// A second name given to the file since it was read needs no look here: on Windows it is the
// same file under each, and the rewrite changes it under all of them.
Step Win32FileEdge::OpenForRewrite(bool as_read, std::string* error) {
  const Step opened = rewritten_.Open(location_, error);
  if (opened != Step::kDone) return opened;
  FileState now;
  if (as_read && (!rewritten_.StateNow(&now) || now.identity != snapshot_.state.identity)) {
    rewritten_.Close();
    return Step::kChanged;
  }
  return Step::kDone;
}

Step Win32FileEdge::ReadRewritten(std::string* bytes, std::string* error) {
  return rewritten_.Read(limits_.max_file_bytes, bytes, error);
}

Step Win32FileEdge::WriteAt(std::string_view bytes, uint64_t offset, std::string* error) {
  return rewritten_.WriteAt(bytes, offset, error);
}

Step Win32FileEdge::SetLength(uint64_t size, std::string* error) {
  return rewritten_.SetLength(size, error);
}

Step Win32FileEdge::Flush(std::string* error) { return rewritten_.Flush(error); }

// Nothing can be reserved ahead on Windows that the write past the old end, which comes first,
// does not find out.
Step Win32FileEdge::MakeRoom(uint64_t /*size*/, uint64_t /*old_size*/, std::string* /*error*/) {
  return Step::kDone;
}

// ---- Companions of the run's own

Step Win32FileEdge::WriteCompanion(Companion which, std::string_view bytes, std::string* error) {
  return win32::WriteCompanion(location_, which, bytes, error);
}

bool Win32FileEdge::ReadOwnCompanion(Companion which, uint64_t max_bytes, std::string* bytes) {
  return win32::ReadOwnCompanion(location_, which, max_bytes, bytes);
}

void Win32FileEdge::RemoveCompanion(Companion which) { win32::RemoveCompanion(location_, which); }

Text Win32FileEdge::CompanionForThePlatform(Companion which) const {
  return Narrow16(win32::CompanionForThePlatform(location_, which));
}

// ---- For messages

Text Win32FileEdge::PathForThePlatform() const {
  return Narrow16(win32::PathForThePlatform(location_));
}

std::string Win32FileEdge::QuotedCompanion(Companion which) const {
  return Quoted(location_.Companion(which));
}

std::string Win32FileEdge::HoldersOfTheFile() const { return HoldersOf(location_.path()); }

}  // namespace win32
}  // namespace toolsini
