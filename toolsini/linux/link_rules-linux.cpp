// Which links a run may be led through, on Linux: who besides the runner may write a directory,
// and what that lets them have put there.
#include "toolsini/linux/link_rules-linux.h"

#include <unistd.h>

#include <cerrno>

#include "messages/messages.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// Who besides the runner may write a directory, and so may have put a name there: its owner
// where that is someone else, its group, everyone.
struct OtherWriters {
  bool owner = false;
  bool group = false;
  bool everyone = false;
  bool any() const { return owner || group || everyone; }
};

OtherWriters OtherWritersOf(const struct stat& folder) {
  OtherWriters writers;
  writers.owner = folder.st_uid != geteuid();
  writers.group = (folder.st_mode & S_IWGRP) != 0;
  writers.everyone = (folder.st_mode & S_IWOTH) != 0;
  return writers;
}

}  // namespace

bool MayFollow(int folder, const struct stat& link, const std::string& link_path, uid_t* owner,
               std::string* error) {
  struct stat folder_st;
  if (fstat(folder, &folder_st) != 0) {
    const int saved_errno = errno;
    *error = SystemError(Say<Id::kCannotExamineFolderOf>(Quoted(link_path)), saved_errno);
    return false;
  }
  const uid_t runner = geteuid();
  const OtherWriters writers = OtherWritersOf(folder_st);
  *owner = link.st_uid;
  if (!writers.any()) return true;
  if (link.st_nlink > 1) {
    if (writers.group || writers.everyone) {
      *error = Say<Id::kLinkWithHardLinks>(Quoted(link_path));
      return false;
    }
    *owner = folder_st.st_uid;
    return true;
  }
  if (link.st_uid == runner || link.st_uid == folder_st.st_uid) return true;
  *error = Say<Id::kLinkOfAnotherUser>(Quoted(link_path));
  return false;
}

bool OthersMayWrite(const struct stat& folder) { return OtherWritersOf(folder).any(); }

bool OthersMayHaveLinked(const struct stat& folder, const struct stat& file) {
  const auto may_read_and_write = [&file](mode_t read, mode_t write) {
    return (file.st_mode & (read | write)) == (read | write);
  };
  const bool everyone_may = may_read_and_write(S_IROTH, S_IWOTH);
  const bool group_may = file.st_gid == folder.st_gid && may_read_and_write(S_IRGRP, S_IWGRP);
  const OtherWriters writers = OtherWritersOf(folder);
  if (writers.everyone && !everyone_may) return false;
  if (writers.group && !everyone_may && !group_may) return false;
  if (writers.owner && !everyone_may && file.st_uid != folder.st_uid) return false;
  return true;
}

}  // namespace toolsini
