#include "toolsini/store_session.h"

#include <algorithm>
#include <utility>

namespace toolsini {

namespace {

bool SameBytes(const std::vector<std::string_view>& pieces, const std::string& bytes) {
  size_t at = 0;
  for (const std::string_view piece : pieces) {
    // A piece of the file at its own place is those bytes; only the others need comparing.
    if (piece.data() != bytes.data() + at &&
        bytes.compare(at, piece.size(), piece.data(), piece.size()) != 0) {
      return false;
    }
    at += piece.size();
  }
  return at == bytes.size();
}

}  // namespace

void StoreSession::Hold(std::string bytes, const AnsiCodePage& code_page) {
  profile_.emplace(std::move(bytes), code_page);
  unusable_why_.reset();
}

void StoreSession::HoldUnusable(std::string why, const AnsiCodePage& code_page) {
  profile_.emplace(std::string(), code_page);
  unusable_why_ = std::move(why);
}

size_t StoreSession::Read(TextView section, TextView key, TextView fallback, char16_t* buffer,
                          size_t capacity) {
  if (capacity == 0) return 0;
  size_t count = 0;
  if (!usable() || !profile_->ReadInto(section, key, buffer, capacity, &count)) {
    count = std::min(fallback.size(), capacity - 1);
    std::copy_n(fallback.begin(), count, buffer);
  }
  buffer[count] = u'\0';
  return count;
}

std::vector<Text> StoreSession::KeyNames(TextView section) {
  return usable() ? profile_->KeyNames(section) : std::vector<Text>();
}

bool StoreSession::Readable(std::string* error) {
  if (usable()) return true;
  *error = *unusable_why_;
  return false;
}

bool StoreSession::Write(TextView section, TextView key, TextView value, std::string* error) {
  if (!usable()) {
    *error = *unusable_why_;
    return false;
  }
  return profile_->Set(section, key, value, error);
}

bool StoreSession::Changes(std::vector<std::string_view>* pieces, std::string* texts) const {
  // In pieces, most of them the file as read: a copy of a large file would cost its pages.
  *pieces = profile_->RenderPieces(texts);
  return !SameBytes(*pieces, profile_->bytes());
}

}  // namespace toolsini
