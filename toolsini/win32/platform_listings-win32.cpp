// The platform's listings of the file as read and of a new content. The map of this room:
//   - work on a thread of its own;
//   - the old file listed: itself, or a copy as read, the large one on a thread while the pass
//     runs;
//   - a large new content copied and listed on a thread while the new file is written;
//   - the copies gone before the file is committed.
// The file's edge is called by one thread at a time: the copy as read is made on its thread while
// the pass runs, when the session calls nothing of the edge, and joined before the commit does;
// every other copy is made and removed on the session's own thread, and the threads only give it
// its time and list it through the platform's functions.
#include "toolsini/win32/platform_listings-win32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

namespace {

// From this size on, the platform's listings of a file are made from a copy parsed once, on a
// thread of its own.
constexpr uint64_t kParseOnceBytes = 64 << 10;

// Every listing the checks may ask of `listing`, made now.
void ListEverything(PlatformListing& listing) {
  for (const TextView name : listing.Names()) listing.Lines(name);
}

}  // namespace

// ---- Work on a thread of its own

void Background::Start(std::function<void()> work) {
  Join();
  work_ = std::move(work);
  thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
  if (thread_ == nullptr) work_();
}

void Background::Join() {
  if (thread_ == nullptr) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD WINAPI Background::Run(void* self) {
  static_cast<Background*>(self)->work_();
  return 0;
}

// ---- The old file listed

FileListings::FileListings(IniFile& file, const std::string& original, bool read)
    : file_(file), original_(original), read_(read), large_(original.size() >= kParseOnceBytes) {}

void FileListings::ListWhileThePassRuns() {
  if (!read_ || !large_) return;
  const std::wstring copy = Wide(file_.CompanionForThePlatform(Companion::kReadCopy));
  const std::wstring path = Wide(file_.PathForThePlatform());
  old_thread_.Start([this, copy, path] {
    listed_copy_ = CopyAsRead() && GiveParseOnceTime(copy);
    old_listing_.emplace(listed_copy_ ? copy : path);
    ListEverything(*old_listing_);
  });
}

PlatformListing& FileListings::OldListing(bool from_a_copy) {
  old_thread_.Join();
  if (!old_listing_ || (from_a_copy && !listed_copy_)) {
    const std::wstring copy = Wide(file_.CompanionForThePlatform(Companion::kReadCopy));
    listed_copy_ = (from_a_copy || large_) && CopyAsRead() && GiveParseOnceTime(copy);
    old_listing_.emplace(listed_copy_ ? copy : Wide(file_.PathForThePlatform()));
  }
  return *old_listing_;
}

// The file itself may be saved meanwhile: the copy holds it as read. A missing file has none,
// and lists as missing.
bool FileListings::CopyAsRead() {
  if (made_copy_) return true;
  if (!read_) return false;
  std::string ignored;
  made_copy_ = file_.WriteCompanion(Companion::kReadCopy, original_, &ignored) == Step::kDone;
  return made_copy_;
}

bool FileListings::ReadsAgree(const ReadLog& reads, const std::vector<SeenKeyNames>& key_names,
                              std::string* why) {
  const auto agree = [&](ProfileListing& listing) {
    return toolsini::ReadsAgree(listing, reads, why) &&
           toolsini::KeyNamesAgree(listing, key_names, why);
  };
  return agree(OldListing(false)) || (!listed_copy_ && agree(OldListing(true)));
}

// ---- The new content listed

void FileListings::ListNewContent(const Pieces& bytes) {
  if (SizeOf(bytes) < kParseOnceBytes) return;
  old_thread_.Join();
  std::string ignored;
  made_new_copy_ =
      file_.WriteCompanion(Companion::kPlatformCopy, Joined(bytes), &ignored) == Step::kDone;
  if (!made_new_copy_) return;  // the new file itself is listed instead
  const std::wstring copy = Wide(file_.CompanionForThePlatform(Companion::kPlatformCopy));
  new_thread_.Start([this, copy] {
    if (!GiveParseOnceTime(copy)) return;
    new_listing_.emplace(copy);
    ListEverything(*new_listing_);
  });
}

// The new file itself is listed with the time it has: a time given to it here would make the
// file's edge take it for one another program wrote since.
bool FileListings::WritesAgree(const Text& new_file, const std::vector<MadeWrite>& writes,
                               std::string* why) {
  new_thread_.Join();
  std::optional<PlatformListing> of_the_file;
  PlatformListing& after = new_listing_ ? *new_listing_ : of_the_file.emplace(Wide(new_file));
  return toolsini::WritesAgree(OldListing(false), after, writes, why) ||
         (!listed_copy_ && toolsini::WritesAgree(OldListing(true), after, writes, why));
}

// ---- The copies gone

void FileListings::EndNewContent() {
  new_thread_.Join();
  new_listing_.reset();
  if (made_new_copy_) file_.RemoveCompanion(Companion::kPlatformCopy);
  made_new_copy_ = false;
}

void FileListings::Drop() {
  EndNewContent();
  old_thread_.Join();
  old_listing_.reset();
  listed_copy_ = false;
  if (made_copy_) file_.RemoveCompanion(Companion::kReadCopy);
  made_copy_ = false;
}

}  // namespace toolsini::win32
