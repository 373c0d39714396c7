#ifndef QVREG_TOOLSINI_SYSTEM_WIN32_H_
#define QVREG_TOOLSINI_SYSTEM_WIN32_H_

// What every room of the Windows file edge shares of the system: paths as the wide functions
// take them, a handle closed at the end of its scope, a system error worded for the user, and
// whether this is Wine.
//
// The error code is taken into a local right after the call that failed, before any message is
// built: building a message allocates and formats, either of which can change GetLastError(). A
// helper that fails leaves its failed call's code as the last error, and its caller takes it at
// once.
#include <windows.h>

#include <string>

#include "toolsini/store/text.h"

namespace toolsini::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// A path or name as the wide functions take it.
inline std::wstring Wide(TextView text) { return std::wstring(text.begin(), text.end()); }
inline Text Narrow16(const std::wstring& text) { return Text(text.begin(), text.end()); }
std::string Utf8(const std::wstring& text);

// "text (error N)" for a system error code, in the system's language.
std::string SystemErrorText(DWORD code);
// "<what>: <the system's text for code>".
inline std::string Failure(const std::string& what, DWORD code) {
  return what + ": " + SystemErrorText(code);
}
// `'path'`, for messages, in the form users know (not the "\\?\" form).
std::string Quoted(const std::wstring& path);

// Closes a handle at the end of its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // False where the close itself failed, which for a written file may mean lost data.
  bool Close() {
    if (!valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Share modes that never stand in another program's way: its reads, saves and renames go on.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the process runs under Wine rather than on Windows.
bool UnderWine();

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_SYSTEM_WIN32_H_
