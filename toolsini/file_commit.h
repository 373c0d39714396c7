#ifndef QVREG_TOOLSINI_FILE_COMMIT_H_
#define QVREG_TOOLSINI_FILE_COMMIT_H_

#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"
#include "toolsini/profile_session.h"

// The commit of new bytes in place of the file as read, on either platform, decided once over
// the platform's operations (file_edge.h):
//
//   Stage       refusals; the new file written and flushed beside the file, so that a caller
//               can hold it against the platform's reader before it replaces anything
//   By rename   where the new file can stand in for the old one: the old file still as read,
//               bytes included; the exchange, or a hold of the old file, a last look by name and
//               a move over it, retried while a program holds the file; then the name must hold
//               the new file and the old one be as read, or the change is undone
//   Create      where there was no file: a move that replaces nothing; one spelling of the name
//   In place    where it cannot stand in: the file rewritten and flushed, recorded first so that
//               a rewrite a kill cuts short is put back by the next run, put back where the
//               write fails, and looked at after
//
// The commit never moves or removes a file that is not its own: what another program's save by
// rename put in the file's place is read again and the pass runs on it, never replaced unseen.

namespace toolsini {

class FileCommit {
 public:
  // On the file `edge` has found, locked and read (`was_read`: there was a file), following
  // `limits`.
  FileCommit(FileEdge& edge, bool was_read, const EdgeLimits& limits)
      : edge_(edge), was_read_(was_read), limits_(limits) {}

  // Refusals, then the new file made and weighed, and written and flushed where it is to take the
  // file's place or `for_the_platform` (so that the platform's reader can be held against it
  // before it replaces anything: FileEdge::NewFileForThePlatform). kDone where the commit may be
  // finished; kChanged where the file must be read again; kFailed with the reason, the file as it
  // was.
  Step Stage(const Pieces& bytes, bool for_the_platform, std::string* error);

  // Puts the staged bytes in place of `original`, the bytes that were read, if the file is still
  // the one that was read. kChangedMeanwhile where it is not, or another program's file took its
  // place: the file must be read again. kFailed with the reason, the file as it was.
  CommitOutcome Finish(const Pieces& bytes, const std::string& original, std::string* error);

 private:
  CommitOutcome ByRename(const std::string& original, std::string* error);
  CommitOutcome AfterExchange(const std::string& original);
  CommitOutcome AfterMove(const std::string& original, std::string* error);
  CommitOutcome Create(const Pieces& bytes, std::string* error);
  CommitOutcome OneSpelling(const Pieces& bytes, std::string* error);
  CommitOutcome InPlace(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome Rewrite(const Pieces& bytes, const std::string& original, std::string* error);
  CommitOutcome Committed();

  FileEdge& edge_;
  const bool was_read_;
  const EdgeLimits& limits_;
  bool staged_ = false;
  bool in_place_ = false;  // the new file cannot stand in for the file: it is rewritten in place
};

// Where a rewrite in place was cut short (a kill left its record beside the file:
// in_place_journal.h), puts the old bytes back; under the lock, before the file is read and
// before the leftovers are cleared. A record that is not the runner's own is no record of its
// kill, and is left to the leftovers' clearing. False with the reason where the file cannot be
// put back.
bool RepairCutShortRewrite(FileEdge& edge, const EdgeLimits& limits, std::string* error);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_COMMIT_H_
