#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messages/messages.h"
#include "toolsini/file_io.h"
#include "toolsini/linux/system_error-linux.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store_session.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// The pass works on the store in memory; only the commit writes, through the file edge.
class FileSession : public StoreSession {
 public:
  // The IDE under Wine decodes an ANSI file with the code page of the user's locale.
  explicit FileSession(EdgeLimits limits)
      : code_page_(AnsiCodePageOfEnvironment()), file_(std::move(limits)) {}

  bool Open(const Text& path, std::string* error) {
    if (!file_.Open(path, error)) return false;
    Load();
    return true;
  }

  CommitOutcome Commit(std::string* error) override {
    std::string texts;
    std::vector<std::string_view> pieces;
    // A file that needs no change is never opened for writing.
    if (!Changes(&pieces, &texts)) return CommitOutcome::kCommitted;
    if (!usable()) {
      *error = unusable_why();
      return CommitOutcome::kFailed;
    }
    const CommitOutcome outcome = file_.Commit(pieces, original(), error);
    if (outcome == CommitOutcome::kChangedMeanwhile) Load();
    return outcome;
  }

  bool Missing() const override { return missing_; }

  std::string QuotedForMessages() const override { return file_.QuotedForMessages(); }

 private:
  void Load() {
    std::string bytes;
    std::string why;
    const IniFile::State state = file_.Load(&bytes, &why);
    missing_ = state == IniFile::State::kMissing;
    if (state == IniFile::State::kUnusable) {
      HoldUnusable(std::move(why), code_page_);
    } else {
      Hold(std::move(bytes), code_page_);
    }
  }

  const AnsiCodePage code_page_;
  IniFile file_;
  bool missing_ = false;
};

}  // namespace

std::unique_ptr<ProfileSession> OpenProfileSession(const Text& path, std::string* error,
                                                   EdgeLimits limits) {
  auto session = std::make_unique<FileSession>(std::move(limits));
  if (!session->Open(path, error)) return nullptr;
  return session;
}

std::string QuotedPathForMessages(const std::string& path) { return Quoted(path); }

std::string SystemErrorForMessages(int code) { return std::strerror(code); }

}  // namespace toolsini
