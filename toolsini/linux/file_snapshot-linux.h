#ifndef QVREG_TOOLSINI_FILE_SNAPSHOT_LINUX_H_
#define QVREG_TOOLSINI_FILE_SNAPSHOT_LINUX_H_

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"
#include "toolsini/file_load.h"
#include "toolsini/linux/file_location-linux.h"

// The file as read: its bytes, read once a save in progress by another program has ended, the
// descriptor they were read through and the identity they were read at, against which a commit
// checks that the file is still the one that was read.

namespace toolsini {

inline FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// A read lease (fcntl F_SETLEASE, F_RDLCK) can be had only while no process has the file open
// for writing: it is how a save in progress by another program is told from a finished one, a
// read-only open by another program being no writer. It is let go of at once: while a lease is
// held, a program that opens the file without blocking (Wine does, for the IDE) is refused
// instead of waited for, and its save would be lost. A save that begins after is seen by the
// identity and content checks.
enum class Lease {
  kNoWriter,     // nobody had the file open for writing
  kWriterBusy,   // another program has the file open for writing
  kUnavailable,  // the runner does not own the file, or the file system has no leases
};
// Learns, waiting up to `wait` while another program has the file open for writing, whether one
// has; holds no lease afterwards.
Lease WaitForWriters(int fd, std::chrono::milliseconds wait);

class FileSnapshot : private LoadOperations {
 public:
  FileSnapshot() = default;
  ~FileSnapshot() override;  // Close()
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;

  // Reads the file at `file` whole into `bytes`, waiting up to `limits.writer_wait` for a program
  // that has it open for writing to finish its save (where no lease can be had, until it has
  // stayed the same for a while), and reading again while the file changes during the read, as
  // LoadWhole decides; a file larger than `limits.max_file_bytes` is refused. Never blocks on a
  // FIFO or device and never opens anything but a regular file. What was read before goes.
  LoadState Load(const FileLocation& file, const EdgeLimits& limits, std::string* bytes,
                 std::string* error);

  // Whether Load read a file; false where there was none (or none that could be read).
  bool exists() const { return exists_; }
  // Whether another program still had the file open for writing when Load read it, after the
  // wait: what was read may be half a save, and a change is refused.
  bool writer_busy() const { return writer_busy_; }
  // The file as Load read it, open for reading; -1 where there was none or after Close.
  int fd() const { return fd_; }
  // The file's state as Load read it.
  const struct stat& as_read() const { return as_read_; }

  // Whether the file as read still holds `bytes`, compared through the descriptor a block at a
  // time (so that a large file costs one more read, not a second copy): where time stamps
  // cannot tell (a same-size save in the same tick of a coarse clock) the bytes do.
  bool Holds(const Pieces& bytes) const;

  // Closes the descriptor.
  void Close();

 private:
  // The load's operations, on the file at `file_`.
  Step OpenAtName(LoadState* no_file, std::string* error) override;
  Step WaitForWriters(std::chrono::milliseconds wait) override;
  Step ReadOpened(uint64_t max_bytes, std::string* bytes, FileIdentity* before, FileIdentity* after,
                  std::string* error) override;
  void KeepOpened(const FileIdentity& identity) override;
  std::string KeptChanging() const override;

  const FileLocation* file_ = nullptr;
  uint64_t max_bytes_ = 0;
  int opened_ = -1;         // while Load reads
  int reads_ = 0;           // of what is opened
  struct stat looked_ {};   // what was at the name when it was opened
  struct stat read_at_ {};  // the opened file after the last read
  int fd_ = -1;
  struct stat as_read_ {};
  bool exists_ = false;
  bool writer_busy_ = false;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_SNAPSHOT_LINUX_H_
