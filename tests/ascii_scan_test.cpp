// The scans stop at the right byte wherever it falls: in a block of sixteen, in a word of eight
// or in the bytes after the last whole one, which is where wide loops go wrong.
#include "toolsini/store/ascii_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toolsini {
namespace {

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(AsciiScan, StopsAtTheFirstStopByteWhereverItIs) {
  struct Case {
    char stop;
    bool ends_a_run;   // RunEnd stops at it
    bool ends_a_name;  // NameEnd stops at it
  };
  const Case cases[] = {
      {'\n', true, true},   {'\r', true, true},   {'=', false, true},     {'\0', false, true},
      {'\x80', true, true}, {'\xFF', true, true}, {'\x7F', false, false}, {' ', false, false},
  };
  for (const Case& c : cases) {
    for (size_t size = 0; size <= 40; ++size) {
      for (size_t from = 0; from <= size; ++from) {
        for (size_t at = from; at < size; ++at) {
          std::string text(size, 'k');
          text[at] = c.stop;
          // A second stop later must not win over the first.
          if (at + 1 < size) text[at + 1] = '\n';
          SCOPED_TRACE(testing::Message() << "stop " << int(c.stop) << " size " << size << " from "
                                          << from << " at " << at);
          const size_t run_end = c.ends_a_run ? at : (at + 1 < size ? at + 1 : size);
          const size_t name_end = c.ends_a_name ? at : (at + 1 < size ? at + 1 : size);
          EXPECT_EQ(ascii_scan::RunEnd(Bytes(text), from, size), run_end);
          EXPECT_EQ(ascii_scan::NameEnd(Bytes(text), from, size), name_end);
        }
        const std::string plain(size, 'k');
        EXPECT_EQ(ascii_scan::RunEnd(Bytes(plain), from, size), size);
        EXPECT_EQ(ascii_scan::NameEnd(Bytes(plain), from, size), size);
      }
    }
  }
}

TEST(AsciiScan, WidensEveryLength) {
  for (size_t count = 0; count <= 40; ++count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>(0x20 + (i * 7) % 0x60);
    std::vector<char16_t> units(count + 1, u'#');
    ascii_scan::Widen(Bytes(text), count, units.data());
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(units[i], char16_t(text[i])) << i;
    EXPECT_EQ(units[count], u'#') << "wrote past " << count;
  }
}

TEST(AsciiScan, FindsAUnitUpToTheLastPlaceAsked) {
  for (size_t size = 1; size <= 40; ++size) {
    for (size_t last = 0; last < size; ++last) {
      for (size_t at = 0; at < size; ++at) {
        std::u16string units(size, u'a');
        units[at] = u'\\';
        const size_t expected = at <= last ? at : last + 1;
        EXPECT_EQ(ascii_scan::FindUnit(units.data(), 0, last, u'\\'), expected)
            << "size " << size << " last " << last << " at " << at;
        // The high byte of a unit alone is no match.
        units[at] = u'\u5C00';
        EXPECT_EQ(ascii_scan::FindUnit(units.data(), 0, last, u'\\'), last + 1);
      }
    }
  }
}

}  // namespace
}  // namespace toolsini
