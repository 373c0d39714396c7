// Which file a path names on Windows. The map of this room:
//   - the full path, split into folder and name;
//   - the name's spelling in its folder, in any letter case (Wine keeps the Linux file system's
//     case, so a folder may hold several spellings);
//   - a link's target, which is the file the platform's reader reads.
#include <algorithm>
#include <string>
#include <vector>

#include "toolsini/lock_protocol.h"
#include "toolsini/win32/file_edge-win32.h"

namespace toolsini::win32 {

namespace {

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return FoldAscii(x) == FoldAscii(y); });
}

std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

void Split(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  const size_t slash = path.find_last_of(L"\\/");
  *folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
  *name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // A drive's root keeps its separator: "C:" alone would name the drive's current folder.
  if (folder->size() == 2 && (*folder)[1] == L':') *folder += L'\\';
}

// The folder's entries whose names equal `name` without regard to ASCII letter case.
std::vector<std::wstring> Spellings(const std::wstring& folder, const std::wstring& name) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  const std::wstring pattern = folder + (folder.back() == L'\\' ? L"*" : L"\\*");
  const HANDLE listing =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return found;
  do {
    if (EqualsIgnoringAsciiCase(entry.cFileName, name)) found.push_back(entry.cFileName);
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  std::sort(found.begin(), found.end());
  return found;
}

bool SameObject(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

Handle OpenForInfo(const std::wstring& path) {
  // No access asked: nothing is read, and no share mode of another program is met.
  return Handle(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The path the system reaches `file` by, links resolved, in the drive-letter form.
bool FinalPath(HANDLE file, std::wstring* path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    *path = L"\\\\" + buffer.substr(8);
  } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
    *path = buffer.substr(4);
  } else {
    *path = buffer;
  }
  return true;
}

}  // namespace

std::wstring Location::Companion(toolsini::Companion which) const {
  return folder + L"\\" + Wide(FromUtf8(CompanionName(Utf8(name), which)));
}

std::string Location::QuotedForMessages() const {
  return link.empty() ? Quoted(path())
                      : Quoted(path()) + " (where the link " + Quoted(link) + " points)";
}

void RemoveLeftCompanions(const Location& location) {
  // One look at the folder, where a run that was not killed left nothing.
  const std::wstring lock = location.Companion(Companion::kLock);
  const std::wstring stem = lock.substr(0, lock.size() - (sizeof ".lock" - 1));
  WIN32_FIND_DATAW entry;
  const HANDLE found = FindFirstFileExW((stem + L".*").c_str(), FindExInfoBasic, &entry,
                                        FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> left;
  do left.push_back(entry.cFileName);
  while (FindNextFileW(found, &entry));
  FindClose(found);
  for (const Companion which : kLeftovers) {
    const std::wstring path = location.Companion(which);
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    if (std::find(left.begin(), left.end(), name) != left.end()) DeleteFileW(path.c_str());
  }
}

bool Locate(TextView windows_path, Location* location, std::string* error) {
  Split(FullPathOf(Wide(windows_path)), &location->folder, &location->name);
  if (location->name.empty()) {
    *error = Quoted(location->folder) + ": names a folder, not a file";
    return false;
  }
  if (location->folder.back() == L'\\') location->folder.pop_back();
  location->link.clear();

  WIN32_FIND_DATAW entry;
  const HANDLE found = FindFirstFileExW(location->path().c_str(), FindExInfoBasic, &entry,
                                        FindExSearchNameMatch, nullptr, 0);
  const bool exact = found != INVALID_HANDLE_VALUE && location->name == entry.cFileName;
  if (found != INVALID_HANDLE_VALUE) FindClose(found);
  if (!exact) {
    const std::vector<std::wstring> spellings = Spellings(location->folder, location->name);
    if (std::find(spellings.begin(), spellings.end(), location->name) == spellings.end()) {
      if (spellings.size() > 1) {
        std::string names;
        for (const std::wstring& spelling : spellings) {
          names += (names.empty() ? "" : ", ") + Quoted(spelling);
        }
        *error = "the folder " + Quoted(location->folder) + " holds several spellings of " +
                 Quoted(location->name) + " (" + names +
                 "); keep the one the IDE uses and remove the others";
        return false;
      }
      if (spellings.size() == 1) location->name = spellings.front();
    }
  }

  const Handle file = OpenForInfo(location->path());
  std::wstring final_path;
  if (!file.valid() || !FinalPath(file.get(), &final_path)) return true;  // Load says why
  std::wstring final_folder, final_name;
  Split(final_path, &final_folder, &final_name);
  if (final_folder.back() == L'\\') final_folder.pop_back();
  if (final_name == location->name) {
    if (EqualsIgnoringAsciiCase(final_folder, location->folder)) return true;
    const Handle folder = OpenForInfo(location->folder);
    const Handle real_folder = OpenForInfo(final_folder);
    if (folder.valid() && real_folder.valid() && SameObject(folder.get(), real_folder.get())) {
      return true;  // the folder's own spelling stays, as the user knows it
    }
  }
  location->link = location->path();
  location->folder = final_folder;
  location->name = final_name;
  return true;
}

}  // namespace toolsini::win32
