#include "toolsini/file_io.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "toolsini/file_commit.h"

namespace toolsini {

IniFile::IniFile(EdgeLimits limits) : limits_(std::move(limits)), edge_(MakeFileEdge(limits_)) {}

IniFile::IniFile(std::unique_ptr<FileEdge> edge, EdgeLimits limits)
    : limits_(std::move(limits)), edge_(std::move(edge)) {}

IniFile::~IniFile() {
  commit_.reset();
  edge_->ReleaseLock();
}

bool IniFile::Open(const Text& windows_path, std::string* error) {
  if (!edge_->Open(windows_path, error)) return false;
  std::string not_held;
  if (!edge_->LockHeld(&not_held)) return true;
  // Under the lock the companions' names are this run's: a rewrite in place that a kill cut short
  // is put back from its record, then what a killed run left goes, before the file is looked at.
  if (!RepairCutShortRewrite(*edge_, limits_, error) || !edge_->ClearLeftovers(error) ||
      !edge_->ExamineName(error)) {
    edge_->ReleaseLock();
    return false;
  }
  return true;
}

IniFile::State IniFile::Load(std::string* bytes, std::string* error) {
  commit_.reset();
  state_ = edge_->Load(bytes, error);
  return state_;
}

Step IniFile::Stage(const Pieces& bytes, std::string* error) {
  commit_.emplace(*edge_, state_ == State::kLoaded, limits_);
  const Step staged = commit_->Stage(bytes, true, error);
  if (staged != Step::kDone) commit_.reset();
  return staged;
}

Text IniFile::NewFileForThePlatform() const { return edge_->NewFileForThePlatform(); }

void IniFile::Unstage() {
  commit_.reset();
  edge_->DropNewFile();
}

CommitOutcome IniFile::Commit(const Pieces& bytes, const std::string& original,
                              std::string* error) {
  if (!commit_) commit_.emplace(*edge_, state_ == State::kLoaded, limits_);
  const CommitOutcome outcome = commit_->Finish(bytes, original, error);
  commit_.reset();
  // Nothing is left to do on the file: the next run need not wait for this one to end.
  if (outcome == CommitOutcome::kCommitted) edge_->ReleaseLock();
  return outcome;
}

Text IniFile::PathForThePlatform() const { return edge_->PathForThePlatform(); }

Text IniFile::CompanionForThePlatform(Companion which) const {
  return edge_->CompanionForThePlatform(which);
}

Step IniFile::WriteCompanion(Companion which, std::string_view bytes, std::string* error) {
  std::string why;
  if (!edge_->LockHeld(&why)) {
    *error = why;
    return Step::kFailed;
  }
  return edge_->WriteCompanion(which, bytes, error);
}

bool IniFile::ReadOwnCompanion(Companion which, std::string* bytes) {
  std::string why;
  return edge_->LockHeld(&why) && edge_->ReadOwnCompanion(which, limits_.max_file_bytes, bytes);
}

void IniFile::RemoveCompanion(Companion which) {
  std::string why;
  if (edge_->LockHeld(&why)) edge_->RemoveCompanion(which);
}

std::string IniFile::QuotedCompanion(Companion which) const {
  return edge_->QuotedCompanion(which);
}

std::string IniFile::QuotedForMessages() const { return edge_->QuotedForMessages(); }

}  // namespace toolsini
