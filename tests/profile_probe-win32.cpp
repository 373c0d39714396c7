// The platform's side of the cross-check, run under Wine:
//   profile_probe read QUERIES ANSWERS  reads each query with GetPrivateProfileStringW and the
//                                       tool's buffer of 260 characters;
//   profile_probe register FOLDERS OUT  runs the registration pass in each folder, on the
//                                       platform's own profile functions.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "registration/registration.h"
#include "tests/probe_format.h"
#include "toolsini/tools_ini.h"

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

int Read(const std::string& queries, const std::string& answers) {
  std::vector<std::string> lines;
  const toolsini::Text missing = support::kMissing;
  for (const support::Query& q : support::ReadQueries(queries)) {
    wchar_t buffer[toolsini::kReadBufferSize];
    const DWORD length =
        GetPrivateProfileStringW(W(q.section), W(q.key), W(missing), buffer,
                                 toolsini::kReadBufferSize, WindowsPath(q.path).c_str());
    lines.push_back(support::Escape(toolsini::Text(reinterpret_cast<char16_t*>(buffer), length)));
  }
  return support::WriteLines(answers, lines) ? 0 : 2;
}

int Register(const std::string& folders, const std::string& out) {
  std::ifstream in(folders, std::ios::binary);
  std::vector<std::string> lines;
  std::string folder;
  while (std::getline(in, folder)) {
    std::string error;
    const bool done = SetCurrentDirectoryW(WindowsPath(folder).c_str()) &&
                      registration::RegisterWithToolchain(&error);
    lines.push_back(done ? "done" : "failed");
  }
  return support::WriteLines(out, lines) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "read") return Read(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "register") return Register(argv[2], argv[3]);
  return 64;
}
