#ifndef QVREG_TOOLSINI_FILE_EDGE_WIN32_H_
#define QVREG_TOOLSINI_FILE_EDGE_WIN32_H_

// The Windows file edge: the platform's operations on one profile file (toolsini/file_edge.h),
// each answered with the rooms beside it:
//   system-win32           handles, wide paths, errors for messages, whether this is Wine
//   file_location-win32    which file a path names: any letter case, through a link; the run's
//                          own files beside it, opened without following, removed by handle
//   lock_file-win32        the lock both builds take turns by
//   file_snapshot-win32    the file read until two reads agree, its identity, the last look
//   file_bytes-win32       an open file's bytes, read and written whole
//   new_file-win32         the new file: made, written, flushed, moved in, or removed
//   in_place_file-win32    the file open for a rewrite in place
//   companion_file-win32   the run's own files that hold content: written, read back, removed
//   file_attributes-win32  what a new file must carry to stand in for the old one
//   file_holders-win32     who holds a file open, where the platform tells
// What to do when, and what to check, is the commit's (toolsini/file_commit.h).
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"
#include "toolsini/win32/file_location-win32.h"
#include "toolsini/win32/file_snapshot-win32.h"
#include "toolsini/win32/in_place_file-win32.h"
#include "toolsini/win32/lock_file-win32.h"
#include "toolsini/win32/new_file-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

// The new file is made, written and flushed beside the file, and renamed over it by one request
// on a handle opened before the checks (new_file-win32.h). Neither Windows nor Wine exchanges two
// files: a hold of the old file is a second name of it (the
// witness, Companion::kWitness), by which a save another program made into it in the moment
// before the rename is found and put back.
class Win32FileEdge : public FileEdge {
 public:
  explicit Win32FileEdge(const EdgeLimits& limits) : limits_(limits) {}
  ~Win32FileEdge() override;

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
  void LetGoOfOldFile() override;
  Step Exchange(std::string* error) override;
  Step MoveNewFileIn(bool replace, std::string* error) override;
  void FlushFolder() override;
  bool NameHoldsNewFile() override;
  bool OldFileAsRead(const std::string& original, std::chrono::milliseconds writer_wait) override;
  void UndoExchange() override {}
  Step PutOldFileBack(bool ours_in_place, std::string* error) override;
  void DropOldFile() override;
  void NewFileLeft() override;

  std::vector<std::string> OtherSpellings() override { return {}; }
  bool NewFileUntouchedInPlace(const Pieces& bytes) override;
  void RemoveNewFileFromPlace() override {}
  void UseSpelling(const std::string& spelling) override;
  std::string FileName() const override;
  std::string QuotedFolder() const override;
  std::string QuotedName(const std::string& name) const override;

  Step OpenForRewrite(bool as_read, std::string* error) override;
  Step ReadRewritten(std::string* bytes, std::string* error) override;
  Step WriteAt(std::string_view bytes, uint64_t offset, std::string* error) override;
  Step SetLength(uint64_t size, std::string* error) override;
  Step Flush(std::string* error) override;
  Step MakeRoom(uint64_t size, uint64_t old_size, std::string* error) override;
  void CloseRewrite() override { rewritten_.Close(); }

  Step WriteCompanion(Companion which, std::string_view bytes, std::string* error) override;
  bool ReadOwnCompanion(Companion which, uint64_t max_bytes, std::string* bytes) override;
  void RemoveCompanion(Companion which) override;
  Text CompanionForThePlatform(Companion which) const override;

  std::string QuotedForMessages() const override { return location_.QuotedForMessages(); }
  Text PathForThePlatform() const override;
  std::string QuotedCompanion(Companion which) const override;
  std::string HoldersOfTheFile() const override;

 private:
  // Removes the witness this run made or took over, through a handle of the name checked to be
  // it, waiting for a holder of the old file that does not share its removal for up to `wait`.
  // True where the name no longer holds it (another's file there is left alone).
  bool RemoveWitness(std::chrono::milliseconds wait);

  const EdgeLimits limits_;
  Location location_;
  LockFile lock_;
  bool locked_ = false;
  bool cleared_ = true;     // false where what stands under a companion's name is not the run's
  std::string lock_error_;  // why no change can be made, where the folder allows no lock
  Snapshot snapshot_;

  NewFile fresh_;
  bool can_stand_in_ = true;    // for the file as read
  FileState looked_;            // the file as the last StillAsRead found it
  bool witnessed_ = false;      // the witness names the file as read
  uint64_t witness_inode_ = 0;  // the file index of the witness this run made or took over
  bool keep_witness_ = false;   // it holds a save that could not go back in place
  Handle witness_read_;         // the witness as read after the rename, open to be removed

  InPlaceFile rewritten_;
};

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_EDGE_WIN32_H_
