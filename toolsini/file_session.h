#ifndef QVREG_TOOLSINI_FILE_SESSION_H_
#define QVREG_TOOLSINI_FILE_SESSION_H_

#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/file_io.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/text.h"
#include "toolsini/store_session.h"

namespace toolsini {

// The pass's session over the file, on either platform: the file read once, every read and write
// of the pass on the store in memory, one commit through the file's edge; where another program
// changed the file meanwhile, it is read again and the pass may run again on it.
//
// Where a platform's own profile functions decide what the IDE reads (Windows), a session derived
// from this one holds the pass's reads and the new file against them, as steps of the commit: the
// reads before anything is written, the new file once it is written and flushed and before it
// replaces anything; where they disagree, nothing is committed and Disagreed decides.
class FileSession : public StoreSession {
 public:
  explicit FileSession(EdgeLimits limits);

  // Finds, locks and reads the file `path` names. False with the reason where no pass can run.
  bool Open(const Text& path, std::string* error);

  CommitOutcome Commit(std::string* error) override;
  bool Missing() const override { return state_ == IniFile::State::kMissing; }
  std::string QuotedForMessages() const override { return file_.QuotedForMessages(); }

 protected:
  // The steps a platform adds, each false with the reason where the platform reads otherwise:
  // the pass's reads, before anything is written (also where nothing is to be written, since the
  // pass decided on them; `changed` is the new content, null where it is the file as read, so
  // that work on a new content can start beside the comparison); the new content, at `new_file`
  // in the form the platform's functions open (only where ChecksTheNewFile()).
  virtual bool ReadsAgree(const Pieces* /*changed*/, std::string* /*why*/) { return true; }
  virtual bool ChecksTheNewFile() const { return false; }
  virtual bool NewFileAgrees(const Text& /*new_file*/, std::string* /*why*/) { return true; }
  // What follows a disagreement, `why`: by default the commit fails with it, the file as it was.
  virtual CommitOutcome Disagreed(const std::string& why, std::string* error);
  // Called once the file is read (again), its state in state().
  virtual void Loaded() {}

  IniFile& file() { return file_; }
  const IniFile& file() const { return file_; }
  IniFile::State state() const { return state_; }
  const AnsiCodePage& code_page() const { return code_page_; }
  // Reads the file again, holding what it holds now.
  void Load();

 private:
  const AnsiCodePage code_page_;
  IniFile file_;
  IniFile::State state_ = IniFile::State::kMissing;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_SESSION_H_
