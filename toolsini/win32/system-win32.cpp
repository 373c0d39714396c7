// What the Windows file edge's rooms share: text for messages, and whether this is Wine.
#include "toolsini/win32/system-win32.h"

#include <string>

#include "messages/messages.h"
#include "messages/printable.h"
#include "toolsini/win32/file_location-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

std::string Utf8(const std::wstring& text) { return ToUtf8(Narrow16(text)); }

std::string SystemErrorText(DWORD code) {
  wchar_t* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through this pointer, hence the cast; inserts stay unexpanded because no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length == 0 ? std::wstring() : std::wstring(message, length);
  if (message != nullptr) LocalFree(message);
  // System texts usually end in a line break, which would split the message built around them:
  // "Access is denied.\r\n" becomes "Access is denied."
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  // A code the system has no text for still reaches the user as its number.
  return text.empty() ? Say<Id::kSystemErrorCode>(std::to_string(code))
                      : Say<Id::kSystemErrorWithCode>(Utf8(text), std::to_string(code));
}

std::string Quoted(const std::wstring& path) {
  return "'" + messages::Printable(Utf8(PlainForm(path))) + "'";
}

bool UnderWine() {
  // Worked out once, on the first call; initialization of a local static is thread-safe.
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function; Windows' own does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace toolsini::win32
