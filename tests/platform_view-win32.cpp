/*
 * Reads a whole profile file through the Windows profile functions into nested maps. The section
 * names are fetched first, then the key names of each section, then each value by name, so a
 * repeated name gets the value that a lookup by name finds. Both lists of names come back as one
 * buffer of terminated strings, which SplitList takes apart.
 */
#include <windows.h>

#include <vector>

#include "tests/platform_view.h"

namespace support {

namespace {

// Splits a list of terminated strings that ends with an empty one.
std::vector<std::wstring> SplitList(const std::vector<wchar_t>& buffer, DWORD length) {
  std::vector<std::wstring> items;
  for (DWORD i = 0; i < length && buffer[i] != L'\0';) {
    std::wstring item(&buffer[i]);
    i += static_cast<DWORD>(item.size()) + 1;
    items.push_back(item);
  }
  return items;
}

}  // namespace

PlatformView ReadPlatformView(const std::wstring& path, const std::wstring& fallback) {
  constexpr DWORD kSize = 1 << 16;
  std::vector<wchar_t> buffer(kSize);
  PlatformView view;
  const DWORD names = GetPrivateProfileSectionNamesW(buffer.data(), kSize, path.c_str());
  // SplitList has copied the names out by now, so the loop may reuse the buffer for values.
  for (const std::wstring& section : SplitList(buffer, names)) {
    if (view.count(section) != 0) continue;
    std::vector<wchar_t> key_buffer(kSize);
    const DWORD keys = GetPrivateProfileStringW(section.c_str(), nullptr, L"", key_buffer.data(),
                                                kSize, path.c_str());
    auto& entries = view[section];
    for (const std::wstring& key : SplitList(key_buffer, keys)) {
      GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(), kSize,
                               path.c_str());
      entries.emplace(key, buffer.data());
    }
  }
  return view;
}

}  // namespace support
