#ifndef QVREG_TOOLSINI_STORE_SESSION_H_
#define QVREG_TOOLSINI_STORE_SESSION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/profile_session.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/profile_in_memory.h"

namespace toolsini {

// A session whose reads and writes go to the profile store, on a copy of the file in memory.
// Pure: what reads the file and what commits it are the platform's, in a class derived from
// this one (or a test's, with no file at all).
class StoreSession : public ProfileSession {
 public:
  size_t Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
              size_t capacity) override;
  std::vector<Text> KeyNames(TextView section) override;
  bool Readable(std::string* error) override;
  bool Write(TextView section, TextView key, TextView value, std::string* error) override;

 protected:
  StoreSession() = default;

  // The file as read, decoded as the platform's reader decodes one without a byte order mark.
  void Hold(std::string bytes, const AnsiCodePage& code_page);
  // A file that is there but cannot be used (no regular file, unreadable): it reads as empty,
  // and every write fails with `why`.
  void HoldUnusable(std::string why, const AnsiCodePage& code_page);

  bool usable() const { return !unusable_why_; }
  // Why the file cannot be used; only where it cannot.
  const std::string& unusable_why() const { return *unusable_why_; }
  // The file's bytes as read.
  const std::string& original() const { return profile_->bytes(); }
  // How the file as read is encoded.
  Encoding encoding() const { return profile_->encoding(); }

  // The file as the writes so far leave it, in pieces that lie in original() or in `texts`.
  // False when its bytes are those read, so that nothing needs writing.
  bool Changes(std::vector<std::string_view>* pieces, std::string* texts) const;

 private:
  std::optional<Profile> profile_;
  std::optional<std::string> unusable_why_;  // none where the file can be used
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_STORE_SESSION_H_
