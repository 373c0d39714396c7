#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "toolsini/file_io.h"

namespace toolsini {

namespace {

// A larger TOOLS.INI is no configuration file; refusing it keeps memory bounded.
constexpr uint64_t kMaxFileBytes = 256ull << 20;
// Reads of a file that keeps changing under them, before giving up.
constexpr int kReadAttempts = 5;
// How long a file without a lease must stay the same before it is taken for saved.
constexpr std::chrono::milliseconds kSettled{1000};
// The kernel gives up following after this many links.
constexpr int kMaxLinks = 40;

std::chrono::milliseconds g_lock_wait{10000};
std::chrono::milliseconds g_writer_wait{3000};
std::function<void()> g_before_commit;

using Clock = std::chrono::steady_clock;

std::string SystemError(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder's absolute path, for messages only: nothing is ever opened by it.
std::string FolderPathOf(int folder, const std::string& fallback) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (length > 0 && buffer[0] == '/') {
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks a folder removed meanwhile; the message names where it was.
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
  return fallback == "." ? std::string(buffer) : Join(buffer, fallback);
}

// Folders are opened for reading where allowed, so that they can be flushed and listed; one
// that may only be searched still serves every *at call.
int OpenFolder(int base, const char* path, bool* readable) {
  int fd = openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = openat(base, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// Straight into the string: a buffer of its own would be more memory to touch, and a copy.
bool ReadAll(int fd, uint64_t expected, std::string* bytes) {
  // One more byte than expected, so that a file grown meanwhile fills the buffer and is noticed.
  bytes->resize(static_cast<size_t>(std::min(expected, kMaxFileBytes)) + 1);
  size_t size = 0;
  for (;;) {
    if (size == bytes->size()) {
      if (size > kMaxFileBytes) {
        errno = EFBIG;
        return false;
      }
      bytes->resize(static_cast<size_t>(std::min<uint64_t>(2 * size, kMaxFileBytes + 1)));
    }
    const ssize_t got = read(fd, bytes->data() + size, bytes->size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  bytes->resize(size);
  return true;
}

size_t SizeOf(const Pieces& pieces) {
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  return size;
}

// `written`, where given, gets how many bytes reached the file, a failure too.
bool WriteAllAt(int fd, const Pieces& pieces, off_t offset, size_t* written = nullptr) {
  const off_t first = offset;
  const auto done = [&](bool ok) {
    if (written != nullptr) *written = static_cast<size_t>(offset - first);
    return ok;
  };
  std::vector<struct iovec> parts;
  parts.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  size_t next = 0;
  while (next < parts.size()) {
    const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
    ssize_t put = pwritev(fd, &parts[next], count, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return done(false);
    offset += put;
    // A short write goes on from where it stopped.
    while (next < parts.size() && static_cast<size_t>(put) >= parts[next].iov_len) {
      put -= static_cast<ssize_t>(parts[next].iov_len);
      ++next;
    }
    if (put > 0) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + put;
      parts[next].iov_len -= static_cast<size_t>(put);
    }
  }
  return done(true);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A small file of the kernel's, whole; empty where it cannot be read.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// The process that holds an flock on the file, from the kernel's table, to name in a message.
// A line reads "1: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF" (blocked waiters add "->").
std::string FlockHolder(const struct stat& st) {
  const std::string locks = ReadProcFile("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino);
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    std::vector<std::string> fields;
    size_t at = start;
    while (at < end) {
      while (at < end && locks[at] == ' ') ++at;
      const size_t word = at;
      while (at < end && locks[at] != ' ') ++at;
      if (at > word) fields.push_back(locks.substr(word, at - word));
    }
    start = end + 1;
    if (fields.size() < 6 || fields[1] != "FLOCK") continue;
    const std::string& where = fields[5];
    if (where.size() < inode.size() ||
        where.compare(where.size() - inode.size(), inode.size(), inode) != 0) {
      continue;
    }
    const std::string& pid = fields[4];
    std::string name = ReadProcFile("/proc/" + pid + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return "another process";
}

// A read lease can be had only while no process has the file open for writing; it is how a
// save in progress by another program is told from a finished one.
enum class Lease { kHeld, kWriterBusy, kUnavailable };

Lease TakeReadLease(int fd) {
  // The kernel signals a lease break; the tool learns of it by asking, so the signal must not
  // end the process.
  static const bool signal_kept_off = [] {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGIO, SIG_IGN);
    }
    return true;
  }();
  (void)signal_kept_off;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  // EACCES: the runner does not own the file; EINVAL: the file system has no leases.
  return errno == EAGAIN || errno == EBUSY ? Lease::kWriterBusy : Lease::kUnavailable;
}

// Waits, within the bound, until no other program has the file open for writing.
Lease WaitForWriters(int fd) {
  // The clock is read only once there is something to wait for.
  std::optional<Clock::time_point> deadline;
  for (;;) {
    const Lease lease = TakeReadLease(fd);
    if (lease != Lease::kWriterBusy) return lease;
    if (!deadline) deadline = Clock::now() + g_writer_wait;
    if (Clock::now() >= *deadline) return lease;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool LeaseStillHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

// Where no lease can be had, a file changed a moment ago, or one that is empty, may be a save in
// progress (the IDE truncates, then writes): wait until it has stayed the same for a while.
void WaitUntilSettled(int fd) {
  const auto deadline = Clock::now() + g_writer_wait;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  FileIdentity last = IdentityOf(st);
  auto stable_since = Clock::now();
  const auto recent = [&st] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t now_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const int64_t changed_ns = std::max(IdentityOf(st).mtime_ns, IdentityOf(st).ctime_ns);
    return now_ns - changed_ns < std::chrono::nanoseconds(kSettled).count();
  };
  if (st.st_size != 0 && !recent()) return;
  while (Clock::now() < deadline && Clock::now() - stable_since < kSettled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fstat(fd, &st) != 0) return;
    if (IdentityOf(st) != last) {
      last = IdentityOf(st);
      stable_since = Clock::now();
    }
  }
}

void ReleaseLease(int fd) { fcntl(fd, F_SETLEASE, F_UNLCK); }

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         mtime_ns == other.mtime_ns && ctime_ns == other.ctime_ns;
}

void SetWaitLimitsForTesting(std::chrono::milliseconds lock, std::chrono::milliseconds writer) {
  g_lock_wait = lock;
  g_writer_wait = writer;
}

void SetBeforeCommitHookForTesting(std::function<void()> hook) {
  g_before_commit = std::move(hook);
}

// The Linux part of the file: descriptors of its folder, of the lock file and of the file as read.
struct IniFile::Edge {
  ~Edge();
  bool Open(const Text& windows_path, std::string* error);
  State Load(std::string* bytes, std::string* error);
  CommitOutcome Commit(const Pieces& bytes, const std::string& original, std::string* error);
  std::string path() const;

  bool Locate(const std::string& path, struct stat* st, bool* present, std::string* error);
  bool Follow(struct stat* st, bool* present, std::string* error);
  bool OpenLinkedFolder(const std::string& target, std::string* error);
  bool MayFollow(int folder, const struct stat& link, const std::string& link_path,
                 std::string* error) const;
  bool Lock(std::string* error);
  void Unlock();
  CommitOutcome CheckUnchanged(std::string* error) const;
  CommitOutcome CommitByRename(const Pieces& bytes, std::string* error);
  CommitOutcome CommitInPlace(const Pieces& bytes, const std::string& original, std::string* error);
  bool CanCarryIdentity();
  std::string WriterBusyMessage() const;
  std::string Named() const;  // for messages
  const std::string& FolderPath() const;

  int folder_ = -1;                  // the real file's folder
  bool folder_readable_ = false;     // opened for reading, so that it can be flushed
  std::string folder_hint_;          // the folder's path as given or walked
  mutable std::string folder_path_;  // absolute, for messages, once one needs it
  std::string name_;                 // the entry in that folder
  bool through_link_ = false;
  std::string link_path_;     // the name as found, before any link was followed
  int lock_ = -1;             // the lock file, which becomes the new file at a commit by rename
  struct stat lock_stat_ {};  // as created, with the owner and group it was given since
  bool lock_empty_ = true;
  bool lock_in_place_ = false;  // a commit put it in the file's place
  std::string lock_name_;
  std::string lock_error_;  // why there is no lock, where the folder allows none
  int read_fd_ = -1;        // the file as Load read it
  struct stat read_stat_ {};
  bool exists_ = false;
  bool writer_busy_ = false;  // another program still had it open for writing when it was read
};

IniFile::Edge::~Edge() {
  Unlock();
  if (read_fd_ >= 0) close(read_fd_);
  if (folder_ >= 0) close(folder_);
}

// Asked of the kernel only when a message needs it, which a run that succeeds never does; the
// message may still be about to take errno.
const std::string& IniFile::Edge::FolderPath() const {
  if (folder_path_.empty()) {
    const int saved = errno;
    folder_path_ = FolderPathOf(folder_, folder_hint_);
    errno = saved;
  }
  return folder_path_;
}

std::string IniFile::Edge::path() const { return Join(FolderPath(), name_); }

std::string IniFile::Edge::Named() const {
  return through_link_ ? Quoted(path()) + " (where the link " + Quoted(link_path_) + " points)"
                       : Quoted(path());
}

std::string IniFile::Edge::WriterBusyMessage() const {
  return Named() +
         " is held open for writing by another program; close it (the IDE?) and run "
         "qvreg again";
}

bool IniFile::Edge::Open(const Text& windows_path, std::string* error) {
  std::string path = ToUtf8(windows_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  struct stat st;
  bool present = false;
  if (!Locate(path, &st, &present, error) || !Follow(&st, &present, error)) return false;
  // Nothing to lock for what is no file to change: Load says why, and no lock file is made
  // beside whatever a link points at.
  if (present ? !S_ISREG(st.st_mode) : through_link_) return true;
  return Lock(error);
}

bool IniFile::Edge::Locate(const std::string& path, struct stat* st, bool* present,
                           std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  folder_ = OpenFolder(AT_FDCWD, folder.c_str(), &folder_readable_);
  if (folder_ < 0) {
    const int open_errno = errno;
    *error = SystemError("cannot open the folder " + Quoted(FolderPathOf(-1, folder)), open_errno);
    return false;
  }
  folder_hint_ = folder;

  *present = fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  if (*present) return true;
  if (errno != ENOENT) {
    *error = SystemError("cannot look up " + Named(), errno);
    return false;
  }
  // Windows finds the file in any letter case. The order of a folder's entries differs between
  // file systems, so where several spellings are there, none is the one the IDE will read on
  // every machine: the user must choose.
  const int listing =
      folder_readable_ ? openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    // A new file could sit beside one in other letter case and hide it from the IDE.
    *error = "the folder " + Quoted(FolderPath()) + " has no " + Quoted(name_) +
             " and may not be listed, so a file of that name in other letter case cannot be "
             "ruled out; allow listing it (chmod u+r) and run qvreg again";
    return false;
  }
  std::vector<std::string> matches;
  while (const struct dirent* entry = readdir(dir)) {
    if (EqualsIgnoringAsciiCase(entry->d_name, name_)) matches.push_back(entry->d_name);
  }
  closedir(dir);
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string names;
    for (const std::string& match : matches) names += (names.empty() ? "" : ", ") + Quoted(match);
    *error = "the folder " + Quoted(FolderPath()) + " holds several spellings of " + Quoted(name_) +
             " (" + names + "); keep the one the IDE uses and remove the others";
    return false;
  }
  if (matches.size() == 1) {
    name_ = matches.front();
    *present = fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  return true;
}

// The kernel's protected-symlinks rule: in a folder that others may write, only a link of the
// runner's or of the folder's owner is followed, since anyone else's may have been put there to
// aim the run at a file of the runner's.
bool IniFile::Edge::MayFollow(int folder, const struct stat& link, const std::string& link_path,
                              std::string* error) const {
  struct stat folder_st;
  if (fstat(folder, &folder_st) != 0) {
    *error = SystemError("cannot examine the folder of " + Quoted(link_path), errno);
    return false;
  }
  const uid_t runner = geteuid();
  const bool others_may_write =
      folder_st.st_uid != runner || (folder_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!others_may_write || link.st_uid == runner || link.st_uid == folder_st.st_uid) return true;
  *error = Quoted(link_path) +
           " is a symbolic link that another user may have put there (its folder may be written "
           "by others and the link belongs to neither you nor the folder's owner); it is not "
           "followed";
  return false;
}

// Opens the folder part of a link's target one component at a time, so that a link on the way
// is held to the same rule as the last one.
bool IniFile::Edge::OpenLinkedFolder(const std::string& target, std::string* error) {
  std::vector<std::string> pending;  // components still to walk, the next at the back
  const auto push_path = [&pending](const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  int current = folder_;
  std::string current_path = FolderPath();
  const auto move_to = [&](int next, const std::string& next_path) {
    if (current != folder_) close(current);
    current = next;
    current_path = next_path;
  };
  const auto fail = [&](const std::string& why) {
    *error = why;
    if (current != folder_) close(current);
    return false;
  };
  const auto to_root = [&]() {
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return false;
    move_to(root, "/");
    return true;
  };
  if (!target.empty() && target[0] == '/' && !to_root()) {
    return fail(SystemError("cannot open the folder '/'", errno));
  }
  push_path(target);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.back();
    pending.pop_back();
    if (part == ".") continue;
    const std::string part_path = Join(current_path, part);
    struct stat st;
    if (fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(SystemError("cannot open the folder " + Quoted(part_path) + " that " +
                                  Quoted(link_path_) + " leads to",
                              errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks)
        return fail(SystemError(Quoted(link_path_) + " cannot be followed", ELOOP));
      if (!MayFollow(current, st, part_path, error)) return fail(*error);
      std::string next(PATH_MAX + 1, '\0');
      const ssize_t length = readlinkat(current, part.c_str(), next.data(), next.size());
      if (length < 0) return fail(SystemError("cannot read the link " + Quoted(part_path), errno));
      next.resize(static_cast<size_t>(length));
      if (!next.empty() && next[0] == '/' && !to_root()) {
        return fail(SystemError("cannot open the folder '/'", errno));
      }
      push_path(next);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail(SystemError(Quoted(part_path) + " on the way to what " + Quoted(link_path_) +
                                  " points at is no folder",
                              ENOTDIR));
    }
    const int next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(SystemError("cannot open the folder " + Quoted(part_path), errno));
    move_to(next, part == ".." ? FolderPathOf(next, part_path) : part_path);
  }
  // The last folder is opened for reading where allowed, so that it can be flushed.
  bool readable = false;
  const int folder = OpenFolder(current, ".", &readable);
  if (folder < 0) {
    return fail(SystemError("cannot open the folder " + Quoted(current_path), errno));
  }
  if (current != folder_) close(current);
  close(folder_);
  folder_ = folder;
  folder_readable_ = readable;
  folder_hint_ = current_path;
  folder_path_.clear();
  return true;
}

// `st` and `present` are what the name was found to be, and become what the link leads to.
bool IniFile::Edge::Follow(struct stat* st, bool* present, std::string* error) {
  for (int hops = 0;; ++hops) {
    if (hops > 0) {
      *present = fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!*present && errno != ENOENT) {
        *error = SystemError("cannot look up " + Named(), errno);
        return false;
      }
    }
    if (!*present) return true;  // Load tells a dangling link from a missing file
    if (!S_ISLNK(st->st_mode)) return true;
    if (hops == 0) link_path_ = path();
    if (hops == kMaxLinks) {
      *error = SystemError(Named() + " cannot be followed", ELOOP);
      return false;
    }
    if (!MayFollow(folder_, *st, path(), error)) return false;
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t length = readlinkat(folder_, name_.c_str(), target.data(), target.size());
    if (length < 0) {
      *error = SystemError("cannot read the link " + Named(), errno);
      return false;
    }
    target.resize(static_cast<size_t>(length));
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
      *error = Named() + " is a symbolic link to a folder, not to a file";
      return false;
    }
    if (!OpenLinkedFolder(folder, error)) return false;
    name_ = name;
    through_link_ = true;
  }
}

// The lock is a file created exclusively beside the real file, which a user who may only read
// the folder cannot make, and which works where the folder cannot be listed. Its creator holds
// an flock on it for as long as it lives, so that the file a killed run left is told from one in
// use, and taken over.
bool IniFile::Edge::Lock(std::string* error) {
  lock_name_ = ".qvreg-" + name_ + ".lock";
  const auto lock_path = [this] { return Join(FolderPath(), lock_name_); };
  std::optional<Clock::time_point> deadline;  // set at the first wait
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    const int fd = openat(folder_, lock_name_.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct stat opened, named;
      // A run that took the file for a dead one's in the moment before the flock holds it now;
      // or it has removed it: either way the lock is not this run's.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
          fstatat(folder_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(opened, named)) {
        lock_ = fd;
        lock_stat_ = opened;
        lock_empty_ = true;
        return true;
      }
      close(fd);
      continue;
    }
    if (errno == EACCES || errno == EROFS || errno == EPERM) {
      // Nothing can be written here; the pass may still find nothing to change.
      lock_error_ = SystemError("the folder " + Quoted(FolderPath()) +
                                    " may not be written (no lock file can be made there)",
                                errno);
      return true;
    }
    if (errno != EEXIST) {
      *error = SystemError("cannot create the lock file " + Quoted(lock_path()), errno);
      return false;
    }
    const int held =
        openat(folder_, lock_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (held < 0 && errno == ENOENT) continue;  // its owner just let go
    struct stat held_st {};
    if (held < 0 || fstat(held, &held_st) != 0 || !S_ISREG(held_st.st_mode)) {
      if (held >= 0) close(held);
      *error = Quoted(lock_path()) +
               " is in the way: it is no lock file of a run of qvreg; remove it "
               "and run qvreg again";
      return false;
    }
    if (flock(held, LOCK_EX | LOCK_NB) == 0) {
      // Its creator is gone. Removed only while this run holds its flock and the name still
      // names it, so that no live run's lock is ever removed.
      struct stat named;
      if (fstatat(folder_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(held_st, named) && unlinkat(folder_, lock_name_.c_str(), 0) != 0 &&
          errno != ENOENT) {
        // Another user's, in a folder whose sticky bit keeps it from being removed: no change
        // can be made, but the pass may find none to make.
        lock_error_ = SystemError(Quoted(lock_path()) +
                                      " was left by a run that has ended and cannot be removed; "
                                      "remove it and run qvreg again",
                                  errno);
        close(held);
        return true;
      }
      close(held);
      continue;
    }
    close(held);
    if (!deadline) deadline = Clock::now() + g_lock_wait;
    if (Clock::now() >= *deadline) {
      *error = Quoted(lock_path()) + " is held by " + FlockHolder(held_st) +
               "; another run is still at work on " + Named() + " (if none is, remove that file)";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

void IniFile::Edge::Unlock() {
  if (lock_ < 0) return;
  struct stat named;
  // Still the lock file unless a commit renamed it into place.
  if (!lock_in_place_ && fstatat(folder_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(lock_stat_, named)) {
    unlinkat(folder_, lock_name_.c_str(), 0);
  }
  close(lock_);
  lock_ = -1;
}

IniFile::State IniFile::Edge::Load(std::string* bytes, std::string* error) {
  bytes->clear();
  if (read_fd_ >= 0) {
    close(read_fd_);
    read_fd_ = -1;
  }
  exists_ = false;
  writer_busy_ = false;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // Look before opening: opening a FIFO or a device can block or act on hardware.
    struct stat st;
    if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        *error = SystemError(Named() + " cannot be examined", errno);
        return State::kUnusable;
      }
      if (through_link_) {
        *error = Named() + " does not exist";
        return State::kUnusable;
      }
      return State::kMissing;
    }
    if (S_ISLNK(st.st_mode)) {
      *error = Named() + " was replaced by a symbolic link while qvreg was at work";
      return State::kUnusable;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = Named() + " is not a regular file";
      return State::kUnusable;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
      *error = SystemError(Named() + " is larger than 256 MB", EFBIG);
      return State::kUnusable;
    }
    const int fd =
        openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;  // replaced meanwhile: look again
      *error = SystemError(Named() + " cannot be read", errno);
      return State::kUnusable;
    }
    // Anything but a regular file refuses a lease at once. What is read is what is seen once
    // the lease is held.
    const Lease lease = WaitForWriters(fd);
    struct stat before;
    if (fstat(fd, &before) != 0 || !SameFile(before, st) || !S_ISREG(before.st_mode)) {
      close(fd);
      continue;
    }
    // Still being written after the wait: read it all the same, since the pass may find nothing
    // to change; a change is refused at the commit.
    writer_busy_ = lease == Lease::kWriterBusy;
    if (lease == Lease::kUnavailable) {
      WaitUntilSettled(fd);
      if (fstat(fd, &before) != 0) {
        close(fd);
        continue;
      }
    }
    const bool whole = ReadAll(fd, static_cast<uint64_t>(before.st_size), bytes);
    const int read_errno = errno;
    struct stat after;
    const bool stable = whole && fstat(fd, &after) == 0 &&
                        IdentityOf(before) == IdentityOf(after) &&
                        after.st_size == static_cast<off_t>(bytes->size()) &&
                        (lease != Lease::kHeld || LeaseStillHeld(fd));
    if (lease == Lease::kHeld) ReleaseLease(fd);
    if (!whole) {
      close(fd);
      bytes->clear();
      *error = SystemError(Named() + " could not be read whole", read_errno);
      return State::kUnusable;
    }
    if (!stable) {
      close(fd);
      continue;
    }
    read_fd_ = fd;
    read_stat_ = after;
    exists_ = true;
    return State::kLoaded;
  }
  bytes->clear();
  *error = Named() + " kept changing while qvreg read it; another program keeps writing it";
  return State::kUnusable;
}

CommitOutcome IniFile::Edge::CheckUnchanged(std::string* error) const {
  struct stat now;
  if (fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return exists_ ? CommitOutcome::kChangedMeanwhile : CommitOutcome::kCommitted;
    }
    *error = SystemError(Named() + " cannot be examined", errno);
    return CommitOutcome::kFailed;
  }
  if (!exists_ || IdentityOf(now) != IdentityOf(read_stat_)) {
    return CommitOutcome::kChangedMeanwhile;
  }
  return CommitOutcome::kCommitted;
}

CommitOutcome IniFile::Edge::Commit(const Pieces& bytes, const std::string& original,
                                    std::string* error) {
  if (lock_ < 0) {
    *error = lock_error_;
    return CommitOutcome::kFailed;
  }
  if (SizeOf(bytes) > kMaxFileBytes) {
    *error = SystemError(Named() + " would grow larger than 256 MB", EFBIG);
    return CommitOutcome::kFailed;
  }
  if (g_before_commit) g_before_commit();
  if (!exists_) return CommitByRename(bytes, error);
  if (writer_busy_) {
    *error = WriterBusyMessage();
    return CommitOutcome::kFailed;
  }

  // A file that may not be written is not replaced, whatever the folder allows (mode bits, an
  // immutable flag, a read-only mount), and only now that there is something to write.
  if (faccessat(folder_, name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return CommitOutcome::kChangedMeanwhile;
    *error = SystemError(Named() + " may not be written", errno);
    return CommitOutcome::kFailed;
  }
  return CanCarryIdentity() ? CommitByRename(bytes, error) : CommitInPlace(bytes, original, error);
}

// The new file gets the old one's owner, group, extended attributes (its ACL among them, and
// none that the folder's default ACL gave it) and mode; where one of them cannot be given,
// replacing the file would change it for its users.
bool IniFile::Edge::CanCarryIdentity() {
  const struct stat& old = read_stat_;
  if (old.st_nlink > 1) return false;  // another name would keep the old file
  if (lock_stat_.st_uid != old.st_uid || lock_stat_.st_gid != old.st_gid) {
    if (fchown(lock_, old.st_uid, old.st_gid) != 0) return false;  // not the runner's to give
    lock_stat_.st_uid = old.st_uid;
    lock_stat_.st_gid = old.st_gid;
  }
  const auto names_of = [](int fd, std::vector<std::string>* names) {
    // Most files have a few short names or none: one call.
    char few[1024];
    ssize_t listed = flistxattr(fd, few, sizeof few);
    std::string list;
    if (listed >= 0) {
      list.assign(few, static_cast<size_t>(listed));
    } else if (errno == ERANGE) {
      const ssize_t size = flistxattr(fd, nullptr, 0);
      if (size < 0) return false;
      list.resize(static_cast<size_t>(size));
      listed = flistxattr(fd, list.data(), list.size());
      if (listed < 0) return false;
      list.resize(static_cast<size_t>(listed));
    } else {
      return errno == ENOTSUP;
    }
    for (size_t at = 0; at < list.size(); at += std::strlen(list.c_str() + at) + 1) {
      names->push_back(list.c_str() + at);
    }
    return true;
  };
  std::vector<std::string> old_names, new_names;
  if (!names_of(read_fd_, &old_names) || !names_of(lock_, &new_names)) return false;
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        fremovexattr(lock_, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : old_names) {
    const ssize_t size = fgetxattr(read_fd_, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = fgetxattr(read_fd_, name.c_str(), value.data(), value.size());
    if (got < 0 || fsetxattr(lock_, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) {
      return false;
    }
  }
  // Last: a change of owner clears set-id bits, and an ACL sets the group bits.
  return fchmod(lock_, old.st_mode & 07777) == 0;
}

CommitOutcome IniFile::Edge::CommitByRename(const Pieces& bytes, std::string* error) {
  const auto lock_path = [this] { return Join(FolderPath(), lock_name_); };
  const auto fail = [&](const std::string& what) {
    *error = SystemError(what, errno);
    return CommitOutcome::kFailed;
  };
  if (!exists_ && fchmod(lock_, NewFileMode()) != 0) {
    return fail("cannot set the permissions of " + Quoted(lock_path()));
  }
  // An earlier attempt of the pass may have written it.
  if (!lock_empty_ && ftruncate(lock_, 0) != 0) return fail("cannot write " + Quoted(lock_path()));
  lock_empty_ = false;
  if (!WriteAllAt(lock_, bytes, 0)) return fail("cannot write " + Quoted(lock_path()));
  if (fsync(lock_) != 0) return fail("cannot flush " + Quoted(lock_path()) + " to disk");

  const struct stat& ours = lock_stat_;
  // In a folder others may write, the lock file's name could have been given to another file.
  const auto names_ours = [&](const std::string& name) {
    struct stat named;
    return fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(named, ours);
  };
  const auto not_ours = [&] {
    *error = Quoted(lock_path()) + " was replaced by another program while qvreg was at work";
    return CommitOutcome::kFailed;
  };
  if (!names_ours(lock_name_)) return not_ours();

  if (!exists_) {
    if (renameat2(folder_, lock_name_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return CommitOutcome::kChangedMeanwhile;
      if (errno != EINVAL && errno != ENOSYS) return fail("cannot create " + Named());
      // File systems without RENAME_NOREPLACE (NFS, FUSE, shared folders of virtual machines):
      // a link can still not replace a file that appeared meanwhile.
      if (linkat(folder_, lock_name_.c_str(), folder_, name_.c_str(), 0) != 0) {
        if (errno == EEXIST) return CommitOutcome::kChangedMeanwhile;
        return fail("cannot create " + Named());
      }
      unlinkat(folder_, lock_name_.c_str(), 0);
    }
    if (folder_readable_) fsync(folder_);
    return names_ours(name_) ? CommitOutcome::kCommitted : not_ours();
  }

  // No program may be saving the file while it is replaced: its save would go to the old file.
  // The lease also tells whether one began meanwhile.
  const Lease lease = WaitForWriters(read_fd_);
  if (lease == Lease::kWriterBusy) {
    *error = WriterBusyMessage();
    return CommitOutcome::kFailed;
  }
  const auto release = [&] {
    if (lease == Lease::kHeld) ReleaseLease(read_fd_);
  };
  const CommitOutcome unchanged = CheckUnchanged(error);
  if (unchanged != CommitOutcome::kCommitted ||
      (lease == Lease::kHeld && !LeaseStillHeld(read_fd_))) {
    release();
    return unchanged == CommitOutcome::kFailed ? unchanged : CommitOutcome::kChangedMeanwhile;
  }
  // An exchange can be undone: where a program opened the old file for writing in the moment of
  // the exchange, put another file in its place since the check (a save by rename), or the lock
  // file was not this run's, the old file goes back.
  if (renameat2(folder_, lock_name_.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
    const bool writer_came = lease == Lease::kHeld && !LeaseStillHeld(read_fd_);
    struct stat out;
    const bool read_one_out =
        fstatat(folder_, lock_name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(out, read_stat_);
    if (writer_came || !read_one_out || !names_ours(name_)) {
      renameat2(folder_, lock_name_.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE);
      release();
      return writer_came || !read_one_out ? CommitOutcome::kChangedMeanwhile : not_ours();
    }
    release();
    unlinkat(folder_, lock_name_.c_str(), 0);
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without exchange: a plain rename, which cannot be undone.
    if (renameat(folder_, lock_name_.c_str(), folder_, name_.c_str()) != 0) {
      release();
      return fail("cannot replace " + Named());
    }
    release();
    if (!names_ours(name_)) return not_ours();
  } else {
    const int rename_errno = errno;
    release();
    errno = rename_errno;
    return fail("cannot replace " + Named());
  }
  // The new content is flushed and in place; the folder's flush makes the rename last. Some file
  // systems cannot flush a folder; the rename has happened all the same.
  lock_in_place_ = true;  // the lock file's name is no longer its own
  if (folder_readable_) fsync(folder_);
  return CommitOutcome::kCommitted;
}

// As the platform's own writer does: only as safe against a crash as that writer is.
CommitOutcome IniFile::Edge::CommitInPlace(const Pieces& bytes, const std::string& original,
                                           std::string* error) {
  // A write lease keeps every other program from opening the file while it is rewritten; it can
  // be had only while no other descriptor of the file is open, this run's reading one too.
  close(read_fd_);
  read_fd_ = -1;
  int fd = -1;
  const auto deadline = Clock::now() + g_writer_wait;
  for (;;) {
    fd = openat(folder_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // EWOULDBLOCK: another program holds a lease on it and is asked to let go.
    if (fd >= 0 || errno != EWOULDBLOCK || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return CommitOutcome::kChangedMeanwhile;
    *error = SystemError(Named() + " may not be written", errno);
    return CommitOutcome::kFailed;
  }
  bool leased = false;
  for (;;) {
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      leased = true;
      break;
    }
    if ((errno != EAGAIN && errno != EBUSY) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!leased && (errno == EAGAIN || errno == EBUSY)) {
    close(fd);
    *error = Named() + " is held open by another program; close it (the IDE?) and run qvreg again";
    return CommitOutcome::kFailed;
  }
  const auto done = [&](CommitOutcome result) {
    if (leased) ReleaseLease(fd);
    close(fd);
    return result;
  };
  struct stat opened;
  if (fstat(fd, &opened) != 0 || IdentityOf(opened) != IdentityOf(read_stat_)) {
    return done(CommitOutcome::kChangedMeanwhile);
  }
  const auto refuse = [&](const std::string& what) {
    *error = SystemError(what, errno);
    return done(CommitOutcome::kFailed);
  };
  const size_t size = SizeOf(bytes);
  // Whatever can be known to fail is found out before the first byte changes.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    errno = EFBIG;
    return refuse("cannot write " + Named());
  }
  if (size > original.size() &&
      fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return refuse("cannot make room for " + Named());
  }
  std::string what;
  // How many leading bytes may no longer be the old ones.
  size_t touched = 0;
  if (!WriteAllAt(fd, bytes, 0, &touched)) {
    what = "cannot write " + Named();
  } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    what = "cannot set the length of " + Named();
  } else {
    touched = std::max(size, original.size());  // a shorter file has lost its old end too
    if (fsync(fd) == 0) return done(CommitOutcome::kCommitted);
    what = "cannot flush " + Named() + " to disk";
  }
  // Half a change is worse than none: the old content goes back, as far as it was overwritten
  // (so that a size limit the old file is over cannot stop that).
  const int write_errno = errno;
  const std::string_view lost(original.data(), std::min(touched, original.size()));
  const bool restored = WriteAllAt(fd, {lost}, 0) &&
                        ftruncate(fd, static_cast<off_t>(original.size())) == 0 && fsync(fd) == 0;
  *error = SystemError(what, write_errno) +
           (restored ? "; the file was put back as it was"
                     : "; the file could not be put back and may be damaged");
  return done(CommitOutcome::kFailed);
}

IniFile::IniFile() : edge_(std::make_unique<Edge>()) {}
IniFile::~IniFile() = default;

bool IniFile::Open(const Text& windows_path, std::string* error) {
  return edge_->Open(windows_path, error);
}

IniFile::State IniFile::Load(std::string* bytes, std::string* error) {
  return edge_->Load(bytes, error);
}

CommitOutcome IniFile::Commit(const Pieces& bytes, const std::string& original,
                              std::string* error) {
  return edge_->Commit(bytes, original, error);
}

std::string IniFile::path() const { return edge_->path(); }

}  // namespace toolsini
