#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolsini/profile_session.h"

namespace toolsini {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// The profile functions take terminated strings; views need not be.
struct Wide {
  explicit Wide(TextView text) : text_(text) {}
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(text_.c_str()); }

 private:
  Text text_;
};

std::string SystemErrorText(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  Text text = length == 0 ? Text() : Text(reinterpret_cast<const char16_t*>(message), length);
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : ToUtf8(text) + " (" + number + ")";
}

// The file's full path, for messages: an installer's log says nothing with a relative one.
std::string FullPathOf(const Text& path) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(Wide(path).get(), MAX_PATH * 4, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return ToUtf8(path);
  return ToUtf8(Text(reinterpret_cast<const char16_t*>(buffer), length));
}

// Each read and write goes to the platform's functions, which edit the file in place: there is
// nothing to commit.
class PlatformSession : public ProfileSession {
 public:
  explicit PlatformSession(Text path) : path_(std::move(path)) {}

  size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
              size_t capacity) override {
    return GetPrivateProfileStringW(Wide(section).get(), Wide(key).get(), Wide(fallback).get(),
                                    reinterpret_cast<wchar_t*>(buffer),
                                    static_cast<DWORD>(capacity), Wide(path_).get());
  }

  std::vector<Text> KeyNames(TextView section) override {
    // The names come as terminated strings one after another; a buffer too small for them all
    // is filled up to its size less two, so it grows until the count stays below that.
    std::vector<wchar_t> buffer(4096);
    DWORD length = 0;
    for (;;) {
      length = GetPrivateProfileStringW(Wide(section).get(), nullptr, L"", buffer.data(),
                                        static_cast<DWORD>(buffer.size()), Wide(path_).get());
      if (length + 2 < buffer.size() || buffer.size() >= (1u << 26)) break;
      buffer.resize(buffer.size() * 4);
    }
    std::vector<Text> names;
    for (DWORD at = 0; at < length && buffer[at] != L'\0';) {
      const Text name(reinterpret_cast<const char16_t*>(&buffer[at]));
      at += static_cast<DWORD>(name.size()) + 1;
      names.push_back(name);
    }
    return names;
  }

  bool Write(TextView section, TextView key, TextView value, std::string* error) override {
    if (WritePrivateProfileStringW(Wide(section).get(), Wide(key).get(), Wide(value).get(),
                                   Wide(path_).get())) {
      return true;
    }
    const DWORD code = GetLastError();
    *error = "'" + FullPathOf(path_) + "': " + SystemErrorText(code);
    return false;
  }

  CommitOutcome Commit(std::string*) override { return CommitOutcome::kCommitted; }

 private:
  const Text path_;
};

}  // namespace

std::unique_ptr<ProfileSession> OpenProfileSession(const Text& path, std::string*) {
  return std::make_unique<PlatformSession>(path);
}

}  // namespace toolsini
