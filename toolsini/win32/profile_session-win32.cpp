// The pass's session on Windows. The map of this file:
//   - the store's session over the Win32 file edge: read once, the pass in memory, one commit;
//   - its decisions held against the platform's reader: the old file's listing against what the
//     pass read, the new file's against the old one's and what the pass wrote, before the new
//     file replaces the old; where they disagree, the listing of a copy of the file as read
//     decides, so that another program's save meanwhile (which the commit finds anyway) cannot
//     make them seem to disagree;
//   - the fallback where they disagree: the pass runs again on the platform's own functions, on
//     a copy of the file beside it, and that copy's bytes are committed the same way;
//   - a file the platform keeps in the registry (IniFileMapping): the platform's functions
//     alone, since no file holds what the IDE reads.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "messages/messages.h"
#include "toolsini/file_io.h"
#include "toolsini/platform_check.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store_session.h"
#include "toolsini/win32/file_edge-win32.h"
#include "toolsini/win32/platform_profile-win32.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

using win32::Wide;

// From this size on, the platform's listings of a file are made from a copy parsed once.
constexpr uint64_t kParseOnceBytes = 64 << 10;

// Where this variable is set, a run says on standard error that it fell back to the platform's
// writer, and why: the fallback lays the whole file out anew, and a check that disagrees where
// the platform reads as the store does is a fault to be found from outside, over whole corpora.
constexpr wchar_t kSayFallBack[] = L"QVREG_SAY_FALLBACK";

void SayFallBack(const std::string& path, const std::string& why) {
  if (GetEnvironmentVariableW(kSayFallBack, nullptr, 0) == 0) return;
  const std::string line = "qvreg: '" + path + "' goes to the platform's writer: " + why + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

// Work on a thread of its own, joined before its results are used: the platform's parse of a
// large file takes as long as the pass over it, or as writing and flushing the new file, and
// needs neither. Win32 threads, so that no threading library is loaded.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { Join(); }

  // Runs `work` on the thread, or here where no thread can be made.
  void Start(std::function<void()> work) {
    Join();
    work_ = std::move(work);
    thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    if (thread_ == nullptr) work_();
  }
  void Join() {
    if (thread_ == nullptr) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Background*>(self)->work_();
    return 0;
  }
  std::function<void()> work_;
  HANDLE thread_ = nullptr;
};

// Every listing the checks may ask of `listing`, made now.
void ListEverything(win32::PlatformListing& listing) {
  for (const TextView name : listing.Names()) listing.Lines(name);
}

class StoreFileSession : public StoreSession {
 public:
  // The platform decodes an ANSI file in the process's ANSI code page.
  explicit StoreFileSession(EdgeLimits limits)
      : code_page_(AnsiCodePageOfEnvironment()),
        platform_disagrees_(limits.platform_disagrees),
        file_(std::move(limits)) {}
  ~StoreFileSession() override {
    old_listing_thread_.Join();
    DropScratch();
    DropCopy();
  }

  bool Open(const Text& path, std::string* error) {
    if (!file_.Open(path, error)) return false;
    real_path_ = Wide(FromUtf8(file_.path()));
    const size_t slash = real_path_.find_last_of(L'\\');
    scratch_location_.folder = real_path_.substr(0, slash);
    scratch_location_.name = real_path_.substr(slash + 1);
    file_.set_new_file_check(
        [this](const Text& new_file, std::string* why) { return CheckNewFile(new_file, why); });
    Load();
    return true;
  }

  size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
              size_t capacity) override {
    if (on_platform_) {
      return win32::PlatformRead(scratch_, section, key, fallback, buffer, capacity);
    }
    const size_t count = StoreSession::Read(section, key, fallback, buffer, capacity);
    // A read after the pass's own write of the key sees that write, which the new file's check
    // holds against the platform.
    if (written_.empty() || !WrittenAlready(section, key)) {
      reads_.Add(section, key, fallback, capacity, TextView(buffer, count));
    }
    return count;
  }

  std::vector<Text> KeyNames(TextView section) override {
    if (on_platform_) return win32::PlatformKeyNames(scratch_, section);
    std::vector<Text> names = StoreSession::KeyNames(section);
    // A listing after the pass's own write in the section holds that write, which the new
    // file's check holds against the platform.
    if (!WroteIn(section)) key_names_.push_back({Text(section), names});
    return names;
  }

  bool Write(TextView section, TextView key, TextView value, std::string* error) override {
    const bool written = on_platform_ ? win32::PlatformWrite(scratch_, section, key, value, error)
                                      : StoreSession::Write(section, key, value, error);
    if (written) {
      writes_.push_back({Text(section), Text(key), Text(value)});
      FoldKey(section, key);
      written_.insert(folded_key_);
      FoldKey(section, u"");
      written_.insert(folded_key_);  // the section's own mark, for WroteIn
    }
    return written;
  }

  CommitOutcome Commit(std::string* error) override {
    if (on_platform_) return CommitPlatformCopy(error);
    std::string texts;
    std::vector<std::string_view> pieces;
    const bool changes = Changes(&pieces, &texts);
    // The platform parses a copy of a large new content while the reads are compared and the
    // new file is written and flushed (one parse at a time: the platform's functions take
    // turns). The pieces outlive the thread, which ends before the fallback's copy is made.
    Background new_listing_thread;
    if (changes && usable() && SizeOfPieces(pieces) >= kParseOnceBytes) {
      old_listing_thread_.Join();
      new_listing_thread.Start([this, &pieces] { ListNewContent(pieces); });
      new_listing_thread_ = &new_listing_thread;
    }
    std::string why;
    if (usable() && !ReadsAgreeWithThePlatform(&why)) {
      EndNewListing();
      return FallBack(why, error);
    }
    // A file that needs no change is never opened for writing.
    if (!changes) return CommitOutcome::kCommitted;
    if (!usable()) {
      *error = unusable_why();
      return CommitOutcome::kFailed;
    }
    check_disagreed_ = false;
    const CommitOutcome outcome = file_.Commit(pieces, original(), error);
    EndNewListing();
    if (outcome == CommitOutcome::kFailed && check_disagreed_) return FallBack(*error, error);
    if (outcome == CommitOutcome::kChangedMeanwhile) Load();
    return outcome;
  }

  bool Missing() const override { return missing_; }

  std::string QuotedForMessages() const override { return file_.QuotedForMessages(); }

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

  void Load() {
    old_listing_thread_.Join();
    std::string bytes;
    std::string why;
    const IniFile::State state = file_.Load(&bytes, &why);
    exists_ = state == IniFile::State::kLoaded;
    missing_ = state == IniFile::State::kMissing;
    if (state == IniFile::State::kUnusable) {
      HoldUnusable(std::move(why), code_page_);
    } else {
      Hold(std::move(bytes), code_page_);
    }
    reads_.clear();
    key_names_.clear();
    writes_.clear();
    written_.clear();
    old_listing_.reset();
    listed_copy_ = false;
    // The platform parses a large file while the pass runs.
    if (exists_ && usable() && original().size() >= kParseOnceBytes) {
      old_listing_thread_.Start([this] { ListEverything(MakeOldListing(false)); });
    }
  }

  // The old file as the platform lists it. A small file is listed itself. A large one is copied
  // with a time of its own in the past, so that the platform parses it once for all the listings
  // (Wine parses a file changed within 2 s anew at each call, a few milliseconds for a large one).
  // Where the two disagree, a copy decides, so that another program's save meanwhile (which the
  // commit finds anyway) cannot make them seem to: the listing is then made anew from it. Where
  // no copy can be made (a folder that may not be written, a full disk), the file itself stands.
  win32::PlatformListing& OldListing(bool from_a_copy = false) {
    old_listing_thread_.Join();
    return MakeOldListing(from_a_copy);
  }
  win32::PlatformListing& MakeOldListing(bool from_a_copy) {
    if (!old_listing_ || (from_a_copy && !listed_copy_)) {
      std::string ignored;
      listed_copy_ = (from_a_copy || original().size() >= kParseOnceBytes) && exists_ &&
                     MakeCopy(&ignored) && win32::GiveParseOnceTime(copy_);
      old_listing_.emplace(listed_copy_ ? copy_ : real_path_);
    }
    return *old_listing_;
  }

  bool ReadsAgreeWithThePlatform(std::string* why) {
    if (platform_disagrees_) {
      *why = "made to disagree";
      return false;
    }
    const auto agree = [&](ProfileListing& listing) {
      return ReadsAgree(listing, reads_, why) && KeyNamesAgree(listing, key_names_, why);
    };
    return agree(OldListing()) || (!listed_copy_ && agree(OldListing(true)));
  }

  bool CheckNewFile(const Text& new_file, std::string* error) {
    if (new_listing_thread_ != nullptr) new_listing_thread_->Join();
    if (new_listing_) {
      const bool agree =
          WritesAgree(OldListing(), *new_listing_, writes_, error) ||
          (!listed_copy_ && WritesAgree(OldListing(true), *new_listing_, writes_, error));
      if (!agree) check_disagreed_ = !on_platform_;
      return agree;
    }
    const std::wstring path = Wide(new_file);
    const bool large = SizeOf(path) >= kParseOnceBytes;
    if (large) win32::GiveParseOnceTime(path);
    win32::PlatformListing after(path);
    const bool agree = WritesAgree(OldListing(), after, writes_, error) ||
                       (!listed_copy_ && WritesAgree(OldListing(true), after, writes_, error));
    // The new file gets the present time back before it replaces anything: never the old
    // file's, which the platform's cache would take for the old file.
    if (large && !win32::GiveCurrentTime(path)) {
      *error = Say<Id::kCannotSetTime>(win32::Quoted(path)) + ": " +
               win32::SystemErrorText(GetLastError());
      return false;
    }
    if (!agree) check_disagreed_ = !on_platform_;
    return agree;
  }

  static uint64_t SizeOfPieces(const std::vector<std::string_view>& pieces) {
    uint64_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    return size;
  }

  // The new content in a copy beside the file with a time of its own in the past, listed whole:
  // the same bytes as the new file, parsed once. Where the copy cannot be made, the new file
  // itself is listed instead.
  void ListNewContent(const std::vector<std::string_view>& pieces) {
    new_copy_ = scratch_location_.Companion(Companion::kPlatformCopy);
    win32::Handle copy(CreateFileW(new_copy_.c_str(), GENERIC_WRITE, win32::kShareAll, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool written = copy.valid();
    uint64_t at = 0;
    for (const std::string_view piece : pieces) {
      written = written && win32::WriteAllAt(copy.get(), piece, at);
      at += piece.size();
    }
    if (!written || !copy.Close() || !win32::GiveParseOnceTime(new_copy_)) return;
    new_listing_.emplace(new_copy_);
    ListEverything(*new_listing_);
  }

  void EndNewListing() {
    if (new_listing_thread_ != nullptr) new_listing_thread_->Join();
    new_listing_thread_ = nullptr;
    new_listing_.reset();
  }

  static uint64_t SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  // From here on the pass reads and writes through the platform's own functions, on a copy of
  // the file as read: its decisions are the platform's, and its layout too.
  CommitOutcome FallBack(const std::string& why, std::string* error) {
    // The platform reads a UTF-16 file whose last byte stands alone with a byte from memory past
    // the file to complete that unit, and its writer writes that byte into the file: nothing it
    // lays out there can be trusted. The change is refused, the file left as it was.
    const bool utf16 = encoding() == Encoding::kUtf16Le || encoding() == Encoding::kUtf16Be;
    if (utf16 && original().size() % 2 != 0) {
      *error = why;
      return CommitOutcome::kFailed;
    }
    on_platform_ = true;
    SayFallBack(file_.path(), why);
    if (!MakeScratch(error)) return CommitOutcome::kFailed;
    *error = Say<Id::kPlatformReadsFileOtherwise>("'" + file_.path() + "'");
    return CommitOutcome::kChangedMeanwhile;  // the pass runs again, on the platform
  }

  bool MakeScratch(std::string* error) {
    reads_.clear();
    key_names_.clear();
    writes_.clear();
    written_.clear();
    scratch_ = scratch_location_.Companion(Companion::kPlatformCopy);
    if (!exists_) {
      DeleteFileW(scratch_.c_str());  // the platform's first write makes it
      return true;
    }
    return WriteCopy(scratch_, error);
  }

  // The file as read, for the platform to list: the file itself may be saved meanwhile.
  bool MakeCopy(std::string* error) {
    copy_ = scratch_location_.Companion(Companion::kReadCopy);
    if (!exists_) {
      DeleteFileW(copy_.c_str());  // lists as the missing file did
      return true;
    }
    return WriteCopy(copy_, error);
  }

  // Under the lock the companions' names are this run's. The platform's functions may still
  // hold one open (Wine keeps the last file it read), so it is rewritten rather than made anew.
  bool WriteCopy(const std::wstring& path, std::string* error) {
    win32::Handle copy(CreateFileW(path.c_str(), GENERIC_WRITE, win32::kShareAll, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy.valid() || !win32::WriteAllAt(copy.get(), original(), 0) || !copy.Close()) {
      *error = Say<Id::kCannotWrite>(win32::Quoted(path)) + ": " +
               win32::SystemErrorText(GetLastError());
      return false;
    }
    return true;
  }

  void DropScratch() {
    if (!scratch_.empty()) DeleteFileW(scratch_.c_str());
  }
  void DropCopy() {
    if (!copy_.empty()) DeleteFileW(copy_.c_str());
    if (!new_copy_.empty() && new_copy_ != scratch_) DeleteFileW(new_copy_.c_str());
  }

  CommitOutcome CommitPlatformCopy(std::string* error) {
    std::string bytes;
    const win32::Handle copy(CreateFileW(scratch_.c_str(), GENERIC_READ, win32::kShareAll, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!copy.valid()) {
      if (!exists_) return CommitOutcome::kCommitted;  // nothing was written
      *error = Say<Id::kCannotRead>(win32::Quoted(scratch_)) + ": " +
               win32::SystemErrorText(GetLastError());
      return CommitOutcome::kFailed;
    }
    if (!win32::ReadWhole(copy.get(), &bytes)) {
      *error = Say<Id::kCannotRead>(win32::Quoted(scratch_)) + ": " +
               win32::SystemErrorText(GetLastError());
      return CommitOutcome::kFailed;
    }
    if (exists_ && bytes == original()) return CommitOutcome::kCommitted;
    if (!usable()) {
      *error = unusable_why();
      return CommitOutcome::kFailed;
    }
    const CommitOutcome outcome = file_.Commit({bytes}, original(), error);
    if (outcome == CommitOutcome::kChangedMeanwhile) {
      Load();
      if (!MakeScratch(error)) return CommitOutcome::kFailed;
    }
    return outcome;
  }

  const AnsiCodePage code_page_;
  const bool platform_disagrees_;
  IniFile file_;
  std::wstring real_path_;
  std::optional<win32::PlatformListing> old_listing_;
  Background old_listing_thread_;  // makes old_listing_ for a large file while the pass runs
  std::optional<win32::PlatformListing> new_listing_;  // of new_copy_, where made
  Background* new_listing_thread_ = nullptr;           // makes new_listing_ during a commit
  bool listed_copy_ = false;                           // old_listing_ lists copy_
  bool exists_ = false;
  bool missing_ = false;
  ReadLog reads_;
  std::vector<SeenKeyNames> key_names_;
  std::vector<MadeWrite> writes_;
  std::unordered_set<Text> written_;  // FoldKey of each write
  Text folded_key_;
  bool check_disagreed_ = false;
  bool on_platform_ = false;
  win32::Location scratch_location_;
  std::wstring scratch_;   // the copy the platform's functions work on
  std::wstring copy_;      // the copy of the file as read that the platform lists
  std::wstring new_copy_;  // the copy of a large new content that the platform lists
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
  const std::wstring wide = Wide(path);
  const size_t slash = wide.find_last_of(L"\\/");
  if (win32::MappedToRegistry(slash == std::wstring::npos ? wide : wide.substr(slash + 1))) {
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    return std::make_unique<PlatformSession>(
        length == 0 || length >= MAX_PATH * 4 ? wide : std::wstring(full, length));
  }
  auto session = std::make_unique<StoreFileSession>(std::move(limits));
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
