#ifndef QVREG_TOOLSINI_FILE_LOCATION_LINUX_H_
#define QVREG_TOOLSINI_FILE_LOCATION_LINUX_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "toolsini/store/text.h"

// Where the profile file is: a descriptor of the real file's directory and the file's name in
// it, found once. The file edge's other rooms (the lock file, the snapshot, the commit) reach the
// file only through that descriptor (openat, fstatat, renameat2), so that a name on the way that
// is swapped for a symbolic link meanwhile redirects nothing.

namespace toolsini {

// Whether two stats are of one file: the same inode on the same device.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A symbolic link that was followed, and whose it is taken for.
struct FollowedLink {
  uid_t owner;
  std::string path;  // for messages
};

// `name` in the directory `folder`, without a second slash after the root.
std::string JoinPath(const std::string& folder, const std::string& name);

class FileLocation {
 public:
  FileLocation() = default;
  ~FileLocation();  // closes the directory
  FileLocation(const FileLocation&) = delete;
  FileLocation& operator=(const FileLocation&) = delete;

  // Finds the file that `windows_path` names (either slash separates directories; relative to
  // the current directory), in any ASCII letter case of its last component, as Windows finds
  // it. Links are held to the kernel's strictest rules, whatever its settings say: a symbolic
  // link is followed only where protected_symlinks would follow it, and only to a file of its
  // owner's or the runner's; one with other hard links counts as put there by whoever may write
  // its directory. (A file with other hard links is weighed by MayUse once the lock's holder has
  // cleared what a killed run left, a second name of the file among it.) `st` gets what the name
  // is (not followed further) and `present` whether there is anything. False with the reason
  // where no file can be found or chosen.
  bool Find(const Text& windows_path, struct stat* st, bool* present, std::string* error);

  // Whether the file `file` (as the name is now) may be changed: one with other hard links only
  // where everyone who may write its directory could have linked it there under the kernel's
  // protected_hardlinks rule (they own it, or may read and write it). False with the reason.
  bool MayUse(const struct stat& file, std::string* error) const;

  // The directory's entries that are the file's name in other ASCII letter case, sorted.
  std::vector<std::string> OtherSpellings() const;
  // The file goes by `name` from now on, another spelling of the one it had.
  void UseSpelling(const std::string& name) { name_ = name; }

  // The real file's directory: opened for reading where allowed, else with O_PATH, which
  // serves every *at call but cannot be flushed or listed.
  int folder() const { return folder_; }
  // The file's name in that directory.
  const std::string& name() const { return name_; }
  // Whether the name given was a symbolic link that Find followed.
  bool through_link() const { return through_link_; }

  // Whether `name` in the directory names `file` now (not followed).
  bool Names(const std::string& name, const struct stat& file) const;

  // Flushes the directory, so that a rename in it lasts. A directory opened with O_PATH, and
  // those of some file systems, cannot be flushed; the rename has happened all the same.
  void FlushFolder() const;

  // For messages only; nothing is ever opened by these paths. The file's absolute path.
  std::string path() const;
  // The absolute path of `name` in the file's directory.
  std::string PathInFolder(const std::string& name) const;
  // The file's path quoted, with the link that led to it where one did.
  std::string QuotedForMessages() const;
  // The directory's absolute path, asked of the kernel once a message or a link's walk needs it.
  const std::string& FolderPath() const;

 private:
  bool Locate(const std::string& path, struct stat* st, bool* present, std::string* error);
  bool FindInAnyCase(struct stat* st, bool* present, std::string* error);
  bool Follow(struct stat* st, bool* present, std::string* error);
  bool FollowOnce(const struct stat& link, std::string* error);
  bool OpenLinkedFolder(const std::string& target, std::string* error);

  int folder_ = -1;
  bool folder_readable_ = false;     // opened for reading, so that it can be flushed and listed
  std::string folder_hint_;          // the directory's path as given or walked
  mutable std::string folder_path_;  // absolute, once a message needed it
  std::string name_;
  bool through_link_ = false;
  std::string link_path_;  // the name as given, before any link was followed
  std::vector<FollowedLink> followed_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_LOCATION_LINUX_H_
