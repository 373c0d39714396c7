#ifndef QVREG_TOOLSINI_IN_PLACE_FILE_LINUX_H_
#define QVREG_TOOLSINI_IN_PLACE_FILE_LINUX_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "toolsini/file_edge.h"
#include "toolsini/linux/file_location-linux.h"

// The file open for a rewrite in place, where a new file cannot be everything the file is to its
// users (another owner, a group the runner is not in, other hard links), and for the repair of a
// rewrite a kill cut short: opened through the folder's descriptor by its name, never followed,
// read and written only through that descriptor.

namespace toolsini {

class InPlaceFile {
 public:
  InPlaceFile() = default;
  ~InPlaceFile();  // Close()
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;

  // Opens the regular file under `file`'s name, which must outlive it, for reading and writing.
  // kBusy where another program holds a lease on it (it is asked to let go), kChanged where no
  // regular file is under the name, kFailed with the reason where it may not be written.
  Step Open(const FileLocation& file, std::string* error);
  // The file as opened.
  const struct stat& opened() const { return opened_; }

  // Reads it whole from its start; a file larger than `max_bytes` is not read (kFailed).
  Step Read(uint64_t max_bytes, std::string* bytes, std::string* error);
  Step WriteAt(std::string_view bytes, uint64_t offset, std::string* error);
  Step SetLength(uint64_t size, std::string* error);
  Step Flush(std::string* error);
  // Whatever can be known to fail before a byte changes: a file size limit (ulimit -f) below
  // `size`, and a disk or a quota without room for the bytes past `old_size`.
  Step MakeRoom(uint64_t size, uint64_t old_size, std::string* error);

  void Close();

 private:
  const FileLocation* file_ = nullptr;
  int fd_ = -1;
  struct stat opened_ {};
};

// Whether the process's file size limit (ulimit -f) lets a file grow to `size` bytes.
bool SizeLimitAllows(uint64_t size);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_IN_PLACE_FILE_LINUX_H_
