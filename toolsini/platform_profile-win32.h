#ifndef QVREG_TOOLSINI_PLATFORM_PROFILE_WIN32_H_
#define QVREG_TOOLSINI_PLATFORM_PROFILE_WIN32_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolsini/platform_check.h"
#include "toolsini/text.h"

// The platform's own profile functions on one file, by its full path: the reference that the
// Windows build holds the store against, and the writer it falls back to. Windows-only.

namespace toolsini::win32 {

// GetPrivateProfileStringW: `key` of `section`, or `fallback`, cut to `capacity` - 1 units and
// terminated; the number of units copied.
size_t PlatformRead(const std::wstring& path, TextView section, TextView key, TextView fallback,
                    char16_t* buffer, size_t capacity);

// WritePrivateProfileStringW. Wine's writer ignores the result of each write it makes, so a
// true here does not say that the file holds the value.
bool PlatformWrite(const std::wstring& path, TextView section, TextView key, TextView value,
                   std::string* error);

// The file as GetPrivateProfileSectionNamesW and GetPrivateProfileSectionW list it, each call
// made once and kept. A missing file lists nothing.
class PlatformListing : public ProfileListing {
 public:
  explicit PlatformListing(std::wstring path) : path_(std::move(path)) {}
  const std::vector<Text>& Names() override;
  const std::vector<Text>& Lines(TextView section) override;

 private:
  std::wstring path_;
  bool have_names_ = false;
  std::vector<Text> names_;
  std::unordered_map<Text, std::vector<Text>> lines_;  // by folded section name
};

// Whether the platform keeps a file of this name in the registry instead (IniFileMapping):
// there its profile functions never read the file.
bool MappedToRegistry(const std::wstring& file_name);

// Makes every check of the store against the platform disagree, for tests of the fallback:
// under Wine the store reads as the platform does.
void SetPlatformDisagreesForTesting(bool disagrees);
bool PlatformDisagreesForTesting();

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_PLATFORM_PROFILE_WIN32_H_
