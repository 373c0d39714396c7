#include <algorithm>
#include <optional>
#include <utility>

#include "toolsini/file_io.h"
#include "toolsini/profile_in_memory.h"
#include "toolsini/platform_profile.h"

namespace toolsini {

namespace {

// The last state of the file that was read or written. A scan reads thousands of keys from
// one unchanged file; the identity check before each use still lets every read see every
// write, this process's or another's.
struct ParsedFile {
  std::string path;
  FileIdentity identity;
  bool trusted = false;  // the identity tells this state from any later one
  std::optional<Profile> profile;
};

ParsedFile& Cached() {
  static ParsedFile cached;
  return cached;
}

const FileIdentity* KnownIdentity(const LocatedFile& file) {
  const ParsedFile& cached = Cached();
  return cached.profile && cached.trusted && cached.path == file.absolute_path ? &cached.identity
                                                                               : nullptr;
}

const Profile& Remember(const LocatedFile& file, const FileIdentity& identity, std::string bytes) {
  ParsedFile& cached = Cached();
  cached.path = file.absolute_path;
  cached.identity = identity;
  cached.trusted = !(identity == FileIdentity{});
  cached.profile.emplace(std::move(bytes));
  return *cached.profile;
}

}  // namespace

size_t ReadProfileValue(TextView section, TextView key, TextView fallback, char16_t* buffer,
                        size_t capacity, const Text& path) {
  if (capacity == 0) return 0;
  std::optional<Text> value;
  LocatedFile file;
  std::string error;
  if (LocateIniFile(path, &file, &error)) {
    LoadedFile loaded = LoadIniFile(file, KnownIdentity(file), /*for_writing=*/false);
    if (loaded.result == LoadResult::kLoaded) {
      Remember(file, loaded.identity, std::move(loaded.bytes));
    }
    if (loaded.result == LoadResult::kLoaded || loaded.result == LoadResult::kUnchanged) {
      value = Cached().profile->Read(section, key);
    }
  }
  const TextView text = value ? TextView(*value) : fallback;
  const size_t count = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = u'\0';
  return count;
}

bool WriteProfileValue(TextView section, TextView key, TextView value, const Text& path,
                       std::string* error) {
  LocatedFile file;
  if (!LocateIniFile(path, &file, error)) return false;
  LoadedFile loaded = LoadIniFile(file, KnownIdentity(file), /*for_writing=*/true);
  if (loaded.result == LoadResult::kUnusable) {
    *error = loaded.error;
    return false;
  }
  if (loaded.result == LoadResult::kLoaded) {
    Remember(file, loaded.identity, std::move(loaded.bytes));
  }
  if (loaded.result == LoadResult::kMissing) file.exists = false;
  const Profile empty{std::string()};
  const Profile& current = loaded.result == LoadResult::kMissing ? empty : *Cached().profile;

  std::string bytes;
  if (!current.Write(section, key, value, &bytes, error)) return false;
  if (loaded.result != LoadResult::kMissing && bytes == current.bytes()) return true;

  FileIdentity identity;
  if (!ReplaceIniFile(file, bytes, &identity, error)) return false;
  Remember(file, identity, std::move(bytes));
  return true;
}

namespace {
int g_session_lock = -1;
}  // namespace

void BeginProfileSession(const Text& path) {
  LocatedFile file;
  std::string error;
  // A folder that cannot be locked or listed is no reason to refuse the pass; the pass then
  // runs as it would without the session.
  if (!LocateIniFile(path, &file, &error)) return;
  g_session_lock = LockFolderOf(file);
  RemoveAbandonedTemporaries(file);
}

void EndProfileSession() {
  UnlockFolder(g_session_lock);
  g_session_lock = -1;
}

}  // namespace toolsini
