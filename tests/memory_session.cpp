/*
 * Runs a store session on bytes kept in memory, with failures and outside changes set up
 * beforehand. Commit runs the hook first, so a file changed there no longer equals the bytes last
 * read; the session then takes up the new bytes and asks for another pass. Otherwise the joined
 * changes become both the file and the bytes last read.
 */
#include "tests/memory_session.h"

#include <utility>
#include <vector>

namespace support {

using toolsini::CommitOutcome;

MemorySession::MemorySession(std::optional<std::string> file) : file_(std::move(file)) {
  read_ = file_;
  Hold(file_.value_or(std::string()), toolsini::AnsiCodePage());
}

void MemorySession::FailWritesFrom(int count, std::string why) {
  fail_from_ = count;
  fail_why_ = std::move(why);
}

bool MemorySession::Write(toolsini::TextView section, toolsini::TextView key,
                          toolsini::TextView value, std::string* error) {
  // Compared before the count goes up: with 2, two writes go through and the third fails.
  const bool fails = fail_from_ >= 0 && writes_ >= fail_from_;
  ++writes_;
  if (fails) {
    *error = fail_why_;
    return false;
  }
  return StoreSession::Write(section, key, value, error);
}

CommitOutcome MemorySession::Commit(std::string* error) {
  if (before_commit_) std::exchange(before_commit_, nullptr)();
  if (run_again_why_) {
    *error = *std::exchange(run_again_why_, std::nullopt);
    Hold(read_.value_or(std::string()), toolsini::AnsiCodePage());
    return CommitOutcome::kChangedMeanwhile;
  }
  // A missing file and an empty one differ here, though both are held as empty bytes.
  if (file_ != read_) {
    read_ = file_;
    Hold(file_.value_or(std::string()), toolsini::AnsiCodePage());
    return CommitOutcome::kChangedMeanwhile;
  }
  std::string texts;
  std::vector<std::string_view> pieces;
  if (!Changes(&pieces, &texts)) return CommitOutcome::kCommitted;
  std::string bytes;
  for (const std::string_view piece : pieces) bytes += piece;
  file_ = read_ = bytes;
  Hold(std::move(bytes), toolsini::AnsiCodePage());
  ++commits_;
  return CommitOutcome::kCommitted;
}

}  // namespace support
