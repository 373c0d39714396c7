// A descriptor's bytes, whole, on Linux.
//
//   ReadAll      straight into the string, growing it where the file grew
//   WriteAllAt   pwritev of many pieces, going on from where a short write stopped
//   HoldsExactly comparing a block at a time
#include "toolsini/linux/file_bytes-linux.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace toolsini {

// Straight into the string: a buffer of its own would be more memory to touch, and a copy.
int ReadAll(int fd, uint64_t expected, uint64_t max, std::string* bytes) {
  // One more byte than expected, so that a file grown meanwhile fills the buffer and is noticed.
  bytes->resize(static_cast<size_t>(std::min(expected, max)) + 1);
  size_t size = 0;
  for (;;) {
    if (size == bytes->size()) {
      if (size > max) return EFBIG;
      bytes->resize(static_cast<size_t>(std::min<uint64_t>(2 * size, max + 1)));
    }
    const ssize_t got = read(fd, bytes->data() + size, bytes->size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  bytes->resize(size);
  return 0;
}

int WriteAllAt(int fd, const Pieces& pieces, off_t offset, size_t* written) {
  const off_t first = offset;
  const auto done = [&](int saved_errno) {
    if (written != nullptr) *written = static_cast<size_t>(offset - first);
    return saved_errno;
  };
  // A pass writes a few pieces, or a few thousand where it blanks many entries: the few go
  // without an allocation.
  constexpr size_t kFew = 32;
  struct iovec few[kFew];
  std::vector<struct iovec> many;
  struct iovec* parts = few;
  if (pieces.size() > kFew) {
    many.resize(pieces.size());
    parts = many.data();
  }
  size_t size = 0;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) parts[size++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  size_t next = 0;
  while (next < size) {
    const int count = static_cast<int>(std::min<size_t>(size - next, IOV_MAX));
    ssize_t put = pwritev(fd, &parts[next], count, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return done(errno);
    offset += put;
    // A short write goes on from where it stopped.
    while (next < size && static_cast<size_t>(put) >= parts[next].iov_len) {
      put -= static_cast<ssize_t>(parts[next].iov_len);
      ++next;
    }
    if (put > 0) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + put;
      parts[next].iov_len -= static_cast<size_t>(put);
    }
  }
  return done(0);
}

bool HoldsExactly(int fd, const Pieces& pieces) {
  struct stat now;
  if (fstat(fd, &now) != 0 || static_cast<uint64_t>(now.st_size) != SizeOf(pieces)) return false;
  char block[64 * 1024];
  off_t at = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const ssize_t got = pread(fd, block, std::min(piece.size(), sizeof block), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || std::memcmp(block, piece.data(), static_cast<size_t>(got)) != 0) {
        return false;
      }
      piece.remove_prefix(static_cast<size_t>(got));
      at += got;
    }
  }
  return true;
}

}  // namespace toolsini
