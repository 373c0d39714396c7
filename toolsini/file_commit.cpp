// The commit, decided once for both platforms. The map of this room:
//   Stage        refusals; the new file made, weighed, written and flushed
//   Finish       which way: create, by rename, or in place
//   By rename    still as read; exchange, or hold, last look and move; while busy, again
//   After        the name holds the new file and the old one is as read, or undo / put back
//   Create       a move that replaces nothing; one spelling of the name
//   In place     open; still as read; room; the record; write, set length, flush, or put back
//   Repair       a rewrite a kill cut short, put back from its record
#include "toolsini/file_commit.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/in_place_journal.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

CommitOutcome OutcomeOf(Step step) {
  switch (step) {
    case Step::kDone:
      return CommitOutcome::kCommitted;
    case Step::kChanged:
      return CommitOutcome::kChangedMeanwhile;
    case Step::kBusy:
    case Step::kUnsupported:
    case Step::kFailed:
      break;
  }
  return CommitOutcome::kFailed;
}

// "10 s", or "300 ms" for a bound below a second.
std::string Seconds(std::chrono::milliseconds bound) {
  return bound.count() % 1000 == 0 ? Say<Id::kSeconds>(std::to_string(bound.count() / 1000))
                                   : Say<Id::kMilliseconds>(std::to_string(bound.count()));
}

// The error of an operation a holder of the file kept from being done for the whole wait, with
// who held it where the platform tells.
std::string HeldFor(const FileEdge& edge, const std::string& failure,
                    std::chrono::milliseconds bound) {
  const std::string holders = edge.HoldersOfTheFile();
  return holders.empty() ? failure : Say<Id::kHeldOpenFor>(failure, holders, Seconds(bound));
}

// Opens the file for a rewrite in place, waiting for a program that holds it so that it cannot.
Step OpenForRewrite(FileEdge& edge, const EdgeLimits& limits, bool as_read, std::string* error) {
  Backoff holder(limits.busy_wait, std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  for (;;) {
    const Step step = edge.OpenForRewrite(as_read, error);
    if (step != Step::kBusy) return step;
    if (!holder.Wait()) {
      *error = HeldFor(edge, *error, holder.bound());
      return Step::kFailed;
    }
  }
}

}  // namespace

// ---- Stage

Step FileCommit::Stage(const Pieces& bytes, bool for_the_platform, std::string* error) {
  std::string why;
  if (!edge_.LockHeld(&why)) {
    *error = why;
    return Step::kFailed;
  }
  // A larger file is no configuration file; refusing it keeps memory bounded on the next read.
  if (SizeOf(bytes) > limits_.max_file_bytes) {
    *error = Say<Id::kWouldGrowTooLarge>(edge_.QuotedForMessages(),
                                         std::to_string(limits_.max_file_bytes >> 20));
    return Step::kFailed;
  }
  // A file that may not be written is not replaced, whatever the folder allows, and only now
  // that there is something to write.
  if (was_read_) {
    const Step may = edge_.MayChange(error);
    if (may != Step::kDone) return may;
  }
  if (limits_.before_commit) limits_.before_commit();
  Step step = edge_.MakeNewFile(error);
  if (step == Step::kDone) {
    in_place_ = was_read_ && !edge_.NewFileCanStandIn();
    // A rewrite in place needs no new file, but for the platform's reader to hold the new
    // content against.
    if (!in_place_ || for_the_platform) step = edge_.WriteNewFile(bytes, error);
  }
  if (step != Step::kDone) {
    edge_.DropNewFile();
    return step;
  }
  staged_ = true;
  return Step::kDone;
}

// ---- Finish

CommitOutcome FileCommit::Finish(const Pieces& bytes, const std::string& original,
                                 std::string* error) {
  if (!staged_) {
    const Step staged = Stage(bytes, false, error);
    if (staged != Step::kDone) return OutcomeOf(staged);
  }
  staged_ = false;
  if (!was_read_) return Create(bytes, error);
  if (!in_place_) return ByRename(original, error);
  edge_.DropNewFile();
  return InPlace(bytes, original, error);
}

// ---- By rename

CommitOutcome FileCommit::ByRename(const std::string& original, std::string* error) {
  Backoff holder(limits_.busy_wait, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  bool may_exchange = true;
  bool exchanged = false;
  Step step = Step::kDone;
  for (;;) {
    step = edge_.HoldOldFile(error);
    if (step == Step::kDone) step = edge_.StillAsRead(original, error);
    if (step == Step::kDone && may_exchange) {
      step = edge_.Exchange(error);
      exchanged = step == Step::kDone;
      may_exchange = step != Step::kUnsupported;
      if (step == Step::kUnsupported) step = Step::kDone;
    }
    if (step == Step::kDone && !exchanged) {
      // A move over the file cannot be undone: a save by rename in the moment before would be
      // replaced with no way back, so the name is looked at once more right before.
      if (!edge_.NameStillAsRead()) return CommitOutcome::kChangedMeanwhile;
      step = edge_.MoveNewFileIn(true, error);
    }
    if (step != Step::kBusy) break;
    // A run that ends in the wait must not leave a hold behind it (a second name of the file).
    edge_.LetGoOfOldFile();
    if (holder.Over()) {
      *error = HeldFor(edge_, *error, holder.bound());
      return CommitOutcome::kFailed;
    }
    holder.Wait();
  }
  if (step != Step::kDone) return OutcomeOf(step);
  return exchanged ? AfterExchange(original) : AfterMove(original, error);
}

// After the exchange the new file should be in the file's place and the file as read, untouched,
// under the new file's name. Three things can have come between: a save by rename after the
// exchange (its file is in the file's place: it is the file now, and is read); a save by rename
// just before it (the exchange took that out instead of the file as read: it goes back); a
// program that had the old file open for writing, or wrote it since the check (its save is in
// the old file, which goes back). The exchange is undone for each, and the file read again.
CommitOutcome FileCommit::AfterExchange(const std::string& original) {
  if (!edge_.NameHoldsNewFile() || !edge_.OldFileAsRead(original, std::chrono::milliseconds(0))) {
    edge_.UndoExchange();
    edge_.NewFileLeft();
    return CommitOutcome::kChangedMeanwhile;
  }
  edge_.DropOldFile();
  return Committed();
}

// After a move over the file, which cannot be undone: another program's file in the file's place
// is newer and is read; a save into the old file since the checks goes back in place, and is
// read.
CommitOutcome FileCommit::AfterMove(const std::string& original, std::string* error) {
  edge_.FlushFolder();
  const bool ours = edge_.NameHoldsNewFile();
  edge_.NewFileLeft();
  if (!edge_.OldFileAsRead(original, limits_.writer_wait)) {
    return OutcomeOf(edge_.PutOldFileBack(ours, error));
  }
  if (!ours) return CommitOutcome::kChangedMeanwhile;
  edge_.DropOldFile();
  return CommitOutcome::kCommitted;
}

// The new content is flushed and in place; the folder's flush makes the rename last.
CommitOutcome FileCommit::Committed() {
  edge_.NewFileLeft();
  edge_.FlushFolder();
  return CommitOutcome::kCommitted;
}

// ---- Create

// Where there was no file: a move that replaces nothing, so that a file created meanwhile is
// kept and read.
CommitOutcome FileCommit::Create(const Pieces& bytes, std::string* error) {
  Backoff holder(limits_.busy_wait, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  Step step = edge_.MoveNewFileIn(false, error);
  while (step == Step::kBusy) {
    if (holder.Over()) {
      *error = HeldFor(edge_, *error, holder.bound());
      return CommitOutcome::kFailed;
    }
    holder.Wait();
    step = edge_.MoveNewFileIn(false, error);
  }
  if (step != Step::kDone) return OutcomeOf(step);
  edge_.FlushFolder();
  // A save by rename right after: that file is the one now.
  if (!edge_.NameHoldsNewFile()) {
    edge_.NewFileLeft();
    return CommitOutcome::kChangedMeanwhile;
  }
  return OneSpelling(bytes, error);
}

// The IDE finds the file in any letter case. One that another program (the IDE) created in its
// own spelling while this run created its own is the IDE's: this run's goes, and the pass runs
// on that one, so that the folder never holds two. Where a program saved under this run's
// spelling meanwhile (into this run's file, or by rename), both are saves: both stay, and the
// user chooses.
CommitOutcome FileCommit::OneSpelling(const Pieces& bytes, std::string* error) {
  std::vector<std::string> others = edge_.OtherSpellings();
  if (others.empty()) return Committed();
  const bool ours_untouched = edge_.NewFileUntouchedInPlace(bytes);
  if (ours_untouched) edge_.RemoveNewFileFromPlace();
  edge_.NewFileLeft();
  edge_.FlushFolder();
  if (others.size() == 1 && ours_untouched) {
    edge_.UseSpelling(others.front());
    return CommitOutcome::kChangedMeanwhile;
  }
  if (!ours_untouched) others.insert(others.begin(), edge_.FileName());
  std::string names;
  for (const std::string& other : others) {
    names += (names.empty() ? "" : Say<Id::kListSeparator>()) + edge_.QuotedName(other);
  }
  *error = Say<Id::kSpellingsMadeMeanwhile>(edge_.QuotedFolder(),
                                            edge_.QuotedName(edge_.FileName()), names);
  return CommitOutcome::kFailed;
}

// ---- In place

// As the platform's own writer does, and a kill in the middle no worse: the record beside the
// file lets the next run put the old bytes back. Other programs may read meanwhile, not write.
CommitOutcome FileCommit::InPlace(const Pieces& bytes, const std::string& original,
                                  std::string* error) {
  const Step opened = OpenForRewrite(edge_, limits_, true, error);
  if (opened != Step::kDone) return OutcomeOf(opened);
  const CommitOutcome outcome = Rewrite(bytes, original, error);
  edge_.CloseRewrite();
  return outcome;
}

CommitOutcome FileCommit::Rewrite(const Pieces& bytes, const std::string& original,
                                  std::string* error) {
  std::string now;
  std::string ignored;
  if (edge_.ReadRewritten(&now, &ignored) != Step::kDone || now != original) {
    return CommitOutcome::kChangedMeanwhile;
  }
  const std::string whole = Joined(bytes);
  const uint64_t size = whole.size();
  // Whatever can be known to fail is found out before the first byte changes.
  if (edge_.MakeRoom(size, original.size(), error) != Step::kDone) return CommitOutcome::kFailed;
  // Where the platform cannot keep the record at all (a file size limit below the old and the new
  // bytes together), the file is rewritten without one, as the platform's own writer does: a kill
  // in the middle is then no better than with that writer, but a change that fits is not refused
  // for a record that cannot.
  const Step recorded =
      edge_.WriteCompanion(Companion::kUndo, InPlaceRecord(original, whole), error);
  if (recorded != Step::kDone && recorded != Step::kUnsupported) {
    *error = Say<Id::kFileIsAsItWas>(*error, edge_.QuotedForMessages());
    return CommitOutcome::kFailed;
  }
  const auto forget_the_record = [&] {
    if (recorded == Step::kDone) edge_.RemoveCompanion(Companion::kUndo);
  };
  // The part past the old end first, so that a full disk is found before an old byte changes;
  // the record's repair knows this order (CutShort).
  if (size > original.size() && edge_.WriteAt(std::string_view(whole).substr(original.size()),
                                              original.size(), error) != Step::kDone) {
    if (edge_.SetLength(original.size(), &ignored) == Step::kDone &&
        edge_.Flush(&ignored) == Step::kDone) {
      forget_the_record();
    }
    *error = Say<Id::kWinFileAsItWas>(*error);
    return CommitOutcome::kFailed;
  }
  // The length is set only where the file shrinks: on a file that grows it is right already,
  // and setting it would cut or pad a save that landed during the write.
  const size_t head = static_cast<size_t>(std::min<uint64_t>(size, original.size()));
  std::string failure;
  bool length_set = false;
  Step step = edge_.WriteAt(std::string_view(whole).substr(0, head), 0, &failure);
  if (step == Step::kDone && size < original.size()) {
    step = edge_.SetLength(size, &failure);
    length_set = step == Step::kDone;
  }
  if (step == Step::kDone) step = edge_.Flush(&failure);
  if (step == Step::kDone) {
    forget_the_record();
    // Another program's save during the write: the file is now that save (or a mix of the two),
    // which is read and the pass runs on it.
    std::string after;
    return edge_.ReadRewritten(&after, &ignored) == Step::kDone && after == whole
               ? CommitOutcome::kCommitted
               : CommitOutcome::kChangedMeanwhile;
  }
  // Half a change is worse than none: the old bytes go back as far as they were overwritten (so
  // that a size limit the old file is over cannot stop that); where they cannot now, the record
  // stays for the next run.
  const size_t lost = length_set ? original.size() : head;
  const bool restored =
      edge_.WriteAt(std::string_view(original).substr(0, lost), 0, &ignored) == Step::kDone &&
      edge_.SetLength(original.size(), &ignored) == Step::kDone &&
      edge_.Flush(&ignored) == Step::kDone;
  if (restored) forget_the_record();
  *error = restored ? Say<Id::kPutBack>(failure) : Say<Id::kNotPutBack>(failure);
  return CommitOutcome::kFailed;
}

// ---- Repair

bool RepairCutShortRewrite(FileEdge& edge, const EdgeLimits& limits, std::string* error) {
  std::string record;
  // Twice the largest file and the record's own lines.
  if (!edge.ReadOwnCompanion(Companion::kUndo, 2 * limits.max_file_bytes + 4096, &record)) {
    return true;
  }
  InPlaceRewrite rewrite;
  if (!ReadInPlaceRecord(record, &rewrite)) return true;  // cut short itself: nothing touched yet
  std::string why;
  const Step opened = OpenForRewrite(edge, limits, false, &why);
  if (opened == Step::kChanged) return true;  // no file to repair
  bool repaired = opened == Step::kDone;
  if (repaired) {
    std::string now;
    // The old bytes, the new ones, or another program's save since, are left as they are.
    if (edge.ReadRewritten(&now, &why) == Step::kDone && CutShort(rewrite, now)) {
      repaired = edge.WriteAt(rewrite.old_bytes, 0, &why) == Step::kDone &&
                 edge.SetLength(rewrite.old_bytes.size(), &why) == Step::kDone &&
                 edge.Flush(&why) == Step::kDone;
    }
    edge.CloseRewrite();
  }
  if (repaired) return true;
  // The record stays, for the user and for the next run.
  *error =
      Say<Id::kHalfRewritten>(edge.QuotedForMessages(), edge.QuotedCompanion(Companion::kUndo)) +
      ": " + why;
  return false;
}

}  // namespace toolsini
