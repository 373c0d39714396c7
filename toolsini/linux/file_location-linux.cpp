// Where the profile file is, on Linux.
//
//   Paths          splitting a path, the directory's absolute path for messages
//   Directories    opening one for reading where allowed, else with O_PATH
//   Letter case    finding the file's name in any ASCII letter case, as Windows does
//   Links          walking a link's target one directory at a time, so that a link on the way is
//                  held to the same rules (link_rules-linux.h)
//   FileLocation   Find, and what the other rooms ask of it
#include "toolsini/linux/file_location-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/messages.h"
#include "toolsini/linux/link_rules-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// The kernel gives up following after this many links.
constexpr int kMaxLinks = 40;

// ---- Paths

struct PathParts {
  std::string folder;  // "." where the path names none
  std::string name;    // the last component
};

PathParts SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// The directory's absolute path, for messages only: nothing is ever opened by it. The kernel
// names it in /proc/self/fd; `fallback` is the path it was opened by.
std::string FolderPathOf(int folder, const std::string& fallback) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (length > 0 && buffer[0] == '/') {
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks a directory removed meanwhile; the message names where it was.
    constexpr std::string_view kRemoved = " (deleted)";
    struct stat st;
    if (path.size() > kRemoved.size() &&
        path.compare(path.size() - kRemoved.size(), kRemoved.size(), kRemoved) == 0 &&
        fstat(folder, &st) == 0 && st.st_nlink == 0) {
      path.resize(path.size() - kRemoved.size());
    }
    return path;
  }
  if (!fallback.empty() && fallback[0] == '/') return fallback;
  if (getcwd(buffer, sizeof buffer) == nullptr) return fallback;
  return fallback == "." ? std::string(buffer) : JoinPath(buffer, fallback);
}

// ---- Directories

// Opened for reading where allowed, so that the directory can be flushed and listed; one that
// may only be searched is opened with O_PATH, which still serves every *at call.
int OpenFolder(int base, const char* path, bool* readable) {
  int fd = openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = openat(base, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// ---- Letter case

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The directory's entries that are `name` in some letter case; false where the directory may
// not be listed.
bool ListSpellings(int folder, bool readable, const std::string& name,
                   std::vector<std::string>* matches) {
  const int listing = readable ? openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  while (const struct dirent* entry = readdir(dir)) {
    if (EqualsIgnoringAsciiCase(entry->d_name, name)) matches->push_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

// ---- Links

// The target of the link `name` in `folder`; 0, or the errno of the failed readlinkat.
int ReadLink(int folder, const std::string& name, std::string* target) {
  target->assign(PATH_MAX + 1, '\0');
  const ssize_t length = readlinkat(folder, name.c_str(), target->data(), target->size());
  if (length < 0) return errno;
  target->resize(static_cast<size_t>(length));
  return 0;
}

// A walk through directories one component at a time, holding at every step a descriptor of the
// directory it has reached. The descriptor it starts at is not its own.
class FolderWalk {
 public:
  FolderWalk(int start, std::string start_path)
      : start_(start), current_(start), path_(std::move(start_path)) {}
  ~FolderWalk() {
    if (current_ != start_) close(current_);
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  int current() const { return current_; }
  const std::string& path() const { return path_; }
  bool done() const { return pending_.empty(); }

  // Puts the components of `path` before those still to walk; an absolute path starts again at
  // the root. 0, or the errno of the root's failed open.
  int Push(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
      const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (root < 0) return errno;
      MoveTo(root, "/");
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    pending_.insert(pending_.end(), parts.rbegin(), parts.rend());
    return 0;
  }

  std::string Next() {
    std::string part = std::move(pending_.back());
    pending_.pop_back();
    return part;
  }

  void MoveTo(int next, std::string next_path) {
    if (current_ != start_) close(current_);
    current_ = next;
    path_ = std::move(next_path);
  }

 private:
  const int start_;
  int current_;
  std::string path_;
  std::vector<std::string> pending_;  // the next at the back
};

// One step of a walk into the link `part` (`st`): its target's components come next.
bool WalkIntoLink(FolderWalk* walk, const std::string& part, const struct stat& st,
                  const std::string& part_path, const std::string& link_path, int* links,
                  std::vector<FollowedLink>* followed, std::string* error) {
  if (++*links > kMaxLinks) {
    *error = SystemError(Say<Id::kCannotBeFollowed>(Quoted(link_path)), ELOOP);
    return false;
  }
  uid_t owner = 0;
  if (!MayFollow(walk->current(), st, part_path, &owner, error)) return false;
  followed->push_back({owner, part_path});
  std::string next;
  if (const int saved_errno = ReadLink(walk->current(), part, &next)) {
    *error = SystemError(Say<Id::kCannotReadLink>(Quoted(part_path)), saved_errno);
    return false;
  }
  if (const int saved_errno = walk->Push(next)) {
    *error = SystemError(Say<Id::kCannotOpenFolder>("'/'"), saved_errno);
    return false;
  }
  return true;
}

// One step of a walk into the directory `part` (`st`).
bool WalkIntoFolder(FolderWalk* walk, const std::string& part, const struct stat& st,
                    const std::string& part_path, const std::string& link_path,
                    std::string* error) {
  if (!S_ISDIR(st.st_mode)) {
    *error = SystemError(Say<Id::kNoFolderOnTheWay>(Quoted(part_path), Quoted(link_path)), ENOTDIR);
    return false;
  }
  const int next =
      openat(walk->current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotOpenFolder>(Quoted(part_path)), saved_errno);
    return false;
  }
  walk->MoveTo(next, part == ".." ? FolderPathOf(next, part_path) : part_path);
  return true;
}

// Walks to the directory `target` names, which the link `link_path` leads to.
bool WalkTo(const std::string& target, const std::string& link_path, FolderWalk* walk,
            std::vector<FollowedLink>* followed, std::string* error) {
  if (const int saved_errno = walk->Push(target)) {
    *error = SystemError(Say<Id::kCannotOpenFolder>("'/'"), saved_errno);
    return false;
  }
  int links = 0;
  while (!walk->done()) {
    const std::string part = walk->Next();
    if (part == ".") continue;
    const std::string part_path = JoinPath(walk->path(), part);
    struct stat st;
    if (fstatat(walk->current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int saved_errno = errno;
      *error = SystemError(Say<Id::kCannotOpenFolderOfLink>(Quoted(part_path), Quoted(link_path)),
                           saved_errno);
      return false;
    }
    const bool walked =
        S_ISLNK(st.st_mode)
            ? WalkIntoLink(walk, part, st, part_path, link_path, &links, followed, error)
            : WalkIntoFolder(walk, part, st, part_path, link_path, error);
    if (!walked) return false;
  }
  return true;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// ---- FileLocation

FileLocation::~FileLocation() {
  if (folder_ >= 0) close(folder_);
}

bool FileLocation::Find(const Text& windows_path, struct stat* st, bool* present,
                        std::string* error) {
  std::string path = ToUtf8(windows_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!Locate(path, st, present, error) || !Follow(st, present, error)) return false;
  if (!*present) return true;
  // A link is followed only to a file of its owner's or the runner's: the owner of a directory
  // root works in could otherwise point root at root's own files.
  for (const FollowedLink& link : followed_) {
    if (link.owner != geteuid() && link.owner != st->st_uid) {
      *error = Say<Id::kForeignLinkToForeignFile>(Quoted(link.path));
      return false;
    }
  }
  return true;
}

bool FileLocation::MayUse(const struct stat& file, std::string* error) const {
  if (!S_ISREG(file.st_mode) || file.st_nlink <= 1) return true;
  struct stat folder;
  if (fstat(folder_, &folder) != 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotExamineFolder>(Quoted(FolderPath())), saved_errno);
    return false;
  }
  if (OthersMayHaveLinked(folder, file)) return true;
  *error = Say<Id::kHardLinksInOpenFolder>(QuotedForMessages());
  return false;
}

std::vector<std::string> FileLocation::OtherSpellings() const {
  std::vector<std::string> matches;
  ListSpellings(folder_, folder_readable_, name_, &matches);
  matches.erase(std::remove(matches.begin(), matches.end(), name_), matches.end());
  std::sort(matches.begin(), matches.end());
  return matches;
}

bool FileLocation::Locate(const std::string& path, struct stat* st, bool* present,
                          std::string* error) {
  PathParts parts = SplitPath(path);
  name_ = std::move(parts.name);
  folder_ = OpenFolder(AT_FDCWD, parts.folder.c_str(), &folder_readable_);
  if (folder_ < 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotOpenFolder>(Quoted(FolderPathOf(-1, parts.folder))),
                         saved_errno);
    return false;
  }
  folder_hint_ = std::move(parts.folder);
  *present = fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  if (*present) return true;
  if (errno != ENOENT) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotLookUp>(QuotedForMessages()), saved_errno);
    return false;
  }
  return FindInAnyCase(st, present, error);
}

// Windows finds the file in any letter case. The order of a directory's entries differs between
// file systems, so where several spellings are there, none is the one the IDE will read on every
// machine: the user must choose.
bool FileLocation::FindInAnyCase(struct stat* st, bool* present, std::string* error) {
  std::vector<std::string> matches;
  if (!ListSpellings(folder_, folder_readable_, name_, &matches)) {
    // A new file could sit beside one in other letter case and hide it from the IDE.
    *error = Say<Id::kFolderNotListable>(Quoted(FolderPath()), Quoted(name_));
    return false;
  }
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string names;
    for (const std::string& match : matches) {
      names += (names.empty() ? "" : Say<Id::kListSeparator>()) + Quoted(match);
    }
    *error = Say<Id::kSeveralSpellings>(Quoted(FolderPath()), Quoted(name_), names);
    return false;
  }
  if (matches.size() == 1) {
    name_ = matches.front();
    *present = fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  return true;
}

// `st` and `present` are what the name was found to be, and become what the link leads to.
bool FileLocation::Follow(struct stat* st, bool* present, std::string* error) {
  for (int hops = 0;; ++hops) {
    if (hops > 0) {
      *present = fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!*present && errno != ENOENT) {
        const int saved_errno = errno;
        *error = SystemError(Say<Id::kCannotLookUp>(QuotedForMessages()), saved_errno);
        return false;
      }
    }
    if (!*present) return true;  // the snapshot tells a dangling link from a missing file
    if (!S_ISLNK(st->st_mode)) return true;
    if (hops == 0) link_path_ = path();
    if (hops == kMaxLinks) {
      *error = SystemError(Say<Id::kCannotBeFollowed>(QuotedForMessages()), ELOOP);
      return false;
    }
    if (!FollowOnce(*st, error)) return false;
  }
}

// Moves to what the link `link` (the name in the directory) points at.
bool FileLocation::FollowOnce(const struct stat& link, std::string* error) {
  uid_t owner = 0;
  if (!MayFollow(folder_, link, path(), &owner, error)) return false;
  followed_.push_back({owner, path()});
  std::string target;
  if (const int saved_errno = ReadLink(folder_, name_, &target)) {
    *error = SystemError(Say<Id::kCannotReadLink>(QuotedForMessages()), saved_errno);
    return false;
  }
  PathParts parts = SplitPath(target);
  if (parts.name.empty() || parts.name == "." || parts.name == "..") {
    *error = Say<Id::kLinkToFolder>(QuotedForMessages());
    return false;
  }
  if (!OpenLinkedFolder(parts.folder, error)) return false;
  name_ = std::move(parts.name);
  through_link_ = true;
  return true;
}

// Opens the directory part of a link's target one component at a time, so that a link on the
// way is held to the same rule as the last one.
bool FileLocation::OpenLinkedFolder(const std::string& target, std::string* error) {
  int folder = -1;
  bool readable = false;
  std::string folder_path;
  {
    FolderWalk walk(folder_, FolderPath());
    if (!WalkTo(target, link_path_, &walk, &followed_, error)) return false;
    // The last directory is opened for reading where allowed, so that it can be flushed.
    folder = OpenFolder(walk.current(), ".", &readable);
    if (folder < 0) {
      const int saved_errno = errno;
      *error = SystemError(Say<Id::kCannotOpenFolder>(Quoted(walk.path())), saved_errno);
      return false;
    }
    folder_path = walk.path();
  }  // the walk lets go of the directory it reached
  close(folder_);
  folder_ = folder;
  folder_readable_ = readable;
  folder_hint_ = std::move(folder_path);
  folder_path_.clear();
  return true;
}

bool FileLocation::Names(const std::string& name, const struct stat& file) const {
  struct stat named;
  return fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, file);
}

void FileLocation::FlushFolder() const {
  if (folder_readable_) fsync(folder_);
}

// Asked of the kernel only when a message or a link's walk needs it, which a run that succeeds on
// a file that is no link never does.
const std::string& FileLocation::FolderPath() const {
  if (folder_path_.empty()) folder_path_ = FolderPathOf(folder_, folder_hint_);
  return folder_path_;
}

std::string FileLocation::path() const { return JoinPath(FolderPath(), name_); }

std::string FileLocation::PathInFolder(const std::string& name) const {
  return JoinPath(FolderPath(), name);
}

std::string FileLocation::QuotedForMessages() const {
  return through_link_ ? Say<Id::kWhereTheLinkPoints>(Quoted(path()), Quoted(link_path_))
                       : Quoted(path());
}

}  // namespace toolsini
