// The platform's profile functions. The map of this room:
//   - one key read and written, as the pass would on the platform alone;
//   - listings of a file's sections and of a section's lines, for the checks;
//   - the registry mapping, under which the platform reads no file at all.
#include "toolsini/win32/platform_profile-win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "toolsini/win32/ntdll-win32.h"
#include "toolsini/win32/system-win32.h"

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
std::vector<TextView> SplitList(const std::vector<wchar_t>& buffer, DWORD length) {
  std::vector<TextView> items;
  const TextView list(reinterpret_cast<const char16_t*>(buffer.data()), length);
  for (size_t at = 0; at < list.size() && list[at] != u'\0';) {
    size_t end = list.find(u'\0', at);
    if (end == TextView::npos) end = list.size();
    items.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// Calls `list` with ever larger buffers, from `units`, until the list fits (a list cut short is
// returned as two units less than the buffer), and keeps what it listed in `buffers`. The call
// is made into `scratch`, used again by every call: a buffer as large as the file for each of a
// large file's sections would cost more to clear than the listings do. A listing that fills more
// than half of it keeps the buffer itself instead of a copy (under Wine a copy of a listing of
// 10,000 entries, 800 KB, took 0.7 to 2.7 ms, most of it the new memory's first touch); a later
// call makes a new one.
template <typename List>
std::vector<TextView> Listed(size_t units, std::vector<wchar_t>* scratch,
                             std::deque<std::vector<wchar_t>>* buffers, List list) {
  // Never an empty buffer, which the platform fills with nothing at all (a missing file).
  const size_t wanted = std::max<size_t>(units, 1 << 10);
  if (scratch->size() < wanted) scratch->resize(wanted);
  for (;;) {
    const DWORD length = list(scratch->data(), static_cast<DWORD>(scratch->size()));
    if (length + 2 < scratch->size() || scratch->size() >= (1u << 30)) {
      if (length + 1 > scratch->size() / 2) {
        std::vector<wchar_t>& kept = buffers->emplace_back(std::move(*scratch));
        scratch->clear();
        return SplitList(kept, length);
      }
      std::vector<wchar_t>& kept =
          buffers->emplace_back(scratch->begin(), scratch->begin() + length + 1);
      return SplitList(kept, length);
    }
    scratch->assign(scratch->size() * 4, L'\0');
  }
}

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

std::vector<Text> PlatformKeyNames(const std::wstring& path, TextView section) {
  std::vector<wchar_t> scratch;
  std::deque<std::vector<wchar_t>> buffers;
  const Terminated name(section);
  std::vector<Text> names;
  for (const TextView key : Listed(1 << 12, &scratch, &buffers, [&](wchar_t*buffer, DWORD size) {
         return GetPrivateProfileStringW(name.get(), nullptr, L"", buffer, size, path.c_str());
       })) {
    names.emplace_back(key);
  }
  return names;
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

PlatformListing::PlatformListing(std::wstring path) : path_(std::move(path)) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) {
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    units_ = static_cast<size_t>(std::min<uint64_t>(size, 1u << 30)) + 16;
  }
}

const std::vector<TextView>& PlatformListing::Names() {
  if (!have_names_) {
    names_ = Listed(units_, &scratch_, &buffers_, [this](wchar_t* buffer, DWORD size) {
      return GetPrivateProfileSectionNamesW(buffer, size, path_.c_str());
    });
    have_names_ = true;
  }
  return names_;
}

const std::vector<TextView>& PlatformListing::Lines(TextView section) {
  const auto [at, added] = lines_.emplace(Folded(section), std::vector<TextView>());
  if (added) {
    const Terminated name(section);
    at->second = Listed(units_, &scratch_, &buffers_, [&](wchar_t* buffer, DWORD size) {
      return GetPrivateProfileSectionW(name.get(), buffer, size, path_.c_str());
    });
  }
  return at->second;
}

namespace {

bool SetLastWriteTime(const std::wstring& path, const FILETIME& time) {
  const Handle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  return file.valid() && SetFileTime(file.get(), nullptr, nullptr, &time);
}

}  // namespace

bool GiveParseOnceTime(const std::wstring& path) {
  // From 2000-01-01 on, a second apart for each file given one: no file keeps a time that old
  // by chance, and no two files this process lists share one.
  static std::atomic<uint64_t> given{0};
  const uint64_t ticks = 125911584000000000ull + 10000000ull * given++;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetLastWriteTime(path, time);
}

bool MappedToRegistry(const std::wstring& file_name) {
  // Through ntdll rather than RegOpenKeyExW: advapi32 would be loaded for this one look.
  const std::wstring key =
      L"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"
      L"IniFileMapping\\" +
      file_name;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, key.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE mapping = nullptr;
  if (!NT_SUCCESS(NtOpenKey(&mapping, KEY_QUERY_VALUE, &attributes))) return false;
  NtClose(mapping);
  return true;
}

}  // namespace toolsini::win32
