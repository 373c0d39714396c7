#include "toolsini/file_session.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolsini {

// The IDE decodes an ANSI file with the code page of the user's locale (Wine's) or the system's
// (Windows'): AnsiCodePageOfEnvironment is each platform's answer.
FileSession::FileSession(EdgeLimits limits)
    : code_page_(AnsiCodePageOfEnvironment()), file_(std::move(limits)) {}

bool FileSession::Open(const Text& path, std::string* error) {
  if (!file_.Open(path, error)) return false;
  Load();
  return true;
}

void FileSession::Load() {
  std::string bytes;
  std::string why;
  state_ = file_.Load(&bytes, &why);
  if (state_ == IniFile::State::kUnusable) {
    HoldUnusable(std::move(why), code_page_);
  } else {
    Hold(std::move(bytes), code_page_);
  }
  Loaded();
}

CommitOutcome FileSession::Commit(std::string* error) {
  std::string texts;
  std::vector<std::string_view> pieces;
  const bool changes = Changes(&pieces, &texts);
  std::string why;
  if (usable() && !ReadsAgree(changes ? &pieces : nullptr, &why)) return Disagreed(why, error);
  // A file that needs no change is never opened for writing.
  if (!changes) return CommitOutcome::kCommitted;
  if (!usable()) {
    *error = unusable_why();
    return CommitOutcome::kFailed;
  }
  if (ChecksTheNewFile()) {
    switch (file_.Stage(pieces, error)) {
      case Step::kDone:
        break;
      case Step::kChanged:
        Load();
        return CommitOutcome::kChangedMeanwhile;
      case Step::kBusy:
      case Step::kUnsupported:
      case Step::kFailed:
        return CommitOutcome::kFailed;
    }
    if (!NewFileAgrees(file_.NewFileForThePlatform(), &why)) {
      file_.Unstage();
      return Disagreed(why, error);
    }
  }
  const CommitOutcome outcome = file_.Commit(pieces, original(), error);
  if (outcome == CommitOutcome::kChangedMeanwhile) Load();
  return outcome;
}

CommitOutcome FileSession::Disagreed(const std::string& why, std::string* error) {
  *error = why;
  return CommitOutcome::kFailed;
}

}  // namespace toolsini
