/*
 * Builds TOOLS.INI files as raw bytes, each in a Case together with the section and key pairs to
 * look up in it. CodePage first learns from iconv which bytes spell which character, and the
 * generator draws its ANSI letters from those tables. Text is put together as UTF-16 units, where
 * a unit made by Raw stands for one literal byte, and turned into file bytes in a last encoding
 * step. Next picks a kind and stores it in kind_, which the helpers below it read, so kind_ has to
 * be set before they run.
 */
#include "tests/crosscheck/corpus.h"

#include <iconv.h>

#include <algorithm>
#include <string_view>

namespace crosscheck {

namespace {

bool PrivateUse(char32_t c) { return c >= 0xE000 && c < 0xF900; }

// Letter ranges for names and words. In the single-byte branch 0xD7 and 0xF7 are left out because
// they are the multiplication and division signs, which sit among the accented letters.
bool Letter(char16_t c, bool double_byte) {
  if (double_byte) return (c >= 0x4E00 && c <= 0x9FA5) || (c >= 0x3041 && c <= 0x30FE);
  return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F);
}

}  // namespace

// Finds the characters by trial: each high byte alone, then each byte that gave nothing as the
// lead of a pair. Where iconv does not know the code page, the constructor returns before any
// table is filled.
CodePage::CodePage(unsigned number) : number_(number) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t decoder = iconv_open("UTF-16LE", name.c_str());
  if (decoder == reinterpret_cast<iconv_t>(-1)) return;
  // One character, or nothing where iconv refuses the bytes or makes more than one unit of them.
  const auto decode = [&](std::string bytes) -> char16_t {
    char out[16];
    char* in = bytes.data();
    size_t in_left = bytes.size();
    char* out_at = out;
    size_t out_left = sizeof out;
    // Puts the decoder back into its initial state, so that bytes refused in one trial cannot
    // affect the next.
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    if (iconv(decoder, &in, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) ||
        in_left != 0 || out_at - out != 2) {
      return 0;
    }
    // The output is little-endian: 0x2D 0x4E becomes 0x4E2D. The casts to unsigned char keep a
    // high byte from being sign-extended into the upper bits.
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                             static_cast<unsigned char>(out[1]) << 8);
    // 0 means no character, so callers can test the result directly. ASCII results are dropped as
    // well, since Encode writes units below 0x80 as themselves without a table.
    return PrivateUse(c) || c < 0x80 ? 0 : c;
  };
  const auto add = [&](const std::string& bytes, char16_t c) {
    // The first spelling wins, and single bytes are tried before pairs. Returning here also keeps
    // the losing spelling out of chars_, so both maps describe the same pairs of bytes and
    // character.
    if (!bytes_.emplace(c, bytes).second) return;  // a second spelling of one character
    chars_.emplace(bytes, c);
    high_.push_back(c);
    if (bytes.size() == 2) trailing_[static_cast<unsigned char>(bytes[1])].push_back(c);
  };
  std::vector<unsigned char> leads;
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const std::string byte(1, static_cast<char>(b));
    if (const char16_t c = decode(byte)) {
      add(byte, c);
    } else {
      // A byte that is merely undefined lands here too. It does no harm, because its pairs then
      // fail to decode to a single unit and add nothing.
      leads.push_back(static_cast<unsigned char>(b));
    }
  }
  for (unsigned char lead : leads) {
    // Trail bytes start at 0x40, so they take in ASCII letters, the backslash and the square
    // brackets, which the generator asks for through Trailing.
    for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      if (const char16_t c = decode(pair)) add(pair, c);
    }
  }
  iconv_close(decoder);
  for (char16_t c : high_) {
    if (Letter(c, double_byte())) letters_.push_back(c);
  }
  // Word draws from letters_ by OneOf, so a code page without letters is not usable.
  ok_ = !letters_.empty();
}

// Units in the Raw range are turned back into their byte before the table is consulted: the unit
// 0x81 above Raw(0) is written as the byte 0x81, whether or not the code page defines it. A
// character the code page lacks becomes a question mark.
std::string CodePage::Encode(const Text& text) const {
  std::string bytes;
  for (char16_t c : text) {
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c >= Raw(0) && c <= Raw(0xFF)) {
      bytes.push_back(static_cast<char>(c - Raw(0)));
    } else if (const auto it = bytes_.find(c); it != bytes_.end()) {
      bytes += it->second;
    } else {
      bytes.push_back('?');
    }
  }
  return bytes;
}

// Gives a reference to a shared empty list where no character has this trail byte, so callers test
// for empty() instead of a missing entry.
const std::vector<char16_t>& CodePage::Trailing(unsigned char trail) const {
  static const std::vector<char16_t> kNone;
  const auto it = trailing_.find(trail);
  return it == trailing_.end() ? kNone : it->second;
}

// Finds the character whose two bytes differ from those of c in the ASCII case of the trail byte
// alone: a trail of 0x61 becomes 0x41 under the same lead. The two are unrelated characters, but
// code that folds case byte by byte would take them for one. Gives 0 for a single-byte character,
// a trail that is no ASCII letter, or a twin the code page does not define.
char16_t CodePage::TrailCaseTwin(char16_t c) const {
  const auto it = bytes_.find(c);
  if (it == bytes_.end() || it->second.size() != 2) return 0;
  std::string twin = it->second;
  const char trail = twin[1];
  if (trail >= 'a' && trail <= 'z') {
    twin[1] = static_cast<char>(trail - 32);
  } else if (trail >= 'A' && trail <= 'Z') {
    twin[1] = static_cast<char>(trail + 32);
  } else {
    return 0;
  }
  const auto found = chars_.find(twin);
  return found == chars_.end() ? 0 : found->second;
}

namespace {

// NoiseLine draws from this list with Pick(5) and from kKeys with Pick(8). Those numbers are
// written out there, so they have to change with the lists.
const char16_t* const kSections[] = {u"UV2", u"C51", u"S", u"ARM", u"\u00c4x"};
const char16_t* const kKeys[] = {u"CDB0",  u"CDB1",  u"CDB2", u"TDRV0",
                                 u"TDRV1", u"TDRV2", u"k",    u"\u00e9"};
// Five blanks, matching Pick(5) in Blanks; the terminating NUL of the literal is a sixth element
// that is not drawn.
const char16_t kBlanks[] = u" \t\v\f\x1a";

const std::vector<Text> kIdeDrivers = {uR"txt(BIN\MON51.DLL ("Monitor-51 Driver"))txt",
                                       uR"txt(BIN\ISD51.DLL ("ISD51 Debugger"))txt",
                                       uR"txt(BIN\OTHER.DLL("Other Maker"))txt"};
const std::vector<Text> kMakerDrivers = {uR"txt(BIN\QV-PROBE.dll("QV-PROBE Driver"))txt",
                                         uR"txt(Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver"))txt",
                                         uR"txt(C:\Old\QV-PROBE.dll("Old"))txt",
                                         uR"txt(BIN\QV-LINK.dll("QV-LINK"))txt",
                                         uR"txt(BIN\qv-probe.dll("x"))txt"};
const std::vector<Text> kIdeDatabases = {uR"txt(UV4\C51.CDB("Generic 8051 Devices"))txt",
                                         uR"txt(UV4\MORE.CDB("More Devices"))txt"};
const std::vector<Text> kMakerDatabases = {
    uR"txt(UV4\QV.CDB("Quorvine MCU Database"))txt",
    uR"txt(C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database"))txt",
    uR"txt(C51\Old\QV.CDB("Quorvine MCU Database"))txt",
    uR"txt(UV4\QV.CDB ("Quorvine MCU Database"))txt"};
// Ends of a maker's entry, each with the part the pass looks for.
const std::vector<Text> kDriverEnds = {uR"txt(\QV-PROBE.dll("QV-PROBE Driver"))txt",
                                       uR"txt(\BIN\QV-PROBE.dll("QV-PROBE Driver"))txt",
                                       uR"txt(\QV-OLD.dll)txt", uR"txt(\QV-)txt"};
const std::vector<Text> kDatabaseEnds = {uR"txt(\QV.CDB("Quorvine MCU Database"))txt",
                                         uR"txt(\UV4\QV.CDB("Quorvine MCU Database"))txt",
                                         uR"txt(("Quorvine MCU Database"))txt"};
// Sequences that are not UTF-8, and one that is but makes two units.
const std::vector<std::string_view> kNotUtf8 = {"\x80",
                                                "\xBF",
                                                "\xC0\xAF",
                                                "\xC1\xBF",
                                                "\xC2",
                                                "\xE0\x80\x80",
                                                "\xE0\x9F\xBF",
                                                "\xE4\xB8",
                                                "\xED\xA0\x80",
                                                "\xED\xBF\xBF",
                                                "\xF0\x80\x80\x80",
                                                "\xF0\x9F\x98",
                                                "\xF4\x90\x80\x80",
                                                "\xF5\x80\x80\x80",
                                                "\xF8\x88\x80\x80\x80",
                                                "\xFE",
                                                "\xFF",
                                                "\xE4\xB8\x41",
                                                "\xF0\x9F\x98\x80"};
// TOOLS.INI itself is missing on purpose: CaseVariants adds it separately, now and then.
const std::vector<std::string> kVariantNames = {"tools.ini", "Tools.ini", "ToOlS.InI", "TOOLS.ini",
                                                "tOOLS.INI"};

// Wraps each byte by Raw so that it passes through the encoding step unchanged instead of being
// read as a character.
Text RawBytes(std::string_view bytes) {
  Text text;
  for (char b : bytes) text += Raw(static_cast<unsigned char>(b));
  return text;
}

}  // namespace

// Puts each byte from 0x80 to 0xFF into two entries. For 0x9C they are B9C, where the byte comes
// first and an x follows, and E9C, where it stands right before the line ending. A byte that
// begins a pair thus meets a letter in one and the line ending in the other.
Case EveryHighByte(const CodePage& code_page, const Text& eol) {
  Case c;
  c.kind = "ansi_any_byte";
  Text text = u"[C51]" + eol + u"TDRV0=" + kIdeDrivers[0] + eol;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const Text name = Text(1, kHex[b >> 4]) + kHex[b & 0xF];
    text += u"B" + name + u"=" + Raw(static_cast<unsigned char>(b)) + u"x" + eol;
    text += u"E" + name + u"=x" + Raw(static_cast<unsigned char>(b)) + eol;
    c.queries.insert({u"C51", u"B" + name});
    c.queries.insert({u"C51", u"E" + name});
  }
  text += u"TDRV1=" + kMakerDrivers[0] + eol + u"[UV2]" + eol + u"CDB0=" + kIdeDatabases[0] + eol;
  // TDRV2 here and CDB1 below are not in the text; they are the numbers right after the last entry
  // of each section.
  for (const char16_t* key : {u"TDRV0", u"TDRV1", u"TDRV2"}) c.queries.insert({u"C51", key});
  for (const char16_t* key : {u"CDB0", u"CDB1"}) c.queries.insert({u"UV2", key});
  c.files["TOOLS.INI"] = code_page.Encode(text);
  return c;
}

// Three draws in ten give a mixed file and each other kind gets one. kind_ is set before the call
// because Mixed takes the encoding of utf16be from it and SpecialValue chooses its values by it.
Case Generator::Next() {
  switch (Pick(10)) {
    case 0:
    case 1:
    case 2:
      kind_ = "mixed";
      return Mixed();
    case 3:
      kind_ = "ansi_long_path";
      return Realistic(kind_, Encoding::kAnsi);
    case 4:
      kind_ = "ansi_trail_bytes";
      return Realistic(kind_, Encoding::kAnsi);
    case 5:
      kind_ = "ansi_any_byte";
      return Realistic(kind_, Encoding::kAnsi);
    case 6:
      kind_ = "utf16be";
      return Pick(3) == 0 ? Mixed() : Realistic(kind_, Encoding::kUtf16Be);
    case 7:
      kind_ = "utf8_invalid";
      return Realistic(kind_, Encoding::kUtf8Bom);
    case 8:
      kind_ = "quoted_259";
      return Realistic(kind_, AnyEncoding());
    default:
      kind_ = "case_variants";
      return CaseVariants();
  }
}

Encoding Generator::AnyEncoding() {
  // ANSI is listed twice, so it comes up in two draws out of five.
  static const Encoding kAll[] = {Encoding::kAnsi, Encoding::kAnsi, Encoding::kUtf8Bom,
                                  Encoding::kUtf16Le, Encoding::kUtf16Be};
  return kAll[Pick(5)];
}

Text Generator::Blanks() {
  Text blanks;
  // Three times out of four there are no blanks, otherwise one to three.
  for (int n = Pick(4) == 0 ? Pick(3) + 1 : 0; n > 0; --n) blanks += kBlanks[Pick(5)];
  return blanks;
}

// Names in other letter case, now and then.
Text Generator::Cased(Text name) {
  if (Pick(3) == 0) {
    for (char16_t& c : name) {
      // Each letter is flipped with an even chance, so a name may also come out unchanged. Only
      // ASCII letters are touched; the accented ones in kSections and kKeys keep their case.
      if (Pick(2) != 0) continue;
      if (c >= u'a' && c <= u'z') {
        c = static_cast<char16_t>(c - 32);
      } else if (c >= u'A' && c <= u'Z') {
        c = static_cast<char16_t>(c + 32);
      }
    }
  }
  return name;
}

Text Generator::Eol(int style) {
  static const char16_t* const kEols[] = {u"\r\n", u"\n", u"\r"};
  // Styles 0 to 2 keep one line ending throughout. Style 3 draws anew at each call, which gives a
  // file with mixed endings.
  return kEols[style == 3 ? Pick(3) : style];
}

// Letters of the file's character set: the code page's in an ANSI file; ideographs, kana and
// now and then a character beyond the BMP (two units) in a Unicode one.
Text Generator::Word(int length, Encoding encoding) {
  Text word;
  for (int i = 0; i < length; ++i) {
    if (encoding == Encoding::kAnsi) {
      word += OneOf(code_page_.letters());
    } else if (Pick(12) == 0) {
      // A character beyond the BMP is split into its surrogate pair: 0x20000 less 0x10000 is
      // 0x10000, whose upper bits give 0xD840 and lower ten bits 0xDC00. The word then has more
      // units than `length`, which counts characters.
      const char32_t c = 0x20000 + static_cast<char32_t>(Pick(0x2A6D));
      word += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      word += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      word += static_cast<char16_t>(Pick(4) == 0 ? 0x3041 + Pick(0x56) : 0x4E00 + Pick(0x51A6));
    }
  }
  return word;
}

// Folders of letters; `characters` counts the backslashes between them too.
Text Generator::PathOf(int characters, Encoding encoding) {
  Text path;
  while (static_cast<int>(path.size()) < characters) {
    // The remainder is counted in units while Word counts characters, so surrogate pairs can carry
    // the path past the length asked for. The path may also end in a backslash: asked for 11 with
    // a first word of 10, the backslash fills the last place.
    const int left = characters - static_cast<int>(path.size());
    path += Word(std::min(left, Between(3, 20)), encoding);
    if (static_cast<int>(path.size()) < characters) path += u'\\';
  }
  return path;
}

Text Generator::MakerSuffix(bool driver) { return OneOf(driver ? kDriverEnds : kDatabaseEnds); }

Text Generator::LongPath(bool driver, Encoding encoding) {
  // About 160 letters before the maker's part: fewer than 259 characters, more than 259 bytes.
  return u"D:\\" + PathOf(Between(110, 250), encoding) + MakerSuffix(driver);
}

// Builds paths around a character whose second byte is 0x5C, the backslash, which code that walks
// bytes instead of characters would take for a separator.
Text Generator::TrailBytePath(bool driver) {
  const std::vector<char16_t>& backslash_trail = code_page_.Trailing('\\');
  const Text before = u"C:\\" + PathOf(Between(0, 40), Encoding::kAnsi);
  Text joint = backslash_trail.empty() ? Text(1, OneOf(code_page_.letters()))
                                       : Text(1, OneOf(backslash_trail));
  // In a single-byte code page the character before the marker is just a letter.
  if (backslash_trail.empty()) joint += u'\\';
  const Text end = MakerSuffix(driver);
  switch (Pick(3)) {
    case 0:
      return before + joint + end.substr(1);  // the trail byte where the backslash was
    case 1:
      return before + joint + end;
    default:
      // In bytes the value ends with 0x5C and the closing quote, which looks like a backslash
      // before a quote although the 0x5C belongs to the character.
      return u"\"" + before + joint + u"\"";  // a trail byte before the closing quote
  }
}

Text Generator::AnyBytes() {
  Text bytes;
  for (int n = Between(1, 6); n > 0; --n) {
    // Of ten rolls two give an ASCII letter, one a NUL and seven a raw byte from 0x80 up, so lead
    // bytes often meet partners that do not fit them.
    const int roll = Pick(10);
    bytes += roll < 2    ? static_cast<char16_t>(u'a' + Pick(26))
             : roll == 2 ? u'\0'  // a lead byte before a NUL keeps the NUL
                         : Raw(static_cast<unsigned char>(0x80 + Pick(0x80)));
  }
  return bytes;
}

Text Generator::InvalidUtf8(bool driver) {
  Text bad;
  for (int n = Between(1, 3); n > 0; --n) bad += RawBytes(OneOf(kNotUtf8));
  const Text end = OneOf(driver ? kMakerDrivers : kMakerDatabases);
  // Where one or four units per bad sequence move the end of the entry across the cut.
  const int pad = 259 - static_cast<int>(end.size()) - Between(-2, 12);
  switch (Pick(3)) {
    case 0:
      return Text(static_cast<size_t>(pad), u'p') + bad + end;
    case 1:
      return bad + Text(static_cast<size_t>(pad), u'p') + end;
    default:
      return u"C:\\" + bad + u"\\" + end;
  }
}

Text Generator::Quoted259(bool driver, Encoding encoding) {
  static const std::vector<Text> kDriverTails = {uR"txt(BIN\QV-PROBE.dll("QV-PROBE Driver"))txt",
                                                 uR"txt(\QV-)txt", uR"txt(\QV-PROBE.dll)txt"};
  static const std::vector<Text> kDatabaseTails = {uR"txt(UV4\QV.CDB("Quorvine MCU Database"))txt",
                                                   uR"txt(("Quorvine MCU Database"))txt"};
  const Text tail = OneOf(driver ? kDriverTails : kDatabaseTails);
  const int inner = Between(257, 261);
  // The 3 stands for the drive, colon and backslash put in front of the filler. With inner at 259
  // and a tail of 35, fill is 221, and 3 + 221 + 35 gives 259 characters between the quotes.
  const int fill = inner - static_cast<int>(tail.size()) - 3;
  Text filler;
  // Unicode files get plain padding. An ANSI file gets code page letters half the time, so that
  // under a double-byte code page the value has about 259 characters but more bytes than that.
  if (Pick(2) == 0 || encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be ||
      encoding == Encoding::kUtf8Bom) {
    filler = Text(static_cast<size_t>(fill), u'p');
  } else {
    for (int i = 0; i < fill; ++i) filler += Pick(3) == 0 ? u'p' : OneOf(code_page_.letters());
  }
  const char16_t quote = Pick(4) == 0 ? u'\'' : u'"';
  // One time in eight the closing quote is of the other sort, so the value is not a properly
  // quoted one.
  const char16_t close = Pick(8) == 0 ? (quote == u'"' ? u'\'' : u'"') : quote;
  return Blanks() + quote + u"D:\\" + filler + tail + close + Blanks();
}

// Names whose bytes hold ASCII syntax: a trail byte ']' or '[' in a section name, trail bytes
// that are letters in a key name; in a single-byte code page, letters above ASCII.
Text Generator::SpecialName(Encoding encoding) {
  // The pool is empty where the code page has no character with the drawn trail byte; the name is
  // then just the word, which has at least one letter.
  const std::vector<char16_t>& pool =
      code_page_.Trailing(static_cast<unsigned char>(OneOf(std::vector<char>{']', '[', 'a', 'Z'})));
  Text name = Word(Between(1, 3), encoding);
  if (!pool.empty()) name += OneOf(pool);
  return name;
}

Text Generator::NoiseValue(Encoding encoding) {
  const bool ansi = encoding == Encoding::kAnsi;
  switch (Pick(12)) {
    case 0:
      return u"";
    case 1:
      return u"\"quoted value\"";
    case 2:
      return u"'single'";
    case 3:
      return u"\"mismatched'";
    case 4:
      return u"\"";
    case 5:
      return u"v ;not a comment";
    case 6:
      // The NUL is added as a Text of its own because a literal would end at it when converted.
      return u"ab" + Text(1, u'\0') + u"cd";
    case 7:
      return uR"txt(C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database"))txt";
    case 8:
      return uR"txt(BIN\QV-OLD.dll("x"))txt";
    case 9:
      // 250 to 269 units of padding and the 13 of the tail make 263 to 282, so the whole value is
      // longer than 259 units in each draw.
      return Text(static_cast<size_t>(250 + Pick(20)), u'p') + uR"txt(\QV-PROBE.dll)txt";
    case 10:
      return ansi ? u"caf" + Word(3, encoding) : u"caf\u00e9 \u4e2d";
    default:
      return u"value" + Text(1, static_cast<char16_t>(u'0' + Pick(10)));
  }
}

// Of ten draws two give a section header, well formed or not, four an entry, and one each a
// comment, a blank line, a line without an equals sign and a key behind a NUL.
Text Generator::NoiseLine(Encoding encoding) {
  const Text lead = Blanks();
  switch (Pick(10)) {
    case 0:
    case 1: {
      const Text name = Cased(kSections[Pick(5)]);
      switch (Pick(5)) {
        case 0:
          return lead + u"[" + Blanks() + name + Blanks() + u"]";
        case 1:
          return lead + u"[" + name + u"] junk ]x";
        case 2:
          return lead + u"[" + name;  // no ']': no header
        case 3:
          return lead + u"[" + name + u"]]";
        default:
          return lead + u"[" + name + u"]";
      }
    }
    case 2:
      return lead + u";" + Cased(kKeys[Pick(8)]) + u"=commented";
    case 3:
      return Blanks();
    case 4:
      return lead + u"no equals sign here #" + Text(1, static_cast<char16_t>(u'a' + Pick(26)));
    case 5:
      return Text(1, u'\0') + Cased(kKeys[Pick(8)]) + u"=after nul";
    default:
      return lead + Cased(kKeys[Pick(8)]) + Blanks() + u"=" + Blanks() + NoiseValue(encoding) +
             Blanks();
  }
}

// The kinds with a speciality of their own get it here. The others that reach this point, utf16be
// and case_variants, draw among a long path, a quoted value and an ordinary maker's entry.
Text Generator::SpecialValue(bool driver, Encoding encoding) {
  if (kind_ == "ansi_long_path") return LongPath(driver, encoding);
  if (kind_ == "ansi_trail_bytes") return TrailBytePath(driver);
  if (kind_ == "ansi_any_byte") {
    const Text value = OneOf(driver ? kMakerDrivers : kMakerDatabases);
    // The added 1 allows the position after the last character, where the second substr gives an
    // empty text.
    const size_t at = static_cast<size_t>(Pick(static_cast<int>(value.size()) + 1));
    return value.substr(0, at) + AnyBytes() + value.substr(at);
  }
  if (kind_ == "utf8_invalid") return InvalidUtf8(driver);
  if (kind_ == "quoted_259") return Quoted259(driver, encoding);
  switch (Pick(3)) {
    case 0:
      return LongPath(driver, encoding);
    case 1:
      return Quoted259(driver, encoding);
    default:
      return OneOf(driver ? kMakerDrivers : kMakerDatabases);
  }
}

void Generator::Ask(Case* c, const Text& section, const Text& key) {
  c->queries.insert({section, key});
}

std::string Generator::Encode(const Text& text, Encoding encoding) const {
  switch (encoding) {
    case Encoding::kAnsi:
      return code_page_.Encode(text);
    case Encoding::kUtf8Bom: {
      std::string bytes = "\xEF\xBB\xBF";
      // Ordinary units are gathered and converted together, because a surrogate pair converted one
      // half at a time would not give its character. A raw byte ends the run and is written as it
      // is, outside the conversion.
      Text run;
      for (char16_t c : text) {
        if (c >= Raw(0) && c <= Raw(0xFF)) {
          bytes += toolsini::ToUtf8(run) + static_cast<char>(c - Raw(0));
          run.clear();
        } else {
          run += c;
        }
      }
      return bytes + toolsini::ToUtf8(run);
    }
    default: {
      // Raw units get no special treatment in UTF-16; the kinds that make them are written as ANSI
      // or UTF-8. The letter A, 0x0041, becomes 41 00 in little-endian order and 00 41 in
      // big-endian.
      const bool little = encoding == Encoding::kUtf16Le;
      std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        bytes += little ? std::string{low, high} : std::string{high, low};
      }
      return bytes;
    }
  }
}

Case Generator::Mixed() {
  static const Encoding kEncodings[] = {Encoding::kUtf16Le, Encoding::kUtf8Bom, Encoding::kUtf16Be};
  // Out of nine draws each Unicode encoding gets one and ANSI six. The kind utf16be overrides the
  // draw.
  const int pick = Pick(9);
  const Encoding encoding = kind_ == "utf16be" ? Encoding::kUtf16Be
                            : pick < 3         ? kEncodings[pick]
                                               : Encoding::kAnsi;
  const int eol_style = Pick(4);
  Text text;
  // There can be no lines at all, which leaves an empty ANSI file or one with nothing but its byte
  // order mark.
  const int lines = Pick(26);
  for (int i = 0; i < lines; ++i) {
    text += NoiseLine(encoding);
    const bool last = i + 1 == lines;
    if (last && Pick(5) == 0) break;  // no final line ending
    text += Eol(eol_style);
  }
  Case c;
  c.kind = kind_;
  c.files["TOOLS.INI"] = Encode(text, encoding);
  // All 40 pairs are looked up, whether or not the noise happened to write them, so absent keys
  // are covered as well.
  for (const char16_t* s : kSections) {
    for (const char16_t* k : kKeys) Ask(&c, s, k);
  }
  Ask(&c, u"uv2", u"cdb0");
  Ask(&c, u"\u00e4x", u"\u00c9");  // other case of non-ASCII letters: another name
  return c;
}

// A file as the IDE and the maker's tools leave it, with the entries of this kind among the
// ordinary ones.
Case Generator::Realistic(const std::string& kind, Encoding encoding) {
  Case c;
  c.kind = kind;
  const int eol_style = Pick(4);
  std::vector<Text> lines;
  const auto line = [&](const Text& content) { lines.push_back(content); };
  const auto entry = [&](const Text& section, const Text& key, const Text& value) {
    // The entry is looked up under the spelling written and under one that may differ in case,
    // since section and key names are to be found in either.
    line(Pick(6) == 0 ? Blanks() + key + Blanks() + u"=" + Blanks() + value : key + u"=" + value);
    Ask(&c, section, key);
    Ask(&c, section, Cased(key));
  };
  const bool any_byte = kind == "ansi_any_byte";
  const bool trail_bytes = kind == "ansi_trail_bytes";
  const auto noise = [&]() {
    if (Pick(5) == 0) line(NoiseLine(encoding) + (any_byte ? AnyBytes() : Text()));
  };
  noise();
  const bool database_first = Pick(2) == 0;
  for (int block = 0; block < 2; ++block) {
    // Decides which section comes first: with database_first false, block 0 gives C51 and block 1
    // gives UV2; with true it is the other way round.
    const bool database = (block == 0) == database_first;
    const Text section = database ? u"UV2" : u"C51";
    line(u"[" + Cased(section) + u"]");
    if (Pick(2) == 0) {
      line(database ? u"ORGANIZATION=\"Lab\"" : uR"txt(PATH="C:\IDE\C51\")txt");
    }
    const int count = database ? Pick(5) : Pick(9);
    for (int i = 0; i < count; ++i) {
      const Text key = toolsini::FormatNumbered(database ? u"CDB" : u"TDRV", i);
      Text value;
      // Four rolls in ten give a value of this kind's speciality, two the IDE's own, two a
      // maker's, one an empty value and one no key.
      const int roll = Pick(10);
      if (roll < 4) {
        value = SpecialValue(!database, encoding);
      } else if (roll < 6) {
        value = OneOf(database ? kIdeDatabases : kIdeDrivers);
      } else if (roll < 8) {
        value = OneOf(database ? kMakerDatabases : kMakerDrivers);
        // In quotes, which the reader takes away: where the value is the one the pass writes,
        // the store leaves the line as it is, and the platform's listing shows the quotes.
        if (Pick(3) == 0) {
          const char16_t quote = Pick(3) == 0 ? u'\'' : u'"';
          const char16_t close = Pick(8) == 0 ? (quote == u'"' ? u'\'' : u'"') : quote;
          value = quote + Blanks() + value + Blanks() + close;
        }
      } else if (roll == 8) {
        value = u"";  // a gap an earlier run left
      } else {
        continue;  // no key: the scan stops here
      }
      if (any_byte && Pick(4) == 0) value += AnyBytes();  // right before the line ending
      entry(section, key, value);
      noise();
    }
    // The number after the last slot is looked up as well: with a count of 3 that is CDB3 or
    // TDRV3, which the loop did not write.
    Ask(&c, section, toolsini::FormatNumbered(database ? u"CDB" : u"TDRV", count));
    if (trail_bytes || Pick(4) == 0) {
      const Text name = SpecialName(encoding);
      entry(section, name, Word(2, encoding));
      // Looks up the same name with its last character replaced by the trail byte's case twin, a
      // different name that a bytewise comparison without regard to case would confuse with the
      // one written. SpecialName gives at least one character, so back() is valid.
      if (const char16_t twin = code_page_.TrailCaseTwin(name.back())) {
        Ask(&c, section, name.substr(0, name.size() - 1) + twin);
      }
    }
  }
  if (Pick(3) == 0) {
    const Text section = trail_bytes ? SpecialName(encoding) : Text(u"ARM");
    // Under a double-byte code page a header may lack its closing bracket but hold a trail
    // byte ']'.
    line(u"[" + section + (Pick(2) == 0 ? u"]" : u""));
    entry(section, u"TDRV0", uR"txt(BIN\QV-ARM.dll)txt");
    // Also looks the key up under the name without its last character, the one whose trail byte
    // may be a bracket, in case the header is cut there.
    if (trail_bytes) Ask(&c, section.substr(0, section.size() - 1), u"TDRV0");
  }
  if (Pick(5) == 0) {
    // A second block of a section: invisible to the reader, kept by the writer.
    line(u"[" + Cased(Pick(2) == 0 ? u"UV2" : u"C51") + u"]");
    entry(u"C51", u"TDRV0", OneOf(kMakerDrivers));
  }
  Text text;
  const bool final_eol = Pick(5) != 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_eol) text += Eol(eol_style);
  }
  if (any_byte && Pick(4) == 0) text += AnyBytes();  // the file's last bytes
  if (kind == "utf8_invalid" && Pick(4) == 0) {
    // A sequence cut short by the end of the file, which takes what follows its lead with it.
    static const std::vector<std::string_view> kCutShort = {"\xE4",
                                                            "\xE4\xB8",
                                                            "\xF0\x9F\x98",
                                                            "\xF0",
                                                            "\xF0"
                                                            "AB",
                                                            "\xE4\r\n"};
    text += RawBytes(OneOf(kCutShort));
  }
  // No half unit at the end of a UTF-16 file: Wine makes a unit of it with a byte from beyond
  // the file, which differs from run to run.
  c.files["TOOLS.INI"] = Encode(text, encoding);
  // These three are looked up in each realistic file, even where the draws left the sections
  // without entries or, for S, without a header.
  Ask(&c, u"UV2", u"CDB0");
  Ask(&c, u"C51", u"TDRV0");
  Ask(&c, u"S", u"k");
  return c;
}

Case Generator::CaseVariants() {
  Case c;
  c.kind = "case_variants";
  std::vector<std::string> names = kVariantNames;
  // Shuffling and then cutting the list gives one to three different spellings. The shuffle uses
  // random_, the generator's own source, so it adds no second source of chance.
  std::shuffle(names.begin(), names.end(), random_);
  names.resize(static_cast<size_t>(Between(1, 3)));
  if (Pick(3) == 0) names.push_back("TOOLS.INI");
  for (const std::string& name : names) {
    // Each spelling gets a file of its own contents and encoding, so the result shows which one
    // was read. The lookups of all the files are merged into one case, so keys found in just one
    // of them are asked of the whole folder.
    Case file = Realistic(c.kind, AnyEncoding());
    c.files[name] = file.files["TOOLS.INI"];
    c.queries.insert(file.queries.begin(), file.queries.end());
  }
  return c;
}

}  // namespace crosscheck
