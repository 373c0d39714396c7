#ifndef QVREG_TOOLSINI_NEW_FILE_LINUX_H_
#define QVREG_TOOLSINI_NEW_FILE_LINUX_H_

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "toolsini/file_edge.h"
#include "toolsini/linux/file_location-linux.h"

// The new file: where a commit by rename writes the new content before it takes the file's place
// (git's tempfile.c under its lockfile.c). It sits beside the file under a name that only the
// lock's holder makes or removes (NewFileName), so that another run never mistakes it, or the
// old file that an exchange puts under its name, for a lock of its own; and the lock file itself
// never moves.

namespace toolsini {

class NewFile {
 public:
  NewFile() = default;
  ~NewFile();  // Discard()
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes the new file beside the file at `file`, which must outlive it; one made by an earlier
  // commit of the pass goes first, where it still has its name. None is ever written twice: one
  // that stood in the file's place may have been opened there by any program, which may write it
  // still. The lock must be held: a file found under the name was left by a run that has ended,
  // and goes. False with the reason.
  bool Prepare(const FileLocation& file, std::string* error);

  int fd() const { return fd_; }
  // As created, with the owner and group given since.
  const struct stat& created() const { return created_; }
  const std::string& name() const { return name_; }
  // The new file's path quoted, for messages.
  std::string QuotedForMessages() const;

  // Whether `name` in the directory names this file: in a directory that others may write, its
  // name could have been given to another file.
  bool IsNamed(const std::string& name) const;

  // Gives it that owner and group (fchown), where it has others; false where they are not the
  // runner's to give.
  bool GiveOwner(uid_t uid, gid_t gid);

  // Write and flush, once: its content becomes `bytes`, on disk. False with the reason. From then
  // on it is open for reading only.
  bool Write(const Pieces& bytes, std::string* error);

  // Whether it still holds exactly `bytes` as Write left them, written by nobody since: while it
  // stood in the file's place, any program could have opened it and saved into it. Waits up to
  // `wait` for a program that has it open for writing to close it; false where one still has.
  bool Untouched(const Pieces& bytes, std::chrono::milliseconds wait) const;

  // It is no longer under its name: it took the file's place, or another program's rename put a
  // file of its own where it was. Its name is left alone from now on.
  void Left();

  // Removes it, where it still has its name, and lets go of it.
  void Discard();

 private:
  const FileLocation* file_ = nullptr;
  std::string name_;
  int fd_ = -1;
  struct stat created_ {};
  struct stat written_ {};  // as Write left it
  bool read_only_ = false;  // open for reading only, once written
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_NEW_FILE_LINUX_H_
