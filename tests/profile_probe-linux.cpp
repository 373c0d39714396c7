// The Linux side of the cross-check:
//   profile_probe generate DIR COUNT SEED CODEPAGE
//       writes one folder per case to DIR/cases (a fixture for each reading rule, the pass
//       scenarios of this code page, every byte above ASCII, COUNT generated cases) and copies
//       of it to DIR/linux, DIR/exe, DIR/wine and DIR/base for the passes, the files the scenarios
//       expect to DIR/expected, the case list to DIR/cases.tsv ("id<TAB>kind<TAB>names", names
//       joined by '/') and the lookups of the files in DIR/cases to DIR/queries.tsv;
//   profile_probe read CODEPAGE QUERIES ANSWERS
//       reads each query with the Linux store, an ANSI file in that code page, through the
//       tool's buffer of 260 characters;
//   profile_probe acp OUT
//       writes the ANSI code page the Linux store takes the IDE's reader to use in this
//       environment.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/crosscheck/corpus.h"
#include "tests/crosscheck/locale_scenarios.h"
#include "tests/probe_format.h"
#include "tests/read_cases.h"
#include "toolsini/store/ansi_code_page.h"
#include "toolsini/store/profile_in_memory.h"
#include "toolsini/tools_ini.h"

namespace {

using toolsini::Text;

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

class CorpusWriter {
 public:
  explicit CorpusWriter(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    for (const char* copy : kCopies) mkdir((dir + "/" + copy).c_str(), 0755);
    mkdir((dir + "/expected").c_str(), 0755);
  }

  // Each copy is written file by file in the same order: where a folder holds several
  // spellings of TOOLS.INI, the file system may order them by creation, and the platform
  // takes the first.
  bool Add(const std::string& id, const crosscheck::Case& c) {
    for (const char* copy : kCopies) {
      const std::string folder = dir_ + "/" + copy + "/" + id;
      if (mkdir(folder.c_str(), 0755) != 0) return false;
      for (const auto& [name, bytes] : c.files) {
        if (!WriteFile(folder + "/" + name, bytes)) return false;
      }
    }
    std::string names;
    for (const auto& [name, bytes] : c.files) {
      names += (names.empty() ? "" : "/") + name;
      for (const auto& [section, key] : c.queries) {
        queries_.push_back(dir_ + "/cases/" + id + "/" + name + "\t" + toolsini::ToUtf8(section) +
                           "\t" + toolsini::ToUtf8(key));
      }
    }
    cases_.push_back(id + "\t" + c.kind + "\t" + names);
    return true;
  }

  bool Expect(const std::string& id, const std::string& bytes) {
    const std::string folder = dir_ + "/expected/" + id;
    return mkdir(folder.c_str(), 0755) == 0 && WriteFile(folder + "/TOOLS.INI", bytes);
  }

  // A case the platform reads otherwise than the store: qvreg.exe's check must find it and
  // fall back to the platform's writer.
  void ExpectFallBack(const std::string& id) { fallbacks_.push_back(id); }

  bool Finish() {
    return support::WriteLines(dir_ + "/cases.tsv", cases_) &&
           support::WriteLines(dir_ + "/queries.tsv", queries_) &&
           support::WriteLines(dir_ + "/fallbacks.txt", fallbacks_);
  }

 private:
  static constexpr const char* kCopies[] = {"cases", "linux", "exe", "wine", "base"};
  std::string dir_;
  std::vector<std::string> cases_, queries_, fallbacks_;
};

int Generate(const std::string& dir, int count, unsigned seed, unsigned code_page_number) {
  const crosscheck::CodePage code_page(code_page_number);
  if (!code_page.ok()) {
    std::fprintf(stderr, "iconv does not know code page CP%u\n", code_page_number);
    return 2;
  }
  CorpusWriter corpus(dir);
  const char16_t* const kCommonSections[] = {u"UV2", u"C51", u"S"};
  const char16_t* const kCommonKeys[] = {u"CDB0", u"CDB1", u"TDRV0", u"TDRV1", u"k"};
  for (const support::ReadCase& row : support::ReadCases()) {
    crosscheck::Case c{"rows", {{"TOOLS.INI", row.file}}, {}};
    c.queries.insert({toolsini::FromUtf8(row.section), toolsini::FromUtf8(row.key)});
    for (const char16_t* s : kCommonSections) {
      for (const char16_t* k : kCommonKeys) c.queries.insert({s, k});
    }
    if (!corpus.Add(std::string("row_") + row.name, c)) return 2;
  }
  for (const crosscheck::LocaleScenario& s : crosscheck::LocaleScenarios()) {
    if (s.code_page != 0 && s.code_page != code_page_number) continue;
    crosscheck::Case c{std::string("scenario_") + s.name, {{"TOOLS.INI", s.before}}, {}};
    for (const char16_t* key : {u"CDB0", u"CDB1", u"CDB2"}) c.queries.insert({u"UV2", key});
    for (const char16_t* key : {u"TDRV0", u"TDRV1", u"TDRV2"}) c.queries.insert({u"C51", key});
    const std::string id = std::string("scenario_") + s.name;
    if (!corpus.Add(id, c) || !corpus.Expect(id, s.after)) return 2;
  }
  if (!corpus.Add("every_byte_crlf", crosscheck::EveryHighByte(code_page, u"\r\n")) ||
      !corpus.Add("every_byte_lf", crosscheck::EveryHighByte(code_page, u"\n"))) {
    return 2;
  }
  crosscheck::Generator generator(code_page, seed);
  for (int i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "gen_%05d", i);
    if (!corpus.Add(id, generator.Next())) return 2;
  }
  return corpus.Finish() ? 0 : 2;
}

// The store is built with the code page given rather than the one of the environment, so that
// its reading is judged whatever the file access does with the environment.
int Read(unsigned code_page_number, const std::string& queries, const std::string& answers) {
  const std::optional<toolsini::AnsiCodePage> code_page =
      toolsini::AnsiCodePage::Numbered(code_page_number);
  if (!code_page) {
    std::fprintf(stderr, "the store has no code page %u\n", code_page_number);
    return 2;
  }
  std::vector<std::string> lines;
  std::string path;
  std::optional<toolsini::Profile> profile;
  for (const support::Query& q : support::ReadQueries(queries)) {
    if (q.path != path) {
      path = q.path;
      std::ifstream in(path, std::ios::binary);
      profile.reset();
      if (in) {
        profile.emplace(std::string(std::istreambuf_iterator<char>(in), {}), *code_page);
      }
    }
    const std::optional<Text> value =
        profile ? profile->Read(q.section, q.key, toolsini::kReadBufferSize) : std::nullopt;
    lines.push_back(value ? support::EscapeAnswer(*value, profile->bytes())
                          : support::Escape(Text(support::kMissing)));
  }
  return support::WriteLines(answers, lines) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 6 && mode == "generate") {
    return Generate(argv[2], std::stoi(argv[3]), static_cast<unsigned>(std::stoul(argv[4])),
                    static_cast<unsigned>(std::stoul(argv[5])));
  }
  if (argc == 3 && mode == "acp") {
    return support::WriteLines(argv[2],
                               {std::to_string(toolsini::AnsiCodePageOfEnvironment().number())})
               ? 0
               : 2;
  }
  if (argc == 5 && mode == "read") {
    return Read(static_cast<unsigned>(std::stoul(argv[2])), argv[3], argv[4]);
  }
  return 64;
}
