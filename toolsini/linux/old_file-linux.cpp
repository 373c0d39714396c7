// The file as read, once the new file has taken its place, on Linux.
//
//   Exchange back   the exchange undone, and again for each newer save, a bounded number of times
//   Put back        a save into the old file, read through the descriptor it was read by, in place
//                   again by a rename of its own
#include "toolsini/linux/old_file-linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "messages/messages.h"
#include "toolsini/linux/file_attributes-linux.h"
#include "toolsini/linux/file_bytes-linux.h"
#include "toolsini/linux/system_error-linux.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// Exchanges back in a row, each after a save by rename took the place of the file just put there,
// before the newest save is taken to be in place.
constexpr int kExchangesBack = 5;

// Whether this run's file, out of the file's place again, holds a save that another program made
// into it while it stood there, newer than `other`, what went back: written later, or in the same
// tick of the file system's clock (it was opened once the exchange had taken `other` out). A
// program that has it open for writing is waited for, and its save weighed once it is done.
bool SavedInto(const NewFile& fresh, const Pieces& written, std::chrono::milliseconds writer_wait,
               const struct stat& other) {
  struct stat ours;
  if (fresh.Untouched(written, writer_wait) || fstat(fresh.fd(), &ours) != 0) return false;
  return IdentityOf(ours).mtime_ns >= IdentityOf(other).mtime_ns;
}

}  // namespace

// ---- Exchange back

// What the exchange took out goes back in place of this run's file. A save by rename that takes
// the place of the file put there, before or after, is newer than what is under the new file's
// name, which is then no longer wanted: the newer save is the file, so one that the exchange back
// took out goes back in turn. This run's file stood in the file's place meanwhile, where any
// program could open it and save into it in place (the IDE under Wine does): such a save is newer
// than what went back, unless that was written later still, so this run's file goes back in place
// in turn. It is never written again: untouched, it goes, and the next commit makes a new one.
void ExchangeBack(const FileLocation& file, const NewFile& fresh, const Pieces& written,
                  std::chrono::milliseconds writer_wait) {
  const int folder = file.folder();
  const char* parked_name = fresh.name().c_str();
  struct stat in_place = fresh.created();  // what the file's place should no longer hold
  for (int exchange = 0; exchange < kExchangesBack; ++exchange) {
    struct stat parked;
    if (!file.Names(file.name(), in_place)) {
      unlinkat(folder, parked_name, 0);  // superseded by the save in the file's place
      break;
    }
    if (fstatat(folder, parked_name, &parked, AT_SYMLINK_NOFOLLOW) != 0 ||
        renameat2(folder, parked_name, folder, file.name().c_str(), RENAME_EXCHANGE) != 0) {
      break;
    }
    if (!file.Names(fresh.name(), in_place)) {
      in_place = parked;  // a save by rename took the place meanwhile: it goes back in turn
      continue;
    }
    if (SameFile(in_place, fresh.created()) && SavedInto(fresh, written, writer_wait, parked)) {
      in_place = parked;  // what went back is older than the save into this run's file
      continue;
    }
    unlinkat(folder, parked_name, 0);  // this run's file untouched, or an older save
    break;
  }
  file.FlushFolder();
}

// ---- Put back

Step PutSaveBack(const FileLocation& file, const FileSnapshot& read, int ours,
                 const struct stat& ours_stat, const Pieces& written, uint64_t max_bytes,
                 NewFile* fresh, std::string* error) {
  const auto newer_save_in_place = [&] {
    return ours < 0 || !file.Names(file.name(), ours_stat) || !HoldsExactly(ours, written);
  };
  const auto lost = [&](const std::string& why) {
    *error = Say<Id::kSaveNotPutBack>(file.QuotedForMessages(), why);
    return Step::kFailed;
  };
  std::string saved;
  int saved_errno = lseek(read.fd(), 0, SEEK_SET) < 0 ? errno : 0;
  if (saved_errno == 0) {
    saved_errno =
        ReadAll(read.fd(), static_cast<uint64_t>(read.as_read().st_size), max_bytes, &saved);
  }
  if (saved_errno != 0) return lost(SystemError(Say<Id::kCannotReadIt>(), saved_errno));
  std::string why;
  if (!fresh->Prepare(file, &why)) return lost(why);
  if (!GiveIdentity(read, fresh)) return lost(Say<Id::kCannotGiveCopyIdentity>());
  if (!fresh->Write({saved}, &why)) return lost(why);
  if (newer_save_in_place()) {
    fresh->Discard();
    return Step::kChanged;
  }
  if (renameat(file.folder(), fresh->name().c_str(), file.folder(), file.name().c_str()) != 0) {
    const int rename_errno = errno;
    return lost(SystemError(Say<Id::kCannotReplace>(file.QuotedForMessages()), rename_errno));
  }
  fresh->Left();
  file.FlushFolder();
  return Step::kChanged;
}

}  // namespace toolsini
