// Arbitrary bytes as a TOOLS.INI, read in one of a few ANSI code pages, and an arbitrary write of
// one key. Checks that the write reads back, touches no line but the one it changes or adds, and
// that repeating it changes nothing; and that the store reads and writes alike with its ASCII fast
// paths and with every character through the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "tests/rendered.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/profile_in_memory.h"
#include "toolsini/store/text.h"

namespace {

using toolsini::Encoding;
using toolsini::Profile;
using toolsini::Text;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to `max` characters, ASCII or (for the high bytes) Latin letters beyond it.
  Text Chars(size_t max) {
    Text text(Byte() % (max + 1), u' ');
    for (char16_t& c : text) {
      const uint8_t b = Byte();
      c = b < 0x80 ? b : static_cast<char16_t>(0xC0 + (b & 0x3F));
    }
    return text;
  }
  std::string Rest() {
    return std::string(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// What the reader gives back for a stored value: one outer pair of quotes removed.
Text AsRead(Text value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Line breaks as the reader sees them, decoded from the start: a lead byte can take a CR or LF.
bool HasLineBreak(const std::string& bytes, size_t begin, size_t end, Encoding encoding,
                  const toolsini::AnsiCodePage& code_page) {
  size_t at = 0;
  if (encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be) {
    // Units start after the two-byte mark; look at every unit that overlaps the range.
    for (at = 2; at + 1 < bytes.size(); at += 2) {
      const char unit_low = encoding == Encoding::kUtf16Le ? bytes[at] : bytes[at + 1];
      const char unit_high = encoding == Encoding::kUtf16Le ? bytes[at + 1] : bytes[at];
      if (at + 2 > begin && at < end && (unit_low == '\r' || unit_low == '\n') && unit_high == 0)
        return true;
    }
    return false;
  }
  if (encoding == Encoding::kUtf8) at = 3;
  char16_t units[2];
  size_t count = 0;
  while (at < bytes.size()) {
    const size_t next = encoding == Encoding::kUtf8
                            ? toolsini::DecodeUtf8Character(bytes, at, units, &count)
                            : code_page.Decode(bytes, at, units, &count);
    if (next > begin && at < end && (units[0] == u'\r' || units[0] == u'\n')) return true;
    at = next;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// What one way of reading made of the input; the two ways must make the same.
struct Outcome {
  std::optional<Text> read;         // the key before the write, whole
  std::optional<Text> read_buffer;  // the same through the tool's buffer of 260 units
  bool written = false;
  std::string after, error;

  bool operator==(const Outcome& other) const {
    return std::tie(read, read_buffer, written, after, error) ==
           std::tie(other.read, other.read_buffer, other.written, other.after, other.error);
  }
};

// The write of `value` to `key` in `section` of `file`, with its checks.
Outcome WriteOnce(const std::string& file, const toolsini::AnsiCodePage& code_page,
                  const Text& section, const Text& key, const Text& value,
                  toolsini::ProfileOptions options) {
  Outcome outcome;
  Profile before(file, code_page, options);
  outcome.read = before.Read(section, key);
  char16_t buffer[260];
  size_t count = 0;
  if (before.ReadInto(section, key, buffer, 260, &count)) outcome.read_buffer = Text(buffer, count);

  std::string& after = outcome.after;
  std::string& error = outcome.error;
  after = "\x01untouched";
  outcome.written = support::WriteCopy(before, section, key, value, &after, &error);
  if (!outcome.written) {
    Check(after == "\x01untouched" && !error.empty());
    return outcome;
  }

  Profile written(after, code_page, options);
  Check(written.encoding() == before.encoding());
  Check(written.Read(section, key) == AsRead(value));

  // Outside the common head and tail, the old file lost at most the rest of one line and the new
  // one gained at most that line or a new section's two lines.
  const std::string& old = before.bytes();
  const bool utf16 =
      before.encoding() == Encoding::kUtf16Le || before.encoding() == Encoding::kUtf16Be;
  size_t head = 0;
  while (head < old.size() && head < after.size() && old[head] == after[head]) ++head;
  // In a UTF-16 file the bytes that match may end inside a unit whose other half changed: the
  // common head and tail are whole units, counted from after the two-byte mark.
  if (utf16 && head > 2) head -= (head - 2) % 2;
  size_t tail = 0;
  while (tail < old.size() - head && tail < after.size() - head &&
         old[old.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  size_t end = old.size() - tail;
  if (utf16 && end > 2 && end < old.size() && (end - 2) % 2 != 0) ++end;
  Check(!HasLineBreak(old, head, end, before.encoding(), code_page));
  size_t breaks = 0;
  for (size_t i = head; i < after.size() - tail; ++i)
    breaks += after[i] == '\n' || after[i] == '\r';
  Check(breaks <= 6);

  std::string again;
  Check(support::WriteCopy(written, section, key, value, &again, &error) && again == after);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  static const unsigned kPages[] = {1252, 936, 932, 65001};
  const toolsini::AnsiCodePage code_page =
      *toolsini::AnsiCodePage::Numbered(kPages[input.Byte() % 4]);
  const Text section = input.Chars(8);
  const Text key = input.Chars(8);
  const Text value = input.Chars(80);
  const std::string file = input.Rest();
  // The ASCII fast paths and the decoder alone must read and write alike.
  const Outcome fast =
      WriteOnce(file, code_page, section, key, value, toolsini::ProfileOptions{true});
  const Outcome decoded =
      WriteOnce(file, code_page, section, key, value, toolsini::ProfileOptions{false});
  Check(fast == decoded);
  return 0;
}
