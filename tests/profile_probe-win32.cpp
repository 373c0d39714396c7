// The platform's side of the cross-check, run under Wine:
//   profile_probe acp OUT                writes the ANSI code page this process reads files in;
//   profile_probe read QUERIES ANSWERS   reads each query with GetPrivateProfileStringW and the
//                                        tool's buffer of 260 characters;
//   profile_probe register FOLDERS OUT   runs the registration pass in each folder, on the
//                                        platform's own profile functions;
//   profile_probe exe FOLDERS OUT        runs qvreg.exe (beside the probe) in each folder and
//                                        writes its exit codes;
//   profile_probe baseline FOLDERS OUT   makes the platform's writer lay out the TOOLS.INI of
//                                        each folder anew without changing any value;
//   profile_probe view FOLDERS OUT       writes every section, key and value of the TOOLS.INI
//                                        of each folder as the platform reads them.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registration/registration.h"
#include "tests/exe_run.h"
#include "tests/platform_view.h"
#include "tests/probe_format.h"
#include "toolsini/tools_ini.h"
#include "toolsini/win32/platform_profile-win32.h"

namespace {

// Wine shows the Linux file system as drive Z:.
std::wstring WindowsPath(const std::string& linux_path) {
  std::string path = linux_path[0] == '/' ? "Z:" + linux_path : linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const toolsini::Text wide = toolsini::FromUtf8(path);
  return std::wstring(wide.begin(), wide.end());
}

const wchar_t* W(const toolsini::Text& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string BytesOf(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Escaped(const std::wstring& text, const std::string& file) {
  return support::EscapeAnswer(toolsini::Text(text.begin(), text.end()), file);
}

// The pass on the platform's own functions alone: each read and write goes to the file.
class PlatformOnly : public toolsini::ProfileSession {
 public:
  size_t Read(toolsini::TextView section, toolsini::TextView key, toolsini::TextView fallback,
              char16_t* buffer, size_t capacity) override {
    return toolsini::win32::PlatformRead(path_, section, key, fallback, buffer, capacity);
  }
  std::vector<toolsini::Text> KeyNames(toolsini::TextView section) override {
    return toolsini::win32::PlatformKeyNames(path_, section);
  }
  bool Write(toolsini::TextView section, toolsini::TextView key, toolsini::TextView value,
             std::string* error) override {
    return toolsini::win32::PlatformWrite(path_, section, key, value, error);
  }
  toolsini::CommitOutcome Commit(std::string*) override {
    return toolsini::CommitOutcome::kCommitted;
  }
  std::string QuotedForMessages() const override { return "'TOOLS.INI'"; }

 private:
  const std::wstring path_ = L".\\TOOLS.INI";
};

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int Read(const std::string& queries, const std::string& answers) {
  std::vector<std::string> lines;
  const toolsini::Text missing = support::kMissing;
  for (const support::Query& q : support::ReadQueries(queries)) {
    wchar_t buffer[toolsini::kReadBufferSize];
    const std::wstring path = WindowsPath(q.path);
    const DWORD length = GetPrivateProfileStringW(W(q.section), W(q.key), W(missing), buffer,
                                                  toolsini::kReadBufferSize, path.c_str());
    const toolsini::Text value(reinterpret_cast<char16_t*>(buffer), length);
    lines.push_back(value == missing ? support::Escape(value)
                                     : support::EscapeAnswer(value, BytesOf(path)));
  }
  return support::WriteLines(answers, lines) ? 0 : 2;
}

int Register(const std::string& folders, const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& folder : Lines(folders)) {
    std::string error;
    PlatformOnly session;
    const bool done = SetCurrentDirectoryW(WindowsPath(folder).c_str()) &&
                      registration::RegisterWithToolchain(session, &error);
    lines.push_back(done ? "done" : "failed");
  }
  return support::WriteLines(out, lines) ? 0 : 2;
}

// The writer skips a write of the value it already holds, so writing a key's own value back
// leaves most files as they are; a section added and deleted again makes it write the file
// while every value stays.
int Baseline(const std::string& folders, const std::string& out) {
  constexpr wchar_t kScratch[] = L"qvreg cross-check baseline";
  std::vector<std::string> lines;
  for (const std::string& folder : Lines(folders)) {
    const std::wstring path = WindowsPath(folder + "/TOOLS.INI");
    const bool done = WritePrivateProfileStringW(kScratch, L"k", L"v", path.c_str()) &&
                      WritePrivateProfileStringW(kScratch, nullptr, nullptr, path.c_str());
    lines.push_back(done ? "done" : "failed");
  }
  return support::WriteLines(out, lines) ? 0 : 2;
}

int View(const std::string& folders, const std::string& out) {
  const std::wstring missing(support::kMissing,
                             support::kMissing + std::size(support::kMissing) - 1);
  std::vector<std::string> lines;
  for (const std::string& folder : Lines(folders)) {
    const std::wstring path = WindowsPath(folder + "/TOOLS.INI");
    const support::PlatformView view = support::ReadPlatformView(path, missing);
    const std::string bytes = BytesOf(path);
    for (const auto& [section, entries] : view) {
      for (const auto& [key, value] : entries) {
        lines.push_back(folder + "\t" + Escaped(section, "") + "\t" + Escaped(key, "") + "\t" +
                        (value == missing ? Escaped(value, "") : Escaped(value, bytes)));
      }
    }
  }
  return support::WriteLines(out, lines) ? 0 : 2;
}

// qvreg.exe as the installer starts it, in each folder.
int Exe(const std::string& folders, const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& folder : Lines(folders)) {
    const support::ExeOutcome run = support::RunQvregExe(L"", WindowsPath(folder));
    // What it says (or why it did not start) goes beside the folder, for a difference to be
    // looked into.
    std::ofstream said(std::filesystem::path(WindowsPath(folder + ".out")),
                       std::ios::binary | std::ios::trunc);
    said << run.out;
    lines.push_back(std::to_string(run.exit_code));
  }
  return support::WriteLines(out, lines) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "acp") {
    return support::WriteLines(argv[2], {std::to_string(GetACP())}) ? 0 : 2;
  }
  if (argc != 4) return 64;
  const std::string mode = argv[1];
  if (mode == "read") return Read(argv[2], argv[3]);
  if (mode == "register") return Register(argv[2], argv[3]);
  if (mode == "exe") return Exe(argv[2], argv[3]);
  if (mode == "baseline") return Baseline(argv[2], argv[3]);
  if (mode == "view") return View(argv[2], argv[3]);
  return 64;
}
