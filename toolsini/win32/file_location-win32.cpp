// Which file a path names on Windows. The map of this room:
//   - the full path, split into folder and name;
//   - the name's spelling in its folder, in any letter case (Wine keeps the Linux file system's
//     case, so a folder may hold several spellings);
//   - a link's target, which is the file the platform's reader reads;
//   - every path in the "\\?\" form, which no length limit of the platform's path parsing
//     meets (the companions' names are 12 characters longer than the file's);
//   - the run's own files beside it: what stands under their names is looked at before it is
//     touched, and removed through a handle that was checked, never by name.
#include "toolsini/win32/file_location-win32.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolsini/lock_protocol.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

namespace {

// The form of a full path that the platform takes as it is, of any length: "\\?\C:\..." and
// "\\?\UNC\server\share\...". Full paths only: no "." or ".." is resolved in it.
std::wstring LongForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 2 && path[1] == L':') return L"\\\\?\\" + path;
  return path;
}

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
  const std::wstring pattern = LongForm(folder + (folder.back() == L'\\' ? L"*" : L"\\*"));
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
  return Handle(CreateFileW(LongForm(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Under Wine, the path of `file` as the system's object name gives it ("\??\C:\..."), in the
// "\\?\" form: Wine's GetFinalPathNameByHandleW asks for it into a buffer of MAX_PATH characters,
// and fails for a longer path, which a file of the run's beside one near that limit has.
bool ObjectPath(HANDLE file, std::wstring* path) {
  std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 2 * MAX_PATH);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQueryObject(file, ObjectNameInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &needed);
    if (NT_SUCCESS(status)) break;
    if (needed <= buffer.size()) return false;
    buffer.resize(needed);
  }
  const UNICODE_STRING& name = reinterpret_cast<OBJECT_NAME_INFORMATION*>(buffer.data())->Name;
  const std::wstring named(name.Buffer, name.Length / sizeof(wchar_t));
  if (named.rfind(L"\\??\\", 0) != 0) return false;
  *path = L"\\\\?\\" + named.substr(4);
  return true;
}

// The path the system reaches `file` by, links resolved, in the drive-letter form.
bool FinalPath(HANDLE file, std::wstring* path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 && (!UnderWine() || !ObjectPath(file, &buffer))) return false;
    if (length == 0) break;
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

std::wstring Location::path() const { return LongForm(folder + L"\\" + name); }

std::wstring Location::Companion(toolsini::Companion which) const {
  return LongForm(folder + L"\\" + Wide(FromUtf8(CompanionName(Utf8(name), which))));
}

std::string Location::QuotedForMessages() const {
  if (link.empty()) return Quoted(path());
  if (link == path()) return Say<Id::kWhereALinkPoints>(Quoted(path()));
  return Say<Id::kWhereTheLinkPoints>(Quoted(path()), Quoted(link));
}

std::wstring PlainForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

namespace {

// The plain short (8.3) form of an existing file or folder, or empty where there is none.
std::wstring ShortForm(const std::wstring& path) {
  std::wstring short_form(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetShortPathNameW(LongForm(PlainForm(path)).c_str(), short_form.data(),
                                           static_cast<DWORD>(short_form.size()));
    if (length == 0) return std::wstring();
    if (length < short_form.size()) {
      short_form.resize(length);
      return PlainForm(short_form);
    }
    short_form.resize(length);
  }
}

}  // namespace

std::wstring ForThePlatform(const std::wstring& path) {
  const std::wstring plain = PlainForm(path);
  if (plain.size() < MAX_PATH) return plain;
  const std::wstring short_form = ShortForm(plain);
  return !short_form.empty() && short_form.size() < MAX_PATH ? short_form : LongForm(plain);
}

std::wstring PathForThePlatform(const Location& location) {
  size_t longest = location.name.size();
  for (const Companion which : kLeftovers) {
    const std::wstring companion = location.Companion(which);
    longest = std::max(longest, companion.size() - companion.find_last_of(L'\\') - 1);
  }
  const std::wstring plain = location.folder + L"\\" + location.name;
  if (location.folder.size() + 1 + longest < MAX_PATH) return plain;
  // The folder's short form, and the file's own name, from which its companions' are made.
  const std::wstring folder = ShortForm(location.folder);
  if (folder.empty() || folder.size() + 1 + longest >= MAX_PATH) return LongForm(plain);
  return (folder.back() == L'\\' ? folder : folder + L"\\") + location.name;
}

std::string InTheWay(const std::wstring& path, const std::string& what) {
  return Say<Id::kWinInTheWay>(Quoted(path), what);
}

Standing OpenCompanion(const Location& location, toolsini::Companion which, DWORD access,
                       Handle* file, std::string* why) {
  const std::wstring path = location.Companion(which);
  // The name itself, never what a link there points to; a folder opens too, to be seen.
  *file = Handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file->valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Standing::kNothing;
    *why = Say<Id::kWinCannotBeOpened>(Quoted(path), SystemErrorText(code));
    SetLastError(code);
    return Standing::kFailed;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileType(file->get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(file->get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    file->Close();
    *why = InTheWay(path, Say<Id::kInTheWayNotAFile>());
    return Standing::kInTheWay;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    file->Close();
    *why = InTheWay(path, Say<Id::kInTheWayReparsePoint>());
    return Standing::kInTheWay;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file->Close();
    *why = InTheWay(path, Say<Id::kInTheWayFolder>());
    return Standing::kInTheWay;
  }
  // Wine shows a Unix link as the file it points to, and opens that: only the path the system
  // reached tells them apart. Windows opened the name itself, a link being a reparse point.
  if (!UnderWine()) return Standing::kOpened;
  std::wstring reached, folder_reached;
  const Handle folder = OpenForInfo(location.folder);
  if (!FinalPath(file->get(), &reached) || !folder.valid() ||
      !FinalPath(folder.get(), &folder_reached) ||
      !EqualsIgnoringAsciiCase(
          reached, folder_reached + L"\\" + path.substr(path.find_last_of(L'\\') + 1))) {
    file->Close();
    *why = InTheWay(path, reached.empty() ? Say<Id::kInTheWayLink>()
                                          : Say<Id::kInTheWayLinkTo>(Quoted(reached)));
    return Standing::kInTheWay;
  }
  return Standing::kOpened;
}

bool RemoveOpened(HANDLE file) {
  FILE_DISPOSITION_INFO remove{TRUE};
  if (SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove)) return true;
  // A read-only file cannot be removed; a file of the run's own need not stay read-only. One
  // with other names is another's too (a witness is the old file's second name): its attribute
  // is theirs.
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (GetLastError() != ERROR_ACCESS_DENIED ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      standard.NumberOfLinks != 1) {
    return false;
  }
  const DWORD left = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  basic = FILE_BASIC_INFO{};  // times of 0 stay as they are
  basic.FileAttributes = left == 0 ? FILE_ATTRIBUTE_NORMAL : left;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
}

namespace {

// Under Wine, whether anything stands under `path`, a Unix link to nothing included, which no
// listing or look shows: an exclusive create fails wherever anything does. What the create makes
// where nothing stands goes when its handle closes.
bool Occupied(const std::wstring& path, DWORD share = kShareAll) {
  const Handle probe(CreateFileW(path.c_str(), DELETE, share, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  const DWORD code = probe.valid() ? ERROR_SUCCESS : GetLastError();
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

// On Windows, the names of the folder's entries that begin as the lock file's name does, up to
// its last dot: one listing, where a run that was not killed left nothing.
std::vector<std::wstring> ListedCompanions(const Location& location) {
  const std::wstring lock = location.Companion(Companion::kLock);
  const std::wstring stem = lock.substr(0, lock.size() - (sizeof ".lock" - 1));
  std::vector<std::wstring> listed;
  WIN32_FIND_DATAW entry;
  const HANDLE found = FindFirstFileExW((stem + L".*").c_str(), FindExInfoBasic, &entry,
                                        FindExSearchNameMatch, nullptr, 0);
  if (found != INVALID_HANDLE_VALUE) {
    do listed.push_back(entry.cFileName);
    while (FindNextFileW(found, &entry));
    FindClose(found);
  }
  return listed;
}

}  // namespace

bool Unseen(const std::wstring& path, DWORD share) {
  if (!UnderWine()) return false;  // Windows shows a link to nothing as a reparse point
  return Occupied(path, share);
}

bool ClearLeftCompanions(const Location& location, std::string* error) {
  // Under Wine each name gets the exclusive create that alone meets a link to nothing, and that
  // meets whatever else stands there too: a listing beside it would show nothing more, and cost
  // as much as two of those creates (each a round trip to Wine's server or more). Windows shows
  // everything in one listing.
  const bool wine = UnderWine();
  const std::vector<std::wstring> listed =
      wine ? std::vector<std::wstring>() : ListedCompanions(location);
  for (const Companion which : kLeftovers) {
    const std::wstring path = location.Companion(which);
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    if (wine ? !Occupied(path) : std::find(listed.begin(), listed.end(), name) == listed.end()) {
      continue;
    }
    Handle file;
    switch (OpenCompanion(location, which, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          &file, error)) {
      case Standing::kInTheWay:
        return false;
      case Standing::kOpened:
        // Where another program holds the old file without sharing its removal, its second
        // name stays for now: the commit counts it, and the next run removes it.
        RemoveOpened(file.get());
        break;
      case Standing::kNothing:
        // Under Wine what the create met and no open reaches is a link to nothing, unless it
        // went in the meantime.
        if (wine && Occupied(path)) {
          *error = InTheWay(path, Say<Id::kInTheWayUnopenable>());
          return false;
        }
        break;
      case Standing::kFailed:
        break;
    }
  }
  error->clear();
  return true;
}

void MarkLinkToNothing(Location* location) {
  if (!location->link.empty()) return;
  const DWORD attributes = GetFileAttributesW(location->path().c_str());
  bool to_nothing = false;
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Windows shows the link itself; its target is missing where the file cannot be opened.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      const Handle target = OpenForInfo(location->path());
      const DWORD code = target.valid() ? ERROR_SUCCESS : GetLastError();
      to_nothing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
  } else if (UnderWine() && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // Hidden under Wine but from an exclusive create. What it makes shares nothing, so that a
    // Win32 program that opens the name in this moment is refused (a reader reads nothing, as
    // where nothing stands there), and goes when its handle closes, the run killed or not.
    to_nothing = Unseen(location->path(), 0);
  }
  if (to_nothing) location->link = location->path();
}

bool Locate(TextView windows_path, Location* location, std::string* error) {
  Split(FullPathOf(Wide(windows_path)), &location->folder, &location->name);
  if (location->name.empty()) {
    *error = Say<Id::kWinNamesFolder>(Quoted(location->folder));
    return false;
  }
  if (location->folder.back() == L'\\') location->folder.pop_back();
  location->link.clear();

  // Nearly always the name is spelled so in its folder and no link: the path the system reaches
  // it by says so, and the look at the folder's spellings is saved (under Wine four round trips
  // to its server). The system reaches an entry spelled exactly so where there is one.
  {
    const Handle file = OpenForInfo(location->path());
    std::wstring final_path, final_folder, final_name;
    if (file.valid() && FinalPath(file.get(), &final_path)) {
      Split(final_path, &final_folder, &final_name);
      if (final_folder.back() == L'\\') final_folder.pop_back();
      if (final_name == location->name && EqualsIgnoringAsciiCase(final_folder, location->folder)) {
        return true;
      }
    }
  }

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
          names += (names.empty() ? "" : Say<Id::kListSeparator>()) + Quoted(spelling);
        }
        *error =
            Say<Id::kSeveralSpellings>(Quoted(location->folder), Quoted(location->name), names);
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

std::wstring CompanionForThePlatform(const Location& location, toolsini::Companion which) {
  const std::wstring path = PathForThePlatform(location);
  const std::wstring companion = location.Companion(which);
  return path.substr(0, path.find_last_of(L'\\') + 1) +
         companion.substr(companion.find_last_of(L'\\') + 1);
}

void FlushFolder(const std::wstring& folder) {
  const Handle handle(CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.valid()) FlushFileBuffers(handle.get());
}

}  // namespace toolsini::win32
