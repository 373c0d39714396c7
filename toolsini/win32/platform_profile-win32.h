#ifndef QVREG_TOOLSINI_PLATFORM_PROFILE_WIN32_H_
#define QVREG_TOOLSINI_PLATFORM_PROFILE_WIN32_H_

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolsini/platform_check.h"
#include "toolsini/store/text.h"

// The platform's own profile functions on one file, by its full path: the reference that the
// Windows build holds the store against, and the writer it falls back to. Windows-only.

namespace toolsini::win32 {

// GetPrivateProfileStringW: `key` of `section`, or `fallback`, cut to `capacity` - 1 units and
// terminated; the number of units copied.
size_t PlatformRead(const std::wstring& path, TextView section, TextView key, TextView fallback,
                    char16_t* buffer, size_t capacity);

// GetPrivateProfileStringW with no key name: the names of the keys of `section`.
std::vector<Text> PlatformKeyNames(const std::wstring& path, TextView section);

// WritePrivateProfileStringW. Wine's writer ignores the result of each write it makes, so a
// true here does not say that the file holds the value.
bool PlatformWrite(const std::wstring& path, TextView section, TextView key, TextView value,
                   std::string* error);

// The file as GetPrivateProfileSectionNamesW and GetPrivateProfileSectionW list it, each call
// made once and kept. A missing file lists nothing. Under Wine each call reads and parses a file
// changed within the last 2 s anew, so each is made with a buffer that holds the whole listing at
// once: no listing has more units than the file has bytes.
class PlatformListing : public ProfileListing {
 public:
  explicit PlatformListing(std::wstring path);
  const std::vector<TextView>& Names() override;
  const std::vector<TextView>& Lines(TextView section) override;

 private:
  std::wstring path_;
  size_t units_ = 0;  // a buffer this long holds every listing of the file
  bool have_names_ = false;
  std::vector<TextView> names_;
  std::unordered_map<Text, std::vector<TextView>> lines_;  // by folded section name
  std::vector<wchar_t> scratch_;                           // each call's buffer
  std::deque<std::vector<wchar_t>> buffers_;               // what the views point into
};

// Under Wine the profile functions parse a file anew at each call while its last-write time is
// less than about 2 s old, and reuse the parse while the time stays as it was. This gives the
// file a last-write time in the past that no other file this process lists has had, so that its
// listings cost one parse. Only for the run's own copies, which replace nothing.
bool GiveParseOnceTime(const std::wstring& path);

// Whether the platform keeps a file of this name in the registry instead (IniFileMapping):
// there its profile functions never read the file.
bool MappedToRegistry(const std::wstring& file_name);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_PLATFORM_PROFILE_WIN32_H_
