// The VirtualStore copies of TOOLS.INI. The map of this room:
//   - the folders whose writes Windows virtualizes, from the registry and the Windows folder;
//   - the profiles whose copies count: every one of the profile list for an elevated run (an
//     installer), the runner's own otherwise;
//   - each copy that exists.
// The registry is read through ntdll, as elsewhere in this edge: advapi32 costs a run under Wine
// more than its work.
#include <windows.h>

#include <string>
#include <vector>

#include "toolsini/other_copies.h"
#include "toolsini/win32/file_attributes-win32.h"
#include "toolsini/win32/ntdll-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini {

namespace {

using win32::Wide;

// Declared from their documentation: the user-mode headers lack them.
struct KeyBasicInformation {
  LARGE_INTEGER last_write_time;
  ULONG title_index;
  ULONG name_length;  // in bytes
  WCHAR name[1];
};
struct KeyValuePartialInformation {
  ULONG title_index;
  ULONG type;
  ULONG data_length;
  UCHAR data[1];
};
constexpr int kKeyBasicInformation = 0;
constexpr int kKeyValuePartialInformation = 2;

extern "C" {
NTSTATUS NTAPI NtEnumerateKey(HANDLE key, ULONG index, int information_class, PVOID information,
                              ULONG length, PULONG result_length);
NTSTATUS NTAPI NtQueryValueKey(HANDLE key, PUNICODE_STRING name, int information_class,
                               PVOID information, ULONG length, PULONG result_length);
}

constexpr wchar_t kProfileList[] =
    L"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t kCurrentVersion[] =
    L"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion";

class Key {
 public:
  // `name` is absolute, or relative to `parent`. A 32-bit run sees the 64-bit view: that is where
  // the system's own folders and the profiles are named.
  Key(const std::wstring& name, HANDLE parent = nullptr) {
    UNICODE_STRING unicode;
    RtlInitUnicodeString(&unicode, name.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, parent, nullptr);
    if (!NT_SUCCESS(NtOpenKey(&handle_, KEY_READ | KEY_WOW64_64KEY, &attributes))) {
      handle_ = nullptr;
    }
  }
  ~Key() {
    if (handle_ != nullptr) NtClose(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HANDLE get() const { return handle_; }

  // A string value, its environment variables expanded; empty where there is none.
  std::wstring String(const wchar_t* value_name) const {
    if (handle_ == nullptr) return {};
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, value_name);
    std::vector<unsigned char> buffer(1024);
    ULONG needed = 0;
    NTSTATUS status;
    while ((status = NtQueryValueKey(handle_, &name, kKeyValuePartialInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size()), &needed)) ==
               static_cast<NTSTATUS>(0x80000005L) ||        // STATUS_BUFFER_OVERFLOW
           status == static_cast<NTSTATUS>(0xC0000023L)) {  // STATUS_BUFFER_TOO_SMALL
      if (needed <= buffer.size()) return {};
      buffer.resize(needed);
    }
    if (!NT_SUCCESS(status)) return {};
    const auto* value = reinterpret_cast<const KeyValuePartialInformation*>(buffer.data());
    if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) return {};
    std::wstring text(reinterpret_cast<const wchar_t*>(value->data),
                      value->data_length / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (value->type == REG_SZ) return text;
    std::wstring expanded(32768, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), expanded.data(),
                                                   static_cast<DWORD>(expanded.size()));
    if (length == 0 || length > expanded.size()) return text;
    expanded.resize(length - 1);
    return expanded;
  }

  // The names of its subkeys.
  std::vector<std::wstring> Subkeys() const {
    std::vector<std::wstring> names;
    if (handle_ == nullptr) return names;
    std::vector<unsigned char> buffer(1024);
    for (ULONG index = 0;; ++index) {
      ULONG needed = 0;
      if (!NT_SUCCESS(NtEnumerateKey(handle_, index, kKeyBasicInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size()), &needed))) {
        return names;
      }
      const auto* key = reinterpret_cast<const KeyBasicInformation*>(buffer.data());
      names.emplace_back(key->name, key->name_length / sizeof(wchar_t));
    }
  }

 private:
  HANDLE handle_ = nullptr;
};

std::wstring WithoutEndSeparator(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Whether `path` lies inside `folder` (letter case ignored, as the file system ignores it).
bool Inside(const std::wstring& path, const std::wstring& folder) {
  if (folder.size() < 3 || path.size() <= folder.size() || path[folder.size()] != L'\\') {
    return false;
  }
  return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

bool Virtualized(const std::wstring& path) {
  std::vector<std::wstring> folders;
  const Key current_version(kCurrentVersion);
  for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir"}) {
    folders.push_back(current_version.String(name));
  }
  folders.push_back(Key(kProfileList).String(L"ProgramData"));
  wchar_t windows[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(windows, length);
  for (const std::wstring& folder : folders) {
    if (!folder.empty() && Inside(path, WithoutEndSeparator(folder))) return true;
  }
  return false;
}

// The runner's security identifier as text, and whether the run is elevated.
bool OwnToken(std::wstring* sid, bool* elevated) {
  std::vector<unsigned char> user;
  if (!win32::RunnerOfTheProcess(&user, elevated)) return false;
  UNICODE_STRING text;
  if (!NT_SUCCESS(RtlConvertSidToUnicodeString(
          &text, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, TRUE))) {
    return false;
  }
  sid->assign(text.Buffer, text.Length / sizeof(wchar_t));
  RtlFreeUnicodeString(&text);
  return true;
}

// The local application data folder of each profile whose copies count.
std::vector<std::wstring> LocalAppDataFolders() {
  std::vector<std::wstring> folders;
  std::wstring own_sid;
  bool elevated = false;
  const bool known = OwnToken(&own_sid, &elevated);
  const Key list(kProfileList);
  for (const std::wstring& sid : list.Subkeys()) {
    if (!elevated && (!known || CompareStringOrdinal(sid.c_str(), -1, own_sid.c_str(), -1, TRUE) !=
                                    CSTR_EQUAL)) {
      continue;
    }
    const std::wstring profile = Key(sid, list.get()).String(L"ProfileImagePath");
    if (!profile.empty()) folders.push_back(WithoutEndSeparator(profile) + L"\\AppData\\Local");
  }
  if (folders.empty() && !elevated) {
    // A runner the profile list does not name: the folder its environment gives.
    wchar_t own[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", own, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folders.push_back(WithoutEndSeparator(own));
  }
  return folders;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::vector<Text> OtherCopiesTheIdeMayRead(const Text& path) {
  std::vector<Text> copies;
  std::wstring full(32768, L'\0');
  DWORD length =
      GetFullPathNameW(Wide(path).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return copies;
  full.resize(length);
  // Only a path on a drive letter is virtualized.
  if (full.size() < 4 || full[1] != L':' || full[2] != L'\\') return copies;
  // The same folder by its short name is virtualized as by its long one. The system makes a short
  // name with a '~' in it, and the long name is asked for only then: the question is eight round
  // trips to Wine's server, on every run.
  if (full.find(L'~') != std::wstring::npos) {
    std::wstring long_path(32768, L'\0');
    length = GetLongPathNameW(full.c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
    if (length > 0 && length < long_path.size()) full.assign(long_path.data(), length);
  }
  if (!Virtualized(full)) return copies;
  const std::wstring rest = full.substr(2);
  for (const std::wstring& folder : LocalAppDataFolders()) {
    const std::wstring copy = folder + L"\\VirtualStore" + rest;
    if (IsFile(copy)) copies.push_back(win32::Narrow16(copy));
  }
  return copies;
}

}  // namespace toolsini
