#ifndef QVREG_TOOLSINI_FILE_EDGE_LINUX_H_
#define QVREG_TOOLSINI_FILE_EDGE_LINUX_H_

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"
#include "toolsini/linux/file_location-linux.h"
#include "toolsini/linux/file_snapshot-linux.h"
#include "toolsini/linux/in_place_file-linux.h"
#include "toolsini/linux/lock_file-linux.h"
#include "toolsini/linux/new_file-linux.h"
#include "toolsini/linux/system_error-linux.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/store/text.h"

// The platform operations on one profile file, on Linux (file_edge.h): each answered by the rooms
// of the Linux edge, every one of them reaching the file through the descriptor of its folder that
// the location holds. The rooms: file_location (where the file is, and which links and names it
// may be reached through), lock_file (the lock, and what a killed run left), file_snapshot (the
// file as read, whether anybody writes it), new_file (where the new content is written before it
// takes the file's place), old_file (the file as read once the new one took its place: the exchange
// back, a save into it put back), file_attributes (owner, mode, extended attributes),
// in_place_file (the file open for a rewrite in place), companion_file (the record of such a
// rewrite), file_bytes (whole reads and writes), link_rules, system_error (messages).

namespace toolsini {

class LinuxFileEdge final : public FileEdge {
 public:
  explicit LinuxFileEdge(const EdgeLimits& limits) : limits_(limits) {}
  ~LinuxFileEdge() override;

  bool Open(const Text& windows_path, std::string* error) override;
  bool LockHeld(std::string* why) const override;
  bool ClearLeftovers(std::string* error) override;
  bool ExamineName(std::string* error) override;
  void ReleaseLock() override;
  LoadState Load(std::string* bytes, std::string* error) override;
  Step MayChange(std::string* error) override;

  Step MakeNewFile(std::string* error) override;
  Step WriteNewFile(const Pieces& bytes, std::string* error) override;
  bool NewFileCanStandIn() override { return can_stand_in_; }
  Text NewFileForThePlatform() const override;
  void DropNewFile() override;

  Step StillAsRead(const std::string& original, std::string* error) override;
  bool NameStillAsRead() override;

  Step HoldOldFile(std::string* error) override;
  void LetGoOfOldFile() override {}
  Step Exchange(std::string* error) override;
  Step MoveNewFileIn(bool replace, std::string* error) override;
  void FlushFolder() override { file_.FlushFolder(); }
  bool NameHoldsNewFile() override;
  bool OldFileAsRead(const std::string& original, std::chrono::milliseconds writer_wait) override;
  void UndoExchange() override;
  Step PutOldFileBack(bool ours_in_place, std::string* error) override;
  void DropOldFile() override;
  void NewFileLeft() override;

  std::vector<std::string> OtherSpellings() override { return file_.OtherSpellings(); }
  bool NewFileUntouchedInPlace(const Pieces& bytes) override;
  void RemoveNewFileFromPlace() override;
  void UseSpelling(const std::string& spelling) override { file_.UseSpelling(spelling); }
  std::string FileName() const override { return file_.name(); }
  std::string QuotedFolder() const override { return Quoted(file_.FolderPath()); }
  std::string QuotedName(const std::string& name) const override { return Quoted(name); }

  Step OpenForRewrite(bool as_read, std::string* error) override;
  Step ReadRewritten(std::string* bytes, std::string* error) override;
  Step WriteAt(std::string_view bytes, uint64_t offset, std::string* error) override;
  Step SetLength(uint64_t size, std::string* error) override;
  Step Flush(std::string* error) override;
  Step MakeRoom(uint64_t size, uint64_t old_size, std::string* error) override;
  void CloseRewrite() override { rewrite_.Close(); }

  Step WriteCompanion(Companion which, std::string_view bytes, std::string* error) override;
  bool ReadOwnCompanion(Companion which, uint64_t max_bytes, std::string* bytes) override;
  void RemoveCompanion(Companion which) override;
  Text CompanionForThePlatform(Companion which) const override;

  std::string QuotedForMessages() const override { return file_.QuotedForMessages(); }
  Text PathForThePlatform() const override;
  std::string QuotedCompanion(Companion which) const override;
  // The Linux messages of a wait that ran out say it already: no holder is looked for.
  std::string HoldersOfTheFile() const override { return std::string(); }

 private:
  void LetGoOfMovedFile();
  std::string CompanionPath(Companion which) const;

  const EdgeLimits limits_;
  // Destroyed in reverse: a new file that took no file's place goes first, then the lock file,
  // then the file as read, then the folder that all are reached through.
  FileLocation file_;
  FileSnapshot read_;
  LockFile lock_;
  NewFile new_;
  InPlaceFile rewrite_;

  bool other_names_ = false;  // the file had other hard links when it was found

  // Of the commit under way:
  bool can_stand_in_ = false;  // the new file was given all the file is to its users
  Pieces written_;             // what the new file was written with; the commit keeps the bytes
  bool exchanged_ = false;     // the old file stands under the new file's name
  bool moved_ = false;         // the new file was moved over the file
  int moved_fd_ = -1;          // the new file after that move, once it has left its name
  struct stat moved_stat_ {};
  std::map<Companion, struct stat> companions_;  // those this run wrote, as written
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_FILE_EDGE_LINUX_H_
