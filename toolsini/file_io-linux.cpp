#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolsini/file_io.h"

namespace toolsini {

namespace {

// A larger TOOLS.INI is no configuration file; refusing it keeps memory bounded.
constexpr uint64_t kMaxFileBytes = 256ull << 20;

std::string SystemError(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadAll(int fd, std::string* bytes) {
  bytes->clear();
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

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::string TemporaryPrefix(const std::string& target_name) {
  return ".qvreg-" + target_name + "-";
}

// A uniquely named file in `folder`, created exclusively so that no link or earlier file is
// ever opened in its place. Its writer holds an exclusive lock on it until it has been renamed
// or removed, which tells a file in use from one that a killed run left behind.
int CreateTemporary(const std::string& folder, const std::string& target_name, std::string* path) {
  std::string pattern = folder + "/" + TemporaryPrefix(target_name) + "XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  *path = pattern;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_errno = errno;
    close(fd);
    unlink(path->c_str());
    errno = lock_errno;
    return -1;
  }
  return fd;
}

bool IsTemporaryName(const std::string& name, const std::string& target_name) {
  const std::string prefix = TemporaryPrefix(target_name);
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // Some file systems cannot sync a folder; the rename has happened all the same.
  close(fd);
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         mtime_ns == other.mtime_ns && ctime_ns == other.ctime_ns;
}

bool LocateIniFile(const Text& windows_path, LocatedFile* located, std::string* error) {
  std::string path = ToUtf8(windows_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.rfind("./", 0) == 0) path.erase(0, 2);
  const std::string folder = FolderOf(path);
  const std::string name = NameOf(path);
  const std::string prefix = path.find('/') == std::string::npos ? "" : folder + "/";

  std::string root;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      *error = SystemError("cannot tell the current folder", errno);
      return false;
    }
    root = std::string(cwd) + "/";
  }

  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    *located = {path, true, root + path};
    return true;
  }
  if (errno != ENOENT) {
    *error = SystemError("cannot look up '" + path + "'", errno);
    return false;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = SystemError("cannot list the folder '" + folder + "'", errno);
    return false;
  }
  std::string best;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (EqualsIgnoringAsciiCase(candidate, name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  closedir(dir);
  *located = best.empty() ? LocatedFile{path, false, root + path}
                          : LocatedFile{prefix + best, true, root + prefix + best};
  return true;
}

LoadedFile LoadIniFile(const LocatedFile& file, const FileIdentity* known, bool for_writing) {
  LoadedFile loaded;
  const auto unusable = [&loaded, &file](const std::string& why) {
    loaded.result = LoadResult::kUnusable;
    loaded.error = "'" + file.path + "' " + why;
    return loaded;
  };
  if (!file.exists) return loaded;

  // Look before opening: opening a FIFO or a device can block or act on hardware.
  struct stat st;
  if (stat(file.path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      // Gone since it was found, or a link to nothing: only the link must not be written over.
      struct stat link;
      if (!for_writing || lstat(file.path.c_str(), &link) != 0) return loaded;
      return unusable("is a symbolic link to a missing file");
    }
    return unusable(SystemError("cannot be examined", errno));
  }
  if (!S_ISREG(st.st_mode)) return unusable("is not a regular file");

  const int fd = open(file.path.c_str(),
                      (for_writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return unusable(
        SystemError(for_writing ? "cannot be opened for writing" : "cannot be read", errno));
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return unusable("is not a regular file");
  }
  loaded.identity = IdentityOf(st);
  if (known != nullptr && *known == loaded.identity) {
    close(fd);
    loaded.result = LoadResult::kUnchanged;
    return loaded;
  }
  const bool read_whole = ReadAll(fd, &loaded.bytes);
  const int read_errno = errno;
  close(fd);
  if (!read_whole) {
    loaded.bytes.clear();
    return unusable(SystemError("could not be read whole", read_errno));
  }
  loaded.result = LoadResult::kLoaded;
  return loaded;
}

bool ReplaceIniFile(const LocatedFile& file, const std::string& bytes, FileIdentity* identity,
                    std::string* error) {
  std::string target = file.path;
  struct stat old_st;
  if (file.exists) {
    char resolved[PATH_MAX];
    if (realpath(file.path.c_str(), resolved) == nullptr) {
      *error = SystemError("cannot resolve '" + file.path + "'", errno);
      return false;
    }
    target = resolved;
    if (stat(target.c_str(), &old_st) != 0) {
      *error = SystemError("cannot examine '" + target + "'", errno);
      return false;
    }
  }
  const std::string folder = FolderOf(target);

  std::string temporary;
  const int fd = CreateTemporary(folder, NameOf(target), &temporary);
  if (fd < 0) {
    *error = SystemError("cannot create a temporary file in '" + folder + "'", errno);
    return false;
  }
  const auto fail = [&](const std::string& what) {
    *error = SystemError(what, errno);
    unlink(temporary.c_str());
    close(fd);
    return false;
  };

  if (file.exists) {
    // Owner first: a change of owner clears set-id bits that the mode below restores.
    if (fchown(fd, old_st.st_uid, old_st.st_gid) != 0) {
      (void)!fchown(fd, static_cast<uid_t>(-1), old_st.st_gid);
    }
  }
  if (fchmod(fd, file.exists ? (old_st.st_mode & 07777) : NewFileMode()) != 0) {
    return fail("cannot set the permissions of '" + temporary + "'");
  }
  if (!WriteAll(fd, bytes)) return fail("cannot write '" + temporary + "'");
  if (fsync(fd) != 0) return fail("cannot flush '" + temporary + "' to disk");
  struct stat written;
  if (fstat(fd, &written) != 0) return fail("cannot examine '" + temporary + "'");

  // Renamed while still open and locked, so that no other run takes it for abandoned.
  if (file.exists) {
    if (rename(temporary.c_str(), target.c_str()) != 0) {
      return fail("cannot replace '" + target + "'");
    }
  } else if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
             0) {
    return fail("cannot create '" + target + "'");
  }
  // The content is flushed and in place; a failing close can no longer change that.
  close(fd);
  SyncFolder(folder);

  // The rename itself may touch the change time; an identity that cannot be trusted is left
  // empty, so that the next access reads the file again.
  struct stat placed;
  *identity = {};
  if (stat(target.c_str(), &placed) == 0 && placed.st_ino == written.st_ino &&
      placed.st_dev == written.st_dev) {
    *identity = IdentityOf(placed);
  }
  return true;
}

int LockFolderOf(const LocatedFile& file) {
  const int fd = open(FolderOf(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

void UnlockFolder(int lock) {
  if (lock >= 0) close(lock);
}

void RemoveAbandonedTemporaries(const LocatedFile& file) {
  std::string target = file.path;
  char resolved[PATH_MAX];
  if (file.exists && realpath(file.path.c_str(), resolved) != nullptr) target = resolved;
  const std::string folder = FolderOf(target);
  const std::string target_name = NameOf(target);

  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> candidates;
  while (const struct dirent* entry = readdir(dir)) {
    if (IsTemporaryName(entry->d_name, target_name)) candidates.push_back(entry->d_name);
  }
  closedir(dir);

  for (const std::string& name : candidates) {
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    // A lock that can be had means its writer is gone; the name must still be that file.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev) {
      unlink(path.c_str());
    }
    close(fd);
  }
}

}  // namespace toolsini
