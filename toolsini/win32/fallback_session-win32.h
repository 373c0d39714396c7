#ifndef QVREG_TOOLSINI_FALLBACK_SESSION_WIN32_H_
#define QVREG_TOOLSINI_FALLBACK_SESSION_WIN32_H_

#include <optional>
#include <string>
#include <vector>

#include "toolsini/file_io.h"
#include "toolsini/platform_check.h"
#include "toolsini/profile_session.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/profile_text.h"
#include "toolsini/store/text.h"
#include "toolsini/win32/platform_listings-win32.h"

namespace toolsini::win32 {

// The pass on the platform's own functions, where the platform reads the file otherwise than the
// store: its reads and writes are GetPrivateProfileStringW and WritePrivateProfileStringW on a
// copy of the file as read beside it (Companion::kPlatformCopy), so that its decisions are the
// platform's, and its layout too. The copy's bytes are held to the same check as the store's new
// file (the platform's writer ignores the result of its own writes, so a copy cut short by a full
// disk is found there) and committed through the file, still whole or not at all. Another
// program's save meanwhile is read, and the pass runs again on it, on the platform.
class PlatformFallbackSession : public ProfileSession {
 public:
  // On the file `file` holds, locked (it outlives the session); a file without a byte order mark
  // is decoded in `code_page`.
  PlatformFallbackSession(IniFile& file, AnsiCodePage code_page);
  ~PlatformFallbackSession() override;
  PlatformFallbackSession(const PlatformFallbackSession&) = delete;
  PlatformFallbackSession& operator=(const PlatformFallbackSession&) = delete;

  // Starts on the file as read, `bytes` in `state` (kLoaded or kMissing), because the store's
  // check found `why`. False with the reason where the platform's writer cannot be given the
  // file, which is then left as it was.
  bool Start(IniFile::State state, std::string bytes, const std::string& why, std::string* error);

  size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
              size_t capacity) override;
  std::vector<Text> KeyNames(TextView section) override;
  bool Readable(std::string* error) override;
  bool Write(TextView section, TextView key, TextView value, std::string* error) override;
  bool Missing() const override { return state_ == IniFile::State::kMissing; }
  std::string QuotedForMessages() const override { return file_.QuotedForMessages(); }
  CommitOutcome Commit(std::string* error) override;

 private:
  bool Hold(IniFile::State state, std::string bytes, std::string* error);
  CommitOutcome ReadAgain(std::string* error);
  bool MakeCopy(std::string* error);
  void DropCopy();

  IniFile& file_;
  const AnsiCodePage code_page_;
  std::string why_;  // what sent the pass here
  IniFile::State state_ = IniFile::State::kMissing;
  std::optional<ProfileText> as_read_;       // the file's bytes as read and their encoding
  std::optional<std::string> unusable_why_;  // where a file read again cannot be used
  std::optional<FileListings> listings_;     // of the file as read
  std::wstring copy_;                        // the copy the platform's functions work on
  bool made_copy_ = false;
  std::vector<MadeWrite> writes_;
};

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FALLBACK_SESSION_WIN32_H_
