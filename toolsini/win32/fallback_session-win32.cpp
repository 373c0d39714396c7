// The pass on the platform's own functions, on a copy of the file beside it. The map of this
// room: the file as read held, and its copy made; reads and writes through the platform; the
// copy's bytes checked and committed, or the file read again where another program saved it.
#include "toolsini/win32/fallback_session-win32.h"

#include <string>
#include <utility>

#include "messages/messages.h"
#include "toolsini/win32/platform_profile-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

PlatformFallbackSession::PlatformFallbackSession(IniFile& file, AnsiCodePage code_page)
    : file_(file),
      code_page_(std::move(code_page)),
      copy_(Wide(file.CompanionForThePlatform(Companion::kPlatformCopy))) {}

PlatformFallbackSession::~PlatformFallbackSession() {
  listings_.reset();
  DropCopy();
}

bool PlatformFallbackSession::Start(IniFile::State state, std::string bytes, const std::string& why,
                                    std::string* error) {
  why_ = why;
  return Hold(state, std::move(bytes), error);
}

bool PlatformFallbackSession::Hold(IniFile::State state, std::string bytes, std::string* error) {
  listings_.reset();
  writes_.clear();
  unusable_why_.reset();
  state_ = state;
  as_read_.emplace(std::move(bytes), code_page_, ProfileOptions());
  // The platform reads a UTF-16 file whose last byte stands alone with a byte from memory past the
  // file to complete that unit, and its writer writes that byte into the file: nothing it lays
  // out there can be trusted. The change is refused, the file left as it was.
  if (as_read_->utf16() && as_read_->size() % 2 != 0) {
    *error = why_;
    return false;
  }
  listings_.emplace(file_, as_read_->bytes(), state_ == IniFile::State::kLoaded);
  return MakeCopy(error);
}

// Made anew where nothing stands under its name, so that the platform's writer writes the run's
// own file and never through what another user put there meanwhile; one an earlier attempt made
// goes first. A missing file's copy is empty, which the platform reads and writes as missing.
bool PlatformFallbackSession::MakeCopy(std::string* error) {
  DropCopy();
  made_copy_ =
      file_.WriteCompanion(Companion::kPlatformCopy, as_read_->bytes(), error) == Step::kDone;
  return made_copy_;
}

void PlatformFallbackSession::DropCopy() {
  if (made_copy_) file_.RemoveCompanion(Companion::kPlatformCopy);
  made_copy_ = false;
}

size_t PlatformFallbackSession::Read(TextView section, TextView key, TextView fallback,
                                     char16_t* buffer, size_t capacity) {
  return PlatformRead(copy_, section, key, fallback, buffer, capacity);
}

std::vector<Text> PlatformFallbackSession::KeyNames(TextView section) {
  return PlatformKeyNames(copy_, section);
}

bool PlatformFallbackSession::Readable(std::string* error) {
  if (!unusable_why_) return true;
  *error = *unusable_why_;
  return false;
}

bool PlatformFallbackSession::Write(TextView section, TextView key, TextView value,
                                    std::string* error) {
  if (!PlatformWrite(copy_, section, key, value, error)) return false;
  writes_.push_back({Text(section), Text(key), Text(value)});
  return true;
}

CommitOutcome PlatformFallbackSession::Commit(std::string* error) {
  // The platform's writer was not called: the copy is the file as read.
  if (writes_.empty()) return CommitOutcome::kCommitted;
  if (unusable_why_) {
    *error = *unusable_why_;
    return CommitOutcome::kFailed;
  }
  std::string bytes;
  if (!file_.ReadOwnCompanion(Companion::kPlatformCopy, &bytes)) {
    *error = Say<Id::kCannotRead>(file_.QuotedCompanion(Companion::kPlatformCopy));
    return CommitOutcome::kFailed;
  }
  if (state_ == IniFile::State::kLoaded && bytes == as_read_->bytes()) {
    return CommitOutcome::kCommitted;
  }
  // The new file, made from the copy's bytes as they are on the disk, is what the platform lists
  // before it replaces anything: the platform's own parse of the copy is of what its writer meant
  // to write.
  const Pieces pieces = {bytes};
  switch (file_.Stage(pieces, error)) {
    case Step::kDone:
      break;
    case Step::kChanged:
      return ReadAgain(error);
    case Step::kBusy:
    case Step::kUnsupported:
    case Step::kFailed:
      return CommitOutcome::kFailed;
  }
  if (!listings_->WritesAgree(file_.NewFileForThePlatform(), writes_, error)) {
    file_.Unstage();
    return CommitOutcome::kFailed;
  }
  // Nothing of the run's may be left beside the file once the commit gives up the lock.
  listings_->Drop();
  DropCopy();
  const CommitOutcome outcome = file_.Commit(pieces, as_read_->bytes(), error);
  return outcome == CommitOutcome::kChangedMeanwhile ? ReadAgain(error) : outcome;
}

// Another program saved the file: the pass runs again, on the platform, on its save. A file that
// cannot be used now reads as empty, and a commit that writes fails with the reason.
CommitOutcome PlatformFallbackSession::ReadAgain(std::string* error) {
  std::string bytes;
  std::string why;
  const IniFile::State state = file_.Load(&bytes, &why);
  const bool unusable = state == IniFile::State::kUnusable;
  const bool held = Hold(state, unusable ? std::string() : std::move(bytes), error);
  if (unusable) unusable_why_ = std::move(why);
  return held ? CommitOutcome::kChangedMeanwhile : CommitOutcome::kFailed;
}

}  // namespace toolsini::win32
