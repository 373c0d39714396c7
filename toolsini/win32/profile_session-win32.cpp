// The pass's session on Windows. The map of this file:
//   - the file session over the Win32 file edge: read once, the pass in memory, one commit;
//   - its decisions held against the platform's reader, as steps of that commit: the old file's
//     listing against what the pass read, the new file's against the old one's and what the pass
//     wrote, before the new file replaces the old (platform_listings-win32.h lists them);
//   - where they disagree, the pass handed to a session on the platform's own functions
//     (fallback_session-win32.h);
//   - a file the platform keeps in the registry (IniFileMapping): the platform's functions
//     alone, since no file holds what the IDE reads.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "messages/messages.h"
#include "toolsini/file_session.h"
#include "toolsini/platform_check.h"
#include "toolsini/profile_session.h"
#include "toolsini/win32/fallback_session-win32.h"
#include "toolsini/win32/platform_listings-win32.h"
#include "toolsini/win32/platform_profile-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

using win32::Wide;

// Where this variable is set, a run says on standard error that it fell back to the platform's
// writer, and why: the fallback lays the whole file out anew, and a check that disagrees where
// the platform reads as the store does is a fault to be found from outside, over whole corpora.
constexpr wchar_t kSayFallBack[] = L"QVREG_SAY_FALLBACK";

void SayFallBack(const std::string& file, const std::string& why) {
  if (GetEnvironmentVariableW(kSayFallBack, nullptr, 0) == 0) return;
  const std::string line = "qvreg: " + file + " goes to the platform's writer: " + why + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

// The store's session over the file, each commit held against the platform's reader.
class CheckedFileSession : public FileSession {
 public:
  explicit CheckedFileSession(EdgeLimits limits)
      : FileSession(limits), platform_disagrees_(limits.platform_disagrees) {}
  // The listings' threads end and the copies go while the file is still held.
  ~CheckedFileSession() override { listings_.reset(); }

  size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
              size_t capacity) override {
    const size_t count = FileSession::Read(section, key, fallback, buffer, capacity);
    // A read after the pass's own write of the key sees that write, which the new file's check
    // holds against the platform.
    if (written_.empty() || !WrittenAlready(section, key)) {
      reads_.Add(section, key, fallback, capacity, TextView(buffer, count));
    }
    return count;
  }

  std::vector<Text> KeyNames(TextView section) override {
    std::vector<Text> names = FileSession::KeyNames(section);
    // A listing after the pass's own write in the section holds that write, which the new
    // file's check holds against the platform.
    if (!WroteIn(section)) key_names_.push_back({Text(section), names});
    return names;
  }

  bool Write(TextView section, TextView key, TextView value, std::string* error) override {
    if (!FileSession::Write(section, key, value, error)) return false;
    writes_.push_back({Text(section), Text(key), Text(value)});
    FoldKey(section, key);
    written_.insert(folded_key_);
    FoldKey(section, u"");
    written_.insert(folded_key_);  // the section's own mark, for WroteIn
    return true;
  }

  CommitOutcome Commit(std::string* error) override {
    const CommitOutcome outcome = FileSession::Commit(error);
    // A new content's listing is of this commit's alone.
    if (listings_) listings_->EndNewContent();
    return outcome;
  }

  ProfileSession* HandedOverTo() override { return fallback_.get(); }

 protected:
  bool ReadsAgree(const Pieces* changed, std::string* why) override {
    // The platform parses a large new content while the reads are compared and the new file is
    // written and flushed.
    if (changed != nullptr) listings_->ListNewContent(*changed);
    if (platform_disagrees_) {
      *why = "made to disagree";
      return false;
    }
    return listings_->ReadsAgree(reads_, key_names_, why);
  }

  bool ChecksTheNewFile() const override { return true; }

  bool NewFileAgrees(const Text& new_file, std::string* why) override {
    if (!listings_->WritesAgree(new_file, writes_, why)) return false;
    // Nothing of the run's may be left beside the file once the commit gives up the lock.
    listings_->Drop();
    return true;
  }

  // From here on the pass runs on the platform's own functions, on a copy of the file as read:
  // its decisions are the platform's, and its layout too.
  CommitOutcome Disagreed(const std::string& why, std::string* error) override {
    // The copies' names are the fallback's from now on.
    listings_.reset();
    auto fallback = std::make_unique<win32::PlatformFallbackSession>(file(), code_page());
    if (!fallback->Start(state(), original(), why, error)) return CommitOutcome::kFailed;
    SayFallBack(QuotedForMessages(), why);
    fallback_ = std::move(fallback);
    *error = Say<Id::kPlatformReadsFileOtherwise>(QuotedForMessages());
    return CommitOutcome::kChangedMeanwhile;
  }

  // The logs are of the file as read; the platform parses a large one while the pass runs.
  void Loaded() override {
    reads_.clear();
    key_names_.clear();
    writes_.clear();
    written_.clear();
    listings_.reset();
    listings_.emplace(file(), original(), state() == IniFile::State::kLoaded);
    listings_->ListWhileThePassRuns();
  }

 private:
  // Into folded_key_, a buffer used again and again: the scans read thousands of keys.
  void FoldKey(TextView section, TextView key) {
    folded_key_.assign(section);
    folded_key_ += u'\0';
    folded_key_ += key;
    for (char16_t& c : folded_key_) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
  }
  bool WrittenAlready(TextView section, TextView key) {
    FoldKey(section, key);
    return written_.count(folded_key_) != 0;
  }
  bool WroteIn(TextView section) { return !written_.empty() && WrittenAlready(section, u""); }

  const bool platform_disagrees_;
  ReadLog reads_;
  std::vector<SeenKeyNames> key_names_;
  std::vector<MadeWrite> writes_;
  std::unordered_set<Text> written_;  // FoldKey of each write
  Text folded_key_;
  std::optional<win32::FileListings> listings_;  // of the file as read
  std::unique_ptr<win32::PlatformFallbackSession> fallback_;
};

// Each read and write goes to the platform's functions, which keep the file in the registry:
// there is nothing to commit.
class PlatformSession : public ProfileSession {
 public:
  explicit PlatformSession(std::wstring path) : path_(std::move(path)) {}

  size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
              size_t capacity) override {
    return win32::PlatformRead(path_, section, key, fallback, buffer, capacity);
  }
  std::vector<Text> KeyNames(TextView section) override {
    return win32::PlatformKeyNames(path_, section);
  }
  bool Write(TextView section, TextView key, TextView value, std::string* error) override {
    return win32::PlatformWrite(path_, section, key, value, error);
  }
  CommitOutcome Commit(std::string*) override { return CommitOutcome::kCommitted; }
  std::string QuotedForMessages() const override { return win32::Quoted(path_); }

 private:
  const std::wstring path_;
};

}  // namespace

std::unique_ptr<ProfileSession> OpenProfileSession(const Text& path, std::string* error,
                                                   EdgeLimits limits) {
  // The platform's own split of the path gives the name it looks the mapping up by.
  const std::wstring wide = Wide(path);
  wchar_t full[MAX_PATH * 4];
  wchar_t* name = nullptr;
  const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, &name);
  if (length != 0 && length < MAX_PATH * 4 && name != nullptr && win32::MappedToRegistry(name)) {
    return std::make_unique<PlatformSession>(std::wstring(full, length));
  }
  auto session = std::make_unique<CheckedFileSession>(std::move(limits));
  if (!session->Open(path, error)) return nullptr;
  return session;
}

std::string QuotedPathForMessages(const std::string& path) {
  return win32::Quoted(Wide(FromUtf8(path)));
}

std::string SystemErrorForMessages(int code) {
  return win32::SystemErrorText(static_cast<DWORD>(code));
}

}  // namespace toolsini
