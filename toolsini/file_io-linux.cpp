#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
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

std::string FolderPathOf(int folder, const std::string& fallback) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (length <= 0) return fallback;
  return std::string(buffer, static_cast<size_t>(length));
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Folders are opened for reading where allowed, so that they can be flushed and listed; one
// that may only be searched still serves every *at call.
int OpenFolder(int base, const char* path, bool* readable) {
  int fd = openat(base, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = openat(base, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

bool ReadAll(int fd, uint64_t expected, std::string* bytes) {
  bytes->clear();
  bytes->reserve(static_cast<size_t>(expected));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (bytes->size() + static_cast<size_t>(got) > kMaxFileBytes) {
      errno = EFBIG;
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(got));
  }
}

bool WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The process that holds an flock on the file, from the kernel's table, to name in a message.
std::string FlockHolder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;
    fields >> mode >> access >> pid >> where;
    const size_t colon = where.rfind(':');
    if (kind != "FLOCK" || colon == std::string::npos) continue;
    if (where.substr(colon + 1) != std::to_string(st.st_ino)) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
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
  struct sigaction current {};
  if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGIO, SIG_IGN);
  }
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::kHeld;
  // EACCES: the runner does not own the file; EINVAL: the file system has no leases.
  return errno == EAGAIN || errno == EBUSY ? Lease::kWriterBusy : Lease::kUnavailable;
}

// Waits, within the bound, until no other program has the file open for writing.
Lease WaitForWriters(int fd) {
  const auto deadline = Clock::now() + g_writer_wait;
  for (;;) {
    const Lease lease = TakeReadLease(fd);
    if (lease != Lease::kWriterBusy || Clock::now() >= deadline) return lease;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool LeaseStillHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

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

IniFile::~IniFile() {
  Unlock();
  if (read_fd_ >= 0) close(read_fd_);
  if (folder_ >= 0) close(folder_);
}

std::string IniFile::Named() const {
  return through_link_ ? Quoted(path_) + " (where the link " + Quoted(link_path_) + " points)"
                       : Quoted(path_);
}

bool IniFile::Open(const Text& windows_path, std::string* error) {
  std::string path = ToUtf8(windows_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return Locate(path, error) && Follow(error) && Lock(error);
}

bool IniFile::Locate(const std::string& path, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  folder_ = OpenFolder(AT_FDCWD, folder.c_str(), &folder_readable_);
  if (folder_ < 0) {
    *error = SystemError("cannot open the folder " + Quoted(folder), errno);
    return false;
  }
  folder_path_ = FolderPathOf(folder_, folder);
  path_ = Join(folder_path_, name_);

  struct stat st;
  link_path_ = path_;
  if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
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
    // A folder that may be searched but not listed: only the exact name can be known.
    if (listing >= 0) close(listing);
    return true;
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
    *error = "the folder " + Quoted(folder_path_) + " holds several spellings of " + Quoted(name_) +
             " (" + names + "); keep the one the IDE uses and remove the others";
    return false;
  }
  if (matches.size() == 1) {
    name_ = matches.front();
    path_ = link_path_ = Join(folder_path_, name_);
  }
  return true;
}

// Each link is followed by hand, the way the kernel's protected-symlinks rule would follow it:
// in a folder that others may write, only a link of the runner's or of the folder's owner.
bool IniFile::Follow(std::string* error) {
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;  // Load tells a dangling link from a missing file
      *error = SystemError("cannot look up " + Named(), errno);
      return false;
    }
    if (!S_ISLNK(st.st_mode)) return true;
    if (hops == kMaxLinks) {
      *error = SystemError(Named() + " cannot be followed", ELOOP);
      return false;
    }
    struct stat folder_st;
    if (fstat(folder_, &folder_st) != 0) {
      *error = SystemError("cannot examine the folder " + Quoted(folder_path_), errno);
      return false;
    }
    const uid_t runner = geteuid();
    const bool others_may_write =
        folder_st.st_uid != runner || (folder_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_may_write && st.st_uid != runner && st.st_uid != folder_st.st_uid) {
      *error = Named() +
               " is a symbolic link that another user may have put there (the folder may be "
               "written by others and the link belongs to neither you nor the folder's owner); "
               "it is not followed";
      return false;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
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
    bool readable = false;
    const int next = OpenFolder(folder_, folder.c_str(), &readable);
    if (next < 0) {
      *error = SystemError(
          "cannot open the folder " + Quoted(folder) + " that " + Named() + " links to", errno);
      return false;
    }
    close(folder_);
    folder_ = next;
    folder_readable_ = readable;
    folder_path_ = FolderPathOf(folder_, folder);
    name_ = name;
    path_ = Join(folder_path_, name_);
    through_link_ = true;
  }
}

// The lock is a file created exclusively beside the real file, which a user who may only read
// the folder cannot make, and which works where the folder cannot be listed. Its creator holds
// an flock on it for as long as it lives, so that the file a killed run left is told from one in
// use, and taken over.
bool IniFile::Lock(std::string* error) {
  lock_name_ = ".qvreg-" + name_ + ".lock";
  const std::string lock_path = Join(folder_path_, lock_name_);
  const auto deadline = Clock::now() + g_lock_wait;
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
        return true;
      }
      close(fd);
      continue;
    }
    if (errno == EACCES || errno == EROFS || errno == EPERM) {
      // Nothing can be written here; the pass may still find nothing to change.
      lock_error_ = SystemError("cannot create the lock file " + Quoted(lock_path), errno);
      return true;
    }
    if (errno != EEXIST) {
      *error = SystemError("cannot create the lock file " + Quoted(lock_path), errno);
      return false;
    }
    const int held =
        openat(folder_, lock_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (held < 0 && errno == ENOENT) continue;  // its owner just let go
    struct stat held_st {};
    const bool regular = held >= 0 && fstat(held, &held_st) == 0 && S_ISREG(held_st.st_mode);
    if (regular && flock(held, LOCK_EX | LOCK_NB) == 0) {
      // Its creator is gone. Removed only while this run holds its flock and the name still
      // names it, so that no live run's lock and nothing else is ever removed.
      struct stat named;
      if (fstatat(folder_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(held_st, named)) {
        unlinkat(folder_, lock_name_.c_str(), 0);
      }
      close(held);
      continue;
    }
    if (held >= 0) close(held);
    if (Clock::now() >= deadline) {
      *error = Quoted(lock_path) + " is held by " +
               (regular ? FlockHolder(held_st) : std::string("something that is not a lock file")) +
               "; another run is still at work on " + Named() + " (if none is, remove that file)";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

void IniFile::Unlock() {
  if (lock_ < 0) return;
  struct stat opened, named;
  // Still the lock file unless a commit renamed it into place.
  if (fstat(lock_, &opened) == 0 &&
      fstatat(folder_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(opened, named)) {
    unlinkat(folder_, lock_name_.c_str(), 0);
  }
  close(lock_);
  lock_ = -1;
}

IniFile::State IniFile::Load(std::string* bytes, std::string* error) {
  bytes->clear();
  if (read_fd_ >= 0) {
    close(read_fd_);
    read_fd_ = -1;
  }
  exists_ = false;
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
    struct stat before;
    if (fstat(fd, &before) != 0 || !SameFile(before, st) || !S_ISREG(before.st_mode)) {
      close(fd);
      continue;
    }
    const Lease lease = WaitForWriters(fd);
    if (lease == Lease::kWriterBusy) {
      close(fd);
      *error = Named() +
               " is held open for writing by another program; close it (the IDE?) "
               "and run qvreg again";
      return State::kUnusable;
    }
    if (lease == Lease::kHeld && fstat(fd, &before) != 0) {
      close(fd);
      continue;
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

CommitResult IniFile::CheckUnchanged(std::string* error) const {
  struct stat now;
  if (fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return exists_ ? CommitResult::kChangedMeanwhile : CommitResult::kCommitted;
    *error = SystemError(Named() + " cannot be examined", errno);
    return CommitResult::kFailed;
  }
  if (!exists_ || IdentityOf(now) != IdentityOf(read_stat_)) return CommitResult::kChangedMeanwhile;
  return CommitResult::kCommitted;
}

CommitResult IniFile::Commit(const std::string& bytes, std::string* error) {
  if (lock_ < 0) {
    *error = lock_error_;
    return CommitResult::kFailed;
  }
  if (bytes.size() > kMaxFileBytes) {
    *error = SystemError(Named() + " would grow larger than 256 MB", EFBIG);
    return CommitResult::kFailed;
  }
  if (g_before_commit) g_before_commit();
  if (!exists_) return CommitByRename(bytes, error);

  // A file that may not be written is not replaced, whatever the folder allows. The check opens
  // it without truncating, and only now that there is something to write.
  const int probe = openat(folder_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    if (errno == ENOENT || errno == ELOOP) return CommitResult::kChangedMeanwhile;
    *error = SystemError(Named() + " may not be written", errno);
    return CommitResult::kFailed;
  }
  close(probe);
  std::string why;
  return CanCarryIdentity(&why) ? CommitByRename(bytes, error) : CommitInPlace(bytes, error);
}

// The new file gets the old one's owner, group, mode, ACLs and other extended attributes; where
// one of them cannot be given, replacing the file would change it for its users.
bool IniFile::CanCarryIdentity(std::string* why) {
  const struct stat& old = read_stat_;
  if (old.st_nlink > 1) {
    *why = "it has other hard links";
    return false;
  }
  struct stat fresh;
  if (fstat(lock_, &fresh) != 0) return false;
  if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
      fchown(lock_, old.st_uid, old.st_gid) != 0) {
    *why = "its owner or group cannot be given to a new file";
    return false;
  }
  // After the owner: a change of owner clears set-id bits.
  if (fchmod(lock_, old.st_mode & 07777) != 0) {
    *why = "its mode cannot be given to a new file";
    return false;
  }
  const ssize_t size = flistxattr(read_fd_, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::string names(static_cast<size_t>(size), '\0');
  const ssize_t listed = flistxattr(read_fd_, names.data(), names.size());
  if (listed < 0) return false;
  names.resize(static_cast<size_t>(listed));
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    const ssize_t value_size = fgetxattr(read_fd_, name, nullptr, 0);
    if (value_size < 0) return false;
    std::string value(static_cast<size_t>(value_size), '\0');
    const ssize_t got = fgetxattr(read_fd_, name, value.data(), value.size());
    if (got < 0 || fsetxattr(lock_, name, value.data(), static_cast<size_t>(got), 0) != 0) {
      *why = std::string("its attribute ") + name + " cannot be given to a new file";
      return false;
    }
  }
  return true;
}

CommitResult IniFile::CommitByRename(const std::string& bytes, std::string* error) {
  const std::string lock_path = Join(folder_path_, lock_name_);
  const auto fail = [&](const std::string& what) {
    *error = SystemError(what, errno);
    return CommitResult::kFailed;
  };
  if (!exists_ && fchmod(lock_, NewFileMode()) != 0) {
    return fail("cannot set the permissions of " + Quoted(lock_path));
  }
  if (ftruncate(lock_, 0) != 0 || !WriteAllAt(lock_, bytes.data(), bytes.size(), 0)) {
    return fail("cannot write " + Quoted(lock_path));
  }
  if (fsync(lock_) != 0) return fail("cannot flush " + Quoted(lock_path) + " to disk");

  // No program may be saving the file while it is replaced: its save would go to the old file.
  // The lease also tells whether one started meanwhile.
  Lease lease = Lease::kUnavailable;
  if (exists_) {
    lease = WaitForWriters(read_fd_);
    if (lease == Lease::kWriterBusy) {
      *error = Named() +
               " is held open for writing by another program; close it (the "
               "IDE?) and run qvreg again";
      return CommitResult::kFailed;
    }
  }
  const auto release = [&] {
    if (lease == Lease::kHeld) ReleaseLease(read_fd_);
  };
  const CommitResult unchanged = CheckUnchanged(error);
  if (unchanged != CommitResult::kCommitted ||
      (lease == Lease::kHeld && !LeaseStillHeld(read_fd_))) {
    release();
    return unchanged == CommitResult::kFailed ? unchanged : CommitResult::kChangedMeanwhile;
  }

  if (exists_) {
    if (renameat(folder_, lock_name_.c_str(), folder_, name_.c_str()) != 0) {
      release();
      return fail("cannot replace " + Named());
    }
  } else if (renameat2(folder_, lock_name_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) !=
             0) {
    if (errno == EEXIST) return CommitResult::kChangedMeanwhile;
    if (errno != EINVAL && errno != ENOSYS) return fail("cannot create " + Named());
    // File systems without RENAME_NOREPLACE (NFS, FUSE, shared folders of virtual machines):
    // a link can still not replace a file that appeared meanwhile.
    if (linkat(folder_, lock_name_.c_str(), folder_, name_.c_str(), 0) != 0) {
      if (errno == EEXIST) return CommitResult::kChangedMeanwhile;
      return fail("cannot create " + Named());
    }
    unlinkat(folder_, lock_name_.c_str(), 0);
  }
  release();
  // The new content is flushed and in place; the folder's flush makes the rename last. Some file
  // systems cannot flush a folder; the rename has happened all the same.
  if (folder_readable_) fsync(folder_);
  return CommitResult::kCommitted;
}

// As the platform's own writer does: only as safe against a crash as that writer is.
CommitResult IniFile::CommitInPlace(const std::string& bytes, std::string* error) {
  if (WaitForWriters(read_fd_) == Lease::kWriterBusy) {
    *error = Named() +
             " is held open for writing by another program; close it (the IDE?) "
             "and run qvreg again";
    return CommitResult::kFailed;
  }
  ReleaseLease(read_fd_);
  const CommitResult unchanged = CheckUnchanged(error);
  if (unchanged != CommitResult::kCommitted) return unchanged;
  const int fd = openat(folder_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError(Named() + " may not be written", errno);
    return CommitResult::kFailed;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !SameFile(opened, read_stat_)) {
    close(fd);
    return CommitResult::kChangedMeanwhile;
  }
  const auto fail = [&](const std::string& what) {
    *error = SystemError(what, errno);
    close(fd);
    return CommitResult::kFailed;
  };
  // Whatever can be known to fail is found out before the first byte changes.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      bytes.size() > limit.rlim_cur) {
    errno = EFBIG;
    return fail("cannot write " + Named());
  }
  if (bytes.size() > static_cast<size_t>(read_stat_.st_size) &&
      fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail("cannot make room for " + Named());
  }
  // Only from the first changed byte on, which keeps a crash's damage as small as it can be.
  size_t same = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t got = pread(read_fd_, chunk, sizeof chunk, static_cast<off_t>(same));
    if (got <= 0) break;
    size_t i = 0;
    while (i < static_cast<size_t>(got) && same + i < bytes.size() && chunk[i] == bytes[same + i]) {
      ++i;
    }
    same += i;
    if (i < static_cast<size_t>(got) || same == bytes.size()) break;
  }
  if (!WriteAllAt(fd, bytes.data() + same, bytes.size() - same, static_cast<off_t>(same))) {
    return fail("cannot write " + Named());
  }
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    return fail("cannot set the length of " + Named());
  }
  if (fsync(fd) != 0) return fail("cannot flush " + Named() + " to disk");
  if (close(fd) != 0) {
    *error = SystemError("cannot write " + Named(), errno);
    return CommitResult::kFailed;
  }
  return CommitResult::kCommitted;
}

}  // namespace toolsini
