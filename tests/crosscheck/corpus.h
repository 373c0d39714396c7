#ifndef QVREG_TESTS_CROSSCHECK_CORPUS_H_
#define QVREG_TESTS_CROSSCHECK_CORPUS_H_

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "toolsini/store/text.h"

namespace crosscheck {

using toolsini::Text;

// The characters of one ANSI code page as glibc's iconv decodes it, for writing files that are
// valid in that code page and, on purpose, files that are not.
class CodePage {
 public:
  // Fails (ok() is false) where iconv does not know "CP<number>".
  explicit CodePage(unsigned number);
  bool ok() const { return ok_; }
  unsigned number() const { return number_; }
  bool double_byte() const { return !trailing_.empty(); }

  // The bytes of `text` in this code page: ASCII as it is, a raw byte (see Raw) as that byte,
  // a character of the code page as its bytes, anything else as '?'.
  std::string Encode(const Text& text) const;
  bool Holds(char16_t c) const { return bytes_.count(c) != 0; }

  // Letters for names and paths: ideographs and kana under a double-byte code page, the
  // letters above ASCII under a single-byte one.
  const std::vector<char16_t>& letters() const { return letters_; }
  // Every character above ASCII.
  const std::vector<char16_t>& high() const { return high_; }
  // Double-byte characters whose trail byte is `trail` (empty under a single-byte code page).
  const std::vector<char16_t>& Trailing(unsigned char trail) const;
  // The character with the same lead byte and the trail byte in the other ASCII letter case,
  // or 0: a reader that folds bytes takes the two for one name.
  char16_t TrailCaseTwin(char16_t c) const;

 private:
  bool ok_ = false;
  unsigned number_;
  std::map<char16_t, std::string> bytes_;
  std::map<std::string, char16_t> chars_;
  std::vector<char16_t> letters_, high_;
  std::map<unsigned char, std::vector<char16_t>> trailing_;
};

// A code unit that stands for one raw byte in an ANSI or UTF-8 file (a private-use character
// that no generated text holds otherwise).
inline char16_t Raw(unsigned char byte) { return static_cast<char16_t>(0xF700 + byte); }

enum class Encoding { kAnsi, kUtf8Bom, kUtf16Le, kUtf16Be };

// One folder of the corpus: the files in it by name, and the lookups worth making in them.
struct Case {
  std::string kind;
  std::map<std::string, std::string> files;  // name -> bytes
  std::set<std::pair<Text, Text>> queries;   // section, key
};

// An ANSI file with every byte from 0x80 to 0xFF at the start of a value and right before a
// line ending `eol`, among the driver entries, so that a byte that takes the line ending with it
// moves the entries after it.
Case EveryHighByte(const CodePage& code_page, const Text& eol);

// Seeded files of the kinds a reader or the pass can get wrong, under one code page.
class Generator {
 public:
  Generator(const CodePage& code_page, unsigned seed) : code_page_(code_page), random_(seed) {}
  Case Next();

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  int Between(int low, int high) { return low + Pick(high - low + 1); }
  template <typename T>
  const T& OneOf(const std::vector<T>& items) {
    return items[static_cast<size_t>(Pick(static_cast<int>(items.size())))];
  }

  Case Mixed();
  Case Realistic(const std::string& kind, Encoding encoding);
  Case CaseVariants();

  Text Blanks();
  Text Cased(Text name);
  Text Eol(int style);
  Text Word(int length, Encoding encoding);
  Text PathOf(int characters, Encoding encoding);
  Text NoiseValue(Encoding encoding);
  Text NoiseLine(Encoding encoding);
  Text SpecialValue(bool driver, Encoding encoding);
  Text LongPath(bool driver, Encoding encoding);
  Text TrailBytePath(bool driver);
  Text AnyBytes();
  Text InvalidUtf8(bool driver);
  Text Quoted259(bool driver, Encoding encoding);
  Text SpecialName(Encoding encoding);
  Text MakerSuffix(bool driver);
  Encoding AnyEncoding();
  std::string Encode(const Text& text, Encoding encoding) const;
  void Ask(Case* c, const Text& section, const Text& key);

  const CodePage& code_page_;
  std::mt19937 random_;
  std::string kind_;  // of the file being made
};

}  // namespace crosscheck

#endif  // QVREG_TESTS_CROSSCHECK_CORPUS_H_
