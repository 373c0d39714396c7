#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "toolsini/ansi_code_page.h"
#include "toolsini/file_io.h"
#include "toolsini/platform_profile.h"
#include "toolsini/profile_in_memory.h"

namespace toolsini {

namespace {

// A pass changes the file in memory; only its commit writes.
struct Session {
  IniFile file;
  IniFile::State state = IniFile::State::kMissing;
  std::string load_error;  // why the file is unusable
  std::optional<Profile> profile;

  void Load() {
    std::string bytes;
    load_error.clear();
    state = file.Load(&bytes, &load_error);
    // The IDE under Wine decodes an ANSI file with the code page of the user's locale.
    static const AnsiCodePage code_page = AnsiCodePageOfEnvironment();
    profile.emplace(std::move(bytes), code_page);
  }
};

std::unique_ptr<Session>& Current() {
  static std::unique_ptr<Session> session;
  return session;
}

bool SameBytes(const Pieces& pieces, const std::string& bytes) {
  size_t at = 0;
  for (const std::string_view piece : pieces) {
    // A piece of the file at its own place is those bytes; only the others need comparing.
    if (piece.data() != bytes.data() + at &&
        bytes.compare(at, piece.size(), piece.data(), piece.size()) != 0) {
      return false;
    }
    at += piece.size();
  }
  return at == bytes.size();
}

// Outside a session, each call is a session of its own.
constexpr int kSingleWriteAttempts = 5;

}  // namespace

bool BeginProfileSession(const Text& path, std::string* error) {
  auto session = std::make_unique<Session>();
  if (!session->file.Open(path, error)) return false;
  session->Load();
  Current() = std::move(session);
  return true;
}

CommitOutcome CommitProfileSession(std::string* error) {
  Session* session = Current().get();
  if (session == nullptr) return CommitOutcome::kCommitted;
  // In pieces, most of them the file as read: a copy of a large file would cost its pages.
  std::string texts;
  const Pieces bytes = session->profile->RenderPieces(&texts);
  // A file that needs no change is never opened for writing.
  if (SameBytes(bytes, session->profile->bytes()) &&
      (session->state == IniFile::State::kLoaded || session->profile->bytes().empty())) {
    return CommitOutcome::kCommitted;
  }
  if (session->state == IniFile::State::kUnusable) {
    *error = session->load_error;
    return CommitOutcome::kFailed;
  }
  switch (session->file.Commit(bytes, session->profile->bytes(), error)) {
    case CommitResult::kCommitted:
      return CommitOutcome::kCommitted;
    case CommitResult::kChangedMeanwhile:
      // Said in case the pass is not run again.
      *error = "another program keeps changing '" + session->file.path() +
               "'; close it (the IDE?) and run qvreg again";
      session->Load();
      return CommitOutcome::kChangedMeanwhile;
    case CommitResult::kFailed:
      break;
  }
  return CommitOutcome::kFailed;
}

void EndProfileSession() { Current().reset(); }

size_t ReadProfileValue(TextView section, TextView key, TextView fallback, char16_t* buffer,
                        size_t capacity, const Text& path) {
  if (capacity == 0) return 0;
  std::unique_ptr<Session> own;
  Session* session = Current().get();
  if (session == nullptr) {
    std::string error;
    if (BeginProfileSession(path, &error)) own = std::move(Current());
    session = own.get();
  }
  size_t count = 0;
  if (session == nullptr || session->state != IniFile::State::kLoaded ||
      !session->profile->ReadInto(section, key, buffer, capacity, &count)) {
    count = std::min(fallback.size(), capacity - 1);
    std::copy_n(fallback.begin(), count, buffer);
  }
  buffer[count] = u'\0';
  return count;
}

bool WriteProfileValue(TextView section, TextView key, TextView value, const Text& path,
                       std::string* error) {
  if (Session* session = Current().get()) {
    if (session->state == IniFile::State::kUnusable) {
      *error = session->load_error;
      return false;
    }
    return session->profile->Set(section, key, value, error);
  }
  if (!BeginProfileSession(path, error)) return false;
  bool written = false;
  for (int attempt = 0; attempt < kSingleWriteAttempts && !written; ++attempt) {
    Session& session = *Current();
    if (session.state == IniFile::State::kUnusable) {
      *error = session.load_error;
      break;
    }
    if (!session.profile->Set(section, key, value, error)) break;
    const CommitOutcome outcome = CommitProfileSession(error);
    written = outcome == CommitOutcome::kCommitted;
    if (outcome == CommitOutcome::kFailed) break;
  }
  EndProfileSession();
  return written;
}

}  // namespace toolsini
