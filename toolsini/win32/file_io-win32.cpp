// IniFile on Windows: the rooms of toolsini/file_edge-win32.h in the order a pass meets them,
// and what they share (text for messages, whether this is Wine).
#include <string>
#include <utility>

#include "messages/messages.h"
#include "toolsini/backoff.h"
#include "toolsini/win32/file_edge-win32.h"

namespace toolsini {

using messages::Id;
using messages::Say;

namespace {

// A file that may not be written is not replaced, whatever the folder allows, as on Linux: an
// immutable file under Wine, a DACL that denies writing on Windows. Asked of the system by an
// open for writing that stands in nobody's way and is closed at once; one that another program's
// share mode refuses says nothing here.
bool MayBeWritten(const win32::Location& location, std::string* error) {
  const win32::Handle file(CreateFileW(location.path().c_str(), FILE_WRITE_DATA, win32::kShareAll,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  const DWORD code = file.valid() ? ERROR_SUCCESS : GetLastError();
  if (code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT) return true;
  *error =
      Say<Id::kMayNotBeWritten>(location.QuotedForMessages()) + ": " + win32::SystemErrorText(code);
  return false;
}

}  // namespace

namespace win32 {

std::string Utf8(const std::wstring& text) { return ToUtf8(Narrow16(text)); }

std::string SystemErrorText(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length == 0 ? std::wstring() : std::wstring(message, length);
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? Say<Id::kSystemErrorCode>(std::to_string(code))
                      : Say<Id::kSystemErrorWithCode>(Utf8(text), std::to_string(code));
}

std::string Quoted(const std::wstring& path) { return "'" + Utf8(PlainForm(path)) + "'"; }

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace win32

struct IniFile::Edge {
  ~Edge() {
    if (locked) RemoveWitness();
  }
  // A witness an attempt kept goes with the run (see file_commit-win32.cpp), through a handle of
  // the name the run made. A program that holds the old file open without sharing its removal
  // makes every removal of any of its names fail: the run waits for it as another run would,
  // since a witness left behind gives the file a second name, which makes the next run of
  // either build write the file in place.
  void RemoveWitness() {
    Backoff holder(witness_wait, std::chrono::milliseconds(10), std::chrono::milliseconds(200));
    for (;;) {
      win32::Handle witness;
      std::string ignored;
      switch (win32::OpenCompanion(location, Companion::kWitness,
                                   DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &witness,
                                   &ignored)) {
        case win32::Standing::kOpened:
          if (win32::RemoveOpened(witness.get())) return;
          break;
        case win32::Standing::kFailed:
          if (GetLastError() == ERROR_SHARING_VIOLATION) break;
          return;
        case win32::Standing::kNothing:
        case win32::Standing::kInTheWay:
          return;
      }
      if (!holder.Wait()) return;
    }
  }
  std::chrono::milliseconds witness_wait;  // as long as for another run's lock
  win32::Location location;
  win32::LockFile lock;
  bool locked = false;
  std::string lock_error;  // why no change can be made, where the folder allows no lock
  win32::Snapshot snapshot;
};

IniFile::IniFile(EdgeLimits limits) : limits_(std::move(limits)), edge_(std::make_unique<Edge>()) {
  edge_->witness_wait = limits_.lock_wait;
}
IniFile::~IniFile() = default;

bool IniFile::Open(const Text& windows_path, std::string* error) {
  if (!win32::Locate(windows_path, &edge_->location, error)) return false;
  std::string why;
  switch (edge_->lock.Take(edge_->location, limits_.lock_wait, &why)) {
    case win32::LockFile::Outcome::kHeld:
      edge_->locked = true;
      // Under the lock the companions' names are this run's: what a killed run left goes, the
      // old file's second name first, before the file is looked at; what no run left is in the
      // way. A rewrite in place that a kill cut short is undone before.
      if (!win32::RepairCutShortRewrite(edge_->location, limits_, error) ||
          !win32::ClearLeftCompanions(edge_->location, error)) {
        edge_->lock.Release(win32::LockFile::Leaving::kUnderItsName);
        edge_->locked = false;
        return false;
      }
      win32::MarkLinkToNothing(&edge_->location);
      return true;
    case win32::LockFile::Outcome::kNotPossible:
      edge_->lock_error = why;
      return true;
    case win32::LockFile::Outcome::kFailed:
      *error = why;
      return false;
  }
  return false;
}

IniFile::State IniFile::Load(std::string* bytes, std::string* error) {
  return win32::LoadFile(edge_->location, limits_, bytes, &edge_->snapshot, error);
}

CommitOutcome IniFile::Commit(const Pieces& bytes, const std::string& original,
                              std::string* error) {
  if (!edge_->locked) {
    *error = edge_->lock_error;
    return CommitOutcome::kFailed;
  }
  const win32::Snapshot& read = edge_->snapshot;
  if (read.exists && (read.state.attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
      !MayBeWritten(edge_->location, error)) {
    return CommitOutcome::kFailed;
  }
  if (limits_.before_commit) limits_.before_commit();
  // The new file is held to the platform's reader under a name that reader can open.
  IniFile::NewFileCheck check;
  if (new_file_check_) {
    check = [this](const Text& new_file, std::string* why) {
      return new_file_check_(win32::Narrow16(win32::ForThePlatform(win32::Wide(new_file))), why);
    };
  }
  const CommitOutcome outcome =
      win32::CommitFile(edge_->location, edge_->snapshot, bytes, original, check, limits_, error);
  // Only destruction follows; the next run need not wait for it.
  if (outcome == CommitOutcome::kCommitted) {
    edge_->lock.Release();
    edge_->locked = false;
  }
  return outcome;
}

// The session hands this path to the platform's functions, and makes its copies beside it.
std::string IniFile::path() const {
  return win32::Utf8(win32::PathForThePlatform(edge_->location));
}

std::string IniFile::QuotedForMessages() const { return edge_->location.QuotedForMessages(); }

}  // namespace toolsini
