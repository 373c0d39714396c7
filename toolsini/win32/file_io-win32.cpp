// IniFile on Windows: the rooms of toolsini/file_edge-win32.h in the order a pass meets them,
// and what they share (text for messages, whether this is Wine).
#include <string>
#include <utility>

#include "toolsini/win32/file_edge-win32.h"

namespace toolsini {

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
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : Utf8(text) + " (" + number + ")";
}

std::string Quoted(const std::wstring& path) { return "'" + Utf8(path) + "'"; }

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace win32

struct IniFile::Edge {
  // A witness an attempt kept goes with the run (see file_commit-win32.cpp).
  ~Edge() {
    if (locked) DeleteFileW(location.Companion(Companion::kWitness).c_str());
  }
  win32::Location location;
  win32::LockFile lock;
  bool locked = false;
  std::string lock_error;  // why no change can be made, where the folder allows no lock
  win32::Snapshot snapshot;
};

IniFile::IniFile(EdgeLimits limits) : limits_(std::move(limits)), edge_(std::make_unique<Edge>()) {}
IniFile::~IniFile() = default;

bool IniFile::Open(const Text& windows_path, std::string* error) {
  if (!win32::Locate(windows_path, &edge_->location, error)) return false;
  std::string why;
  switch (edge_->lock.Take(edge_->location, limits_.lock_wait, &why)) {
    case win32::LockFile::Outcome::kHeld:
      edge_->locked = true;
      // Under the lock the companions' names are this run's: what a killed run left goes, the
      // old file's second name first, before the file is looked at.
      win32::RemoveLeftCompanions(edge_->location);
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
  if (limits_.before_commit) limits_.before_commit();
  const CommitOutcome outcome = win32::CommitFile(edge_->location, edge_->snapshot, bytes, original,
                                                  new_file_check_, limits_, error);
  // Only destruction follows; the next run need not wait for it.
  if (outcome == CommitOutcome::kCommitted) {
    edge_->lock.Release();
    edge_->locked = false;
  }
  return outcome;
}

std::string IniFile::path() const { return win32::Utf8(edge_->location.path()); }

}  // namespace toolsini
