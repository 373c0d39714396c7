// The platform's profile functions. The map of this room:
//   - one key read and written, as the pass would on the platform alone;
//   - listings of a file's sections and of a section's lines, for the checks;
//   - the registry mapping, under which the platform reads no file at all.
#include "toolsini/platform_profile-win32.h"

#include <windows.h>

#include <utility>

#include "toolsini/file_edge-win32.h"

namespace toolsini::win32 {

namespace {

// The profile functions take terminated strings; views need not be.
struct Terminated {
  explicit Terminated(TextView text) : text_(text) {}
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(text_.c_str()); }

 private:
  Text text_;
};

// Splits a list of terminated strings that ends with an empty one.
std::vector<Text> SplitList(const std::vector<wchar_t>& buffer, DWORD length) {
  std::vector<Text> items;
  for (DWORD at = 0; at < length && buffer[at] != L'\0';) {
    const Text item(reinterpret_cast<const char16_t*>(&buffer[at]));
    at += static_cast<DWORD>(item.size()) + 1;
    items.push_back(item);
  }
  return items;
}

// Calls `list` with ever larger buffers until the list fits: a list cut short is returned as
// two units less than the buffer.
template <typename List>
std::vector<Text> Listed(List list) {
  std::vector<wchar_t> buffer(1 << 14);
  for (;;) {
    const DWORD length = list(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length + 2 < buffer.size() || buffer.size() >= (1u << 30)) {
      return SplitList(buffer, length);
    }
    buffer.assign(buffer.size() * 4, L'\0');
  }
}

bool g_disagrees_for_testing = false;

Text Folded(TextView text) {
  Text folded(text);
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return folded;
}

}  // namespace

size_t PlatformRead(const std::wstring& path, TextView section, TextView key, TextView fallback,
                    char16_t* buffer, size_t capacity) {
  return GetPrivateProfileStringW(Terminated(section).get(), Terminated(key).get(),
                                  Terminated(fallback).get(), reinterpret_cast<wchar_t*>(buffer),
                                  static_cast<DWORD>(capacity), path.c_str());
}

bool PlatformWrite(const std::wstring& path, TextView section, TextView key, TextView value,
                   std::string* error) {
  if (WritePrivateProfileStringW(Terminated(section).get(), Terminated(key).get(),
                                 Terminated(value).get(), path.c_str())) {
    return true;
  }
  *error = Quoted(path) + ": " + SystemErrorText(GetLastError());
  return false;
}

const std::vector<Text>& PlatformListing::Names() {
  if (!have_names_) {
    names_ = Listed([this](wchar_t* buffer, DWORD size) {
      return GetPrivateProfileSectionNamesW(buffer, size, path_.c_str());
    });
    have_names_ = true;
  }
  return names_;
}

const std::vector<Text>& PlatformListing::Lines(TextView section) {
  const auto [at, added] = lines_.emplace(Folded(section), std::vector<Text>());
  if (added) {
    const Terminated name(section);
    at->second = Listed([&](wchar_t* buffer, DWORD size) {
      return GetPrivateProfileSectionW(name.get(), buffer, size, path_.c_str());
    });
  }
  return at->second;
}

bool MappedToRegistry(const std::wstring& file_name) {
  const std::wstring key =
      L"Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\" + file_name;
  HKEY mapping = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &mapping) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(mapping);
  return true;
}

void SetPlatformDisagreesForTesting(bool disagrees) { g_disagrees_for_testing = disagrees; }
bool PlatformDisagreesForTesting() { return g_disagrees_for_testing; }

}  // namespace toolsini::win32
