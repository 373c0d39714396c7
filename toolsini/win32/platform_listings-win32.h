#ifndef QVREG_TOOLSINI_PLATFORM_LISTINGS_WIN32_H_
#define QVREG_TOOLSINI_PLATFORM_LISTINGS_WIN32_H_

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolsini/file_edge.h"
#include "toolsini/file_io.h"
#include "toolsini/platform_check.h"
#include "toolsini/store/text.h"
#include "toolsini/win32/platform_profile-win32.h"

// The file as read and a new content for it as the platform's reader lists them, for a session
// that holds its decisions against that reader (platform_check.h). Windows-only.

namespace toolsini::win32 {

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
  void Start(std::function<void()> work);
  void Join();

 private:
  static DWORD WINAPI Run(void* self);
  std::function<void()> work_;
  HANDLE thread_ = nullptr;
};

// The listings of one state of the file, each made once. A small file is listed itself. A large
// one is copied beside it (Companion::kReadCopy) with a time of its own in the past, so that the
// platform parses it once for all the listings (Wine parses a file changed within 2 s anew at
// each call, a few milliseconds for a large one), and that on a thread while the pass runs. Where
// the file's own listing disagrees, a copy decides, so that another program's save meanwhile
// (which the commit finds anyway) cannot make the two seem to disagree. Where no copy can be
// made (a folder that may not be written, a full disk), the file itself stands.
//
// A large new content is copied too (Companion::kPlatformCopy) and parsed on a thread while the
// reads are compared and the new file is written and flushed. The copies are the run's own: they
// are made through the file's edge, anew, under the lock, and go with Drop or the listings.
class FileListings {
 public:
  // Of the file `file` has read (`read`: there was a file), whose bytes are `original`; both
  // outlive the listings, and the bytes do not change while they live.
  FileListings(IniFile& file, const std::string& original, bool read);
  ~FileListings() { Drop(); }
  FileListings(const FileListings&) = delete;
  FileListings& operator=(const FileListings&) = delete;

  // Starts listing a large file on a thread; nothing else may call the file's edge until the
  // next call of the listings.
  void ListWhileThePassRuns();
  // Whether each read and each listing of keys the pass made is what the platform gives for the
  // file as read; false with the first disagreement in `why`.
  bool ReadsAgree(const ReadLog& reads, const std::vector<SeenKeyNames>& key_names,
                  std::string* why);
  // Starts listing the new content `bytes` on a thread, where it is large.
  void ListNewContent(const Pieces& bytes);
  // Whether the new content reads as the file as read with `writes` made (WritesAgree): the copy
  // ListNewContent made where it made one, else the file `new_file` (in the form the platform's
  // functions open) holding it.
  bool WritesAgree(const Text& new_file, const std::vector<MadeWrite>& writes, std::string* why);
  // The new content's listing ends and its copy goes: a commit that made it is over.
  void EndNewContent();
  // The threads end and the copies go, so that nothing of the run's is left beside the file
  // once it is committed; a listing asked for later is made anew.
  void Drop();

 private:
  PlatformListing& OldListing(bool from_a_copy);
  bool CopyAsRead();

  IniFile& file_;
  const std::string& original_;
  const bool read_;
  const bool large_;
  std::optional<PlatformListing> old_listing_;
  bool listed_copy_ = false;  // old_listing_ lists the copy as read
  bool made_copy_ = false;    // the copy as read stands beside the file
  Background old_thread_;     // makes old_listing_ of a large file while the pass runs
  std::optional<PlatformListing> new_listing_;  // of the copy of a large new content
  bool made_new_copy_ = false;
  Background new_thread_;  // makes new_listing_ while the new file is written
};

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_PLATFORM_LISTINGS_WIN32_H_
