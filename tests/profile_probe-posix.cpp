// The Linux side of the cross-check:
//   profile_probe generate DIR COUNT SEED  writes a fixture for each reading rule and COUNT
//                                          generated files to DIR, and DIR/queries.tsv;
//   profile_probe read QUERIES ANSWERS     reads each query with the Linux store and the tool's
//                                          buffer of 260 characters.
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/probe_format.h"
#include "tests/read_cases.h"
#include "toolsini/platform_profile.h"
#include "toolsini/tools_ini.h"

namespace {

using toolsini::Text;

// Line() draws from this table with Pick(5) and from kKeys with Pick(8), so a change in either
// length needs the matching number changed too. Generate() crosses the two tables into 40 lookups
// for each file.
const char16_t* const kSections[] = {u"UV2", u"C51", u"S", u"ARM", u"\u00c4x"};
const char16_t* const kKeys[] = {u"CDB0",  u"CDB1",  u"CDB2", u"TDRV0",
                                 u"TDRV1", u"TDRV2", u"k",    u"\u00e9"};
// Five characters and the terminator: Pick(5) in Blanks() stops short of the NUL.
const char16_t kBlanks[] = u" \t\v\f\x1a";

// Seeded files of the kinds a reader can get wrong.
class Generator {
 public:
  // All draws come from this one engine, so a file depends on the draws made for the files before
  // it; one more Pick() changes what follows for a given seed.
  explicit Generator(unsigned seed) : random_(seed) {}

  std::string File() {
    const int encoding = Pick(8);  // 0: UTF-16LE, 1: UTF-8 with BOM, else ANSI
    const int eol_style = Pick(4);
    Text text;
    // From 0 to 25 lines; with 0 the file is empty or holds only its byte order mark.
    const int lines = Pick(26);
    for (int i = 0; i < lines; ++i) {
      text += Line(/*ansi=*/encoding >= 2);
      const bool last = i + 1 == lines;
      if (last && Pick(5) == 0) break;  // no final line ending
      text += Eol(eol_style);
    }
    return Encode(text, encoding);
  }

 private:
  // Gives 0 to n - 1, so n must be above zero.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  Text Blanks() {
    Text blanks;
    // Three times in four there are none, otherwise one to three.
    for (int n = Pick(4) == 0 ? Pick(3) + 1 : 0; n > 0; --n) blanks += kBlanks[Pick(5)];
    return blanks;
  }
  // Names in other letter case, now and then.
  Text Cased(const char16_t* name) {
    Text text = name;
    // One name in three is touched, and there each ASCII letter flips with even odds, so CDB0 may
    // become cDb0. Letters outside ASCII stay as they are.
    if (Pick(3) == 0) {
      for (char16_t& c : text) {
        if (Pick(2) != 0) continue;
        if (c >= u'a' && c <= u'z')
          c = static_cast<char16_t>(c - 32);
        else if (c >= u'A' && c <= u'Z')
          c = static_cast<char16_t>(c + 32);
      }
    }
    return text;
  }
  Text Eol(int style) {
    static const char16_t* const kEols[] = {u"\r\n", u"\n", u"\r"};
    // Styles 0 to 2 hold for the whole file; style 3 draws anew at each call, which mixes the
    // endings line by line.
    return kEols[style == 3 ? Pick(3) : style];
  }
  Text Value(bool ansi) {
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
        // The NUL is added as a Text of its own, because a plain literal with it inside would be
        // taken to end there.
        return u"ab" + Text(1, u'\0') + u"cd";
      case 7:
        return uR"txt(C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database"))txt";
      case 8:
        return uR"txt(BIN\QV-OLD.dll("x"))txt";
      case 9: {
        // With the 13 characters of the tail the value has 263 to 282, more than the 259 that fit
        // in the read buffer beside its terminator. After 250 times 'p' there is room for 9
        // characters of the tail; from 259 on there is room for none.
        Text long_value(static_cast<size_t>(250 + Pick(20)), u'p');
        return long_value + uR"txt(\QV-PROBE.dll)txt";
      }
      case 10:
        // U+4E2D goes only into the Unicode files: the ANSI branch of Encode() would keep just its
        // low byte 2D, a '-'.
        return ansi ? u"caf\u00e9 \u00ff" : u"caf\u00e9 \u4e2d";
      default:
        return u"value" + Text(1, static_cast<char16_t>(u'0' + Pick(10)));
    }
  }
  Text Line(bool ansi) {
    // Drawn before the switch, so it uses up draws even in the cases that leave it out.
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
        return lead + Cased(kKeys[Pick(8)]) + Blanks() + u"=" + Blanks() + Value(ansi) + Blanks();
    }
  }
  static std::string Encode(const Text& text, int encoding) {
    std::string bytes;
    if (encoding == 0) {
      bytes = "\xFF\xFE";
      for (char16_t c : text) {
        // Low byte first, as the mark FF FE announces: 'A' becomes 41 00.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
      }
    } else if (encoding == 1) {
      bytes = "\xEF\xBB\xBF" + toolsini::ToUtf8(text);
    } else {
      // Only characters that every Western code page and the store's byte view agree on.
      for (char16_t c : text) bytes.push_back(c < 0x80 || c >= 0xA0 ? static_cast<char>(c) : '?');
    }
    return bytes;
  }

  std::mt19937 random_;
};

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The file is closed even after a short write, and a buffered write that fails only on flushing
  // shows in the result of fclose.
  return std::fclose(file) == 0 && ok;
}

int Generate(const std::string& dir, int count, unsigned seed) {
  // The result is not looked at: the folder may exist already, and if it cannot be made,
  // WriteFile() fails below.
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> queries;
  const auto add = [&](const std::string& path, const std::set<std::pair<Text, Text>>& extra) {
    // A set, so a row's own lookup that is also among the common ones is listed once. A generated
    // file gets 41 lookups: 5 sections by 8 keys, and the lower-case pair.
    std::set<std::pair<Text, Text>> lookups = extra;
    for (const char16_t* s : kSections) {
      for (const char16_t* k : kKeys) lookups.insert({s, k});
    }
    lookups.insert({u"uv2", u"cdb0"});
    for (const auto& [section, key] : lookups) {
      // The names go in unescaped, so a tab or line break in one would upset the layout of the
      // line.
      queries.push_back(path + "\t" + toolsini::ToUtf8(section) + "\t" + toolsini::ToUtf8(key));
    }
  };
  for (const support::ReadCase& c : support::ReadCases()) {
    const std::string path = dir + "/row_" + c.name + ".ini";
    if (!WriteFile(path, c.file)) return 2;
    add(path, {{toolsini::FromUtf8(c.section), toolsini::FromUtf8(c.key)}});
  }
  Generator generator(seed);
  // One generator makes the files in order, so gen_7 is the same for any count above 7.
  for (int i = 0; i < count; ++i) {
    const std::string path = dir + "/gen_" + std::to_string(i) + ".ini";
    if (!WriteFile(path, generator.File())) return 2;
    add(path, {});
  }
  return support::WriteLines(dir + "/queries.tsv", queries) ? 0 : 2;
}

int Read(const std::string& queries, const std::string& answers) {
  std::vector<std::string> lines;
  // One answer line for each query, in the order ReadQueries() gives them, so answers can be
  // matched to queries by position.
  for (const support::Query& q : support::ReadQueries(queries)) {
    char16_t buffer[toolsini::kReadBufferSize];
    const size_t length =
        toolsini::ReadProfileValue(q.section, q.key, support::kMissing, buffer,
                                   toolsini::kReadBufferSize, toolsini::FromUtf8(q.path));
    // Built from the returned length rather than up to the first NUL, so a NUL within that length
    // is kept.
    lines.push_back(support::Escape(Text(buffer, length)));
  }
  return support::WriteLines(answers, lines) ? 0 : 2;
}

}  // namespace

// Exits with 0 when done, 2 when a file could not be written and 64 for wrong arguments; a number
// that std::stoi or std::stoul cannot parse ends the program with an exception.
int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "generate") {
    return Generate(argv[2], std::stoi(argv[3]), static_cast<unsigned>(std::stoul(argv[4])));
  }
  if (argc == 4 && std::string(argv[1]) == "read") return Read(argv[2], argv[3]);
  return 64;
}
