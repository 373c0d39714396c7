// Arbitrary bytes as a TOOLS.INI and an arbitrary write of one key. Checks that the write reads
// back, touches no line but the one it changes or adds, and that repeating it changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolsini/profile_in_memory.h"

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

bool HasLineBreak(const std::string& bytes, size_t begin, size_t end, Encoding encoding) {
  if (encoding != Encoding::kUtf16Le) {
    for (size_t i = begin; i < end; ++i) {
      if (bytes[i] == '\r' || bytes[i] == '\n') return true;
    }
    return false;
  }
  // Units start after the two-byte mark; look at every unit that overlaps the range.
  if (end <= 2) return false;
  const size_t first = begin < 2 ? 0 : (begin - 2) / 2;
  const size_t last = (end - 2 + 1) / 2;
  for (size_t unit = first; unit < last && 2 + 2 * unit + 1 < bytes.size(); ++unit) {
    const size_t i = 2 + 2 * unit;
    if ((bytes[i] == '\r' || bytes[i] == '\n') && bytes[i + 1] == 0) return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const Text section = input.Chars(8);
  const Text key = input.Chars(8);
  const Text value = input.Chars(80);
  const Profile before(input.Rest());

  std::string after = "\x01untouched";
  std::string error;
  if (!before.Write(section, key, value, &after, &error)) {
    Check(after == "\x01untouched" && !error.empty());
    return 0;
  }

  const Profile written(after);
  Check(written.encoding() == before.encoding());
  Check(written.Read(section, key) == AsRead(value));

  // Outside the common head and tail, the old file lost at most the rest of one line and the new
  // one gained at most that line or a new section's two lines.
  const std::string& old = before.bytes();
  size_t head = 0;
  while (head < old.size() && head < after.size() && old[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < old.size() - head && tail < after.size() - head &&
         old[old.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  Check(!HasLineBreak(old, head, old.size() - tail, before.encoding()));
  size_t breaks = 0;
  for (size_t i = head; i < after.size() - tail; ++i)
    breaks += after[i] == '\n' || after[i] == '\r';
  Check(breaks <= 6);

  std::string again;
  Check(written.Write(section, key, value, &again, &error) && again == after);
  return 0;
}
