// qvreg.exe as the installer runs it, and what the executable carries.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/version.h"
#include "messages/messages.h"
#include "tests/command_lines.h"
#include "tests/exe_run.h"
#include "tests/platform_view.h"
#include "tests/scenarios.h"
#include "tests/support.h"

namespace {

using support::kIdeFileAfter;
using support::kIdeFileBefore;
using support::kIdeFileUninstalled;
using support::ReadPlatformView;
using support::ScratchFolder;

using support::QvregExe;
using Outcome = support::ExeOutcome;

namespace fs = std::filesystem;

Outcome RunQvreg(const std::wstring& arguments = L"") { return support::RunQvregExe(arguments); }

// kIdeFileAfter as the platform reads it.
const support::PlatformView kIdeFileAfterView = {
    {L"UV2", {{L"CDB0", L"UV4\\C51.CDB(\"Generic\")"}, {L"CDB1", L"" DB_NEW}}},
    {L"C51",
     {{L"TDRV0", L"BIN\\MON51.DLL (\"Monitor\")"}, {L"TDRV1", L"" DRV_NEW}, {L"TDRV2", L""}}},
};

// The view of kIdeFileUninstalled.
support::PlatformView Uninstalled() {
  support::PlatformView uninstalled = kIdeFileAfterView;
  uninstalled[L"UV2"][L"CDB1"] = L"";
  uninstalled[L"C51"][L"TDRV1"] = L"";
  return uninstalled;
}

// The arguments as one command line, joined by blanks.
std::wstring CommandLineOf(const support::CommandLine& line) {
  std::wstring arguments;
  for (const std::string& argument : line.arguments) {
    arguments += (arguments.empty() ? L"" : L" ") + std::wstring(argument.begin(), argument.end());
  }
  return arguments;
}

TEST(WindowsBinary, RegistersSilentlyAndArgumentsChangeNothing) {
  for (const support::CommandLine& line : support::IgnoredArguments()) {
    if (line.on_windows != app::Command::kRegister) continue;
    const std::wstring arguments = CommandLineOf(line);
    SCOPED_TRACE(std::filesystem::path(arguments).string());
    ScratchFolder folder;
    support::WriteBytes("TOOLS.INI", kIdeFileBefore);
    const Outcome outcome = RunQvreg(arguments);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), kIdeFileAfterView);
    EXPECT_EQ(support::ReadBytes("TOOLS.INI"), kIdeFileAfter);
    EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  }
}

// Nothing is created or changed, whether or not the folder holds TOOLS.INI.
TEST(WindowsBinary, HelpAndVersionPrintAndTouchNothing) {
  for (const support::CommandLine& line : support::HelpAndVersion()) {
    const std::wstring arguments = CommandLineOf(line);
    for (const bool with_file : {false, true}) {
      SCOPED_TRACE(std::filesystem::path(arguments).string() + (with_file ? " with" : " without"));
      ScratchFolder folder;
      if (with_file) support::WriteBytes("TOOLS.INI", kIdeFileBefore);
      const Outcome outcome = RunQvreg(arguments);
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(outcome.out, support::OutputOf(line.on_windows));
      EXPECT_EQ(support::ListFolder("."),
                with_file ? std::vector<std::string>{"TOOLS.INI"} : std::vector<std::string>{});
      if (with_file) {
        EXPECT_EQ(support::ReadBytes("TOOLS.INI"), kIdeFileBefore);
      }
    }
  }
}

// --uninstall blanks what a registration wrote and makes no file where there is none; a
// registration afterwards gives what the first one gave.
TEST(WindowsBinary, UninstallTakesOutWhatARegistrationWrote) {
  {
    ScratchFolder folder;
    const Outcome outcome = RunQvreg(L"--uninstall");
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
    EXPECT_TRUE(support::ListFolder(".").empty()) << "--uninstall made a file";
  }
  ScratchFolder folder;
  support::WriteBytes("TOOLS.INI", kIdeFileBefore);
  ASSERT_EQ(RunQvreg().exit_code, 0u);
  const Outcome outcome = RunQvreg(L"--uninstall");
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), Uninstalled());
  EXPECT_EQ(support::ReadBytes("TOOLS.INI"), kIdeFileUninstalled);
  ASSERT_EQ(RunQvreg().exit_code, 0u);
  EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), kIdeFileAfterView);
  EXPECT_EQ(support::ReadBytes("TOOLS.INI"), kIdeFileAfter);
}

TEST(WindowsBinary, FailedWriteGivesTheMessageInUtf8AndExitsOne) {
  ScratchFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory("TOOLS.INI"));
  const Outcome outcome = RunQvreg();
  EXPECT_EQ(outcome.exit_code, 1u);
  const std::string prefix = "error: writing TOOLS.INI failed: ";
  EXPECT_EQ(outcome.out.rfind(prefix, 0), 0u) << outcome.out;
  EXPECT_GT(outcome.out.size(), prefix.size() + 1) << "no reason given";
  // The file is named by its full path, a drive letter first.
  EXPECT_EQ(outcome.out.compare(prefix.size(), 1, "'"), 0) << outcome.out;
  EXPECT_NE(outcome.out.find(":\\", prefix.size()), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\\TOOLS.INI': ", prefix.size()), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_TRUE(std::filesystem::is_directory("TOOLS.INI"));
}

// Names as Windows spells them, which the narrow listing of the tests' support cannot hold.
std::vector<std::wstring> ListWide(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteWide(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path.u8string();
}

// Folders an installer names: spaces, a character cmd.exe treats specially, other scripts;
// relative and full, in each form of the option. The file there is worked on exactly as in the
// working folder, nothing is made beside it, and --uninstall goes with it.
TEST(WindowsBinary, WorksInTheFolderThatTheOptionNames) {
  ASSERT_EQ(fs::u8path(support::InstallerFolderNames().back()).wstring(),
            L"Keil \u00B5Vision \u4E2D\u6587")
      << "the names would reach Windows as other characters";
  for (const std::string& utf8 : support::InstallerFolderNames()) {
    const std::wstring name = fs::u8path(utf8).wstring();
    ScratchFolder folder;
    const std::wstring full = fs::current_path().wstring() + L"\\" + name;
    SCOPED_TRACE(fs::path(full).u8string());
    ASSERT_TRUE(fs::create_directory(name));
    WriteWide(fs::path(name) / L"TOOLS.INI", kIdeFileBefore);
    struct Step {
      std::wstring arguments;
      support::PlatformView after;
    };
    const Step steps[] = {
        {L"-C \"" + std::wstring(name) + L"\"", kIdeFileAfterView},
        {L"/UNINSTALL /C \"" + full + L"\"", Uninstalled()},
        {L"--directory=\"" + full + L"\"", kIdeFileAfterView},
        {L"/c \"" + std::wstring(name) + L"\" -Uninstall", Uninstalled()},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(fs::path(step.arguments).u8string());
      const Outcome outcome = RunQvreg(step.arguments);
      EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(ReadPlatformView(full + L"\\TOOLS.INI"), step.after);
      EXPECT_EQ(ListWide("."), std::vector<std::wstring>{name});
      EXPECT_EQ(ListWide(name), std::vector<std::wstring>{L"TOOLS.INI"});
    }
  }
}

// A folder whose path has 240 characters is entered, and the run there is the one started in
// it: the same exit code, message and file, whatever the platform's limits make of the run.
TEST(WindowsBinary, LongFolderWorksAsWhenStartedInIt) {
  ScratchFolder folder;
  const std::wstring scratch = fs::current_path().wstring();
  const std::wstring name(240 - scratch.size() - 1, L'k');
  const std::wstring full = scratch + L"\\" + name;
  ASSERT_EQ(full.size(), 240u);
  ASSERT_TRUE(fs::create_directory(name));
  for (const std::wstring& option : {std::wstring(), std::wstring(L" /uninstall")}) {
    SCOPED_TRACE(fs::path(option).u8string());
    struct Seen {
      DWORD exit_code;
      std::string out;
      support::PlatformView view;
      std::vector<std::wstring> names;
    };
    const auto run = [&](const std::wstring& arguments, const std::wstring& started_in) {
      WriteWide(fs::path(full) / L"TOOLS.INI", kIdeFileBefore);
      const Outcome outcome = support::RunQvregExe(arguments + option, started_in);
      return Seen{outcome.exit_code, outcome.out, ReadPlatformView(full + L"\\TOOLS.INI"),
                  ListWide(full)};
    };
    const Seen with_option = run(L"-C \"" + name + L"\"", L"");
    const Seen started_in_it = run(L"", full);
    EXPECT_EQ(with_option.exit_code, started_in_it.exit_code);
    EXPECT_EQ(with_option.out, started_in_it.out);
    EXPECT_EQ(with_option.view, started_in_it.view);
    EXPECT_EQ(with_option.names, started_in_it.names);
    EXPECT_EQ(with_option.out.find("error: the folder cannot be used"), std::string::npos)
        << with_option.out;
    EXPECT_EQ(ListWide("."), std::vector<std::wstring>{name});
  }
}

// A folder that cannot be entered, and one without TOOLS.INI: exit 1, the message names the
// folder by its full path, and nothing is made anywhere. The argument after the option is its
// folder, whatever it looks like.
TEST(WindowsBinary, FolderThatCannotBeUsedIsRefusedAndNothingIsMade) {
  struct Case {
    const wchar_t* arguments;
    std::string message;  // its start; "@" stands for the scratch folder
    const char* within;   // found in the message after it, where not empty
  };
  const std::string cannot_enter = "error: the folder cannot be used: cannot enter the folder '";
  const std::string no_file = "error: writing TOOLS.INI failed: no TOOLS.INI in '@\\";
  const Case cases[] = {
      {L"-C missing", cannot_enter + "@\\missing': ", "(error "},
      {L"--directory=file", cannot_enter + "@\\file': ", "(error 267)"},
      {L"-C -C", cannot_enter + "@\\-C': ", ""},
      // A name from outside never reaches the console, or an installer's log, as control
      // characters that move, colour or clear it.
      {L"-C \"bell\a\x1B[31m\"", cannot_enter + "@\\bell\\x07\\x1B[31m': ", "(error "},
      {L"-C /help", cannot_enter, ":\\help': "},
      {L"-C empty", no_file + "empty' (in any letter case)", ""},
      {L"/uninstall /C empty", no_file + "empty'", ""},
      {L"/C", "error: the folder cannot be used: '/C' is not followed by a folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.arguments).u8string());
    ScratchFolder folder;
    ASSERT_TRUE(fs::create_directory("empty"));
    WriteWide("file", kIdeFileBefore);
    const Outcome outcome = RunQvreg(c.arguments);
    EXPECT_EQ(outcome.exit_code, 1u);
    std::string message = c.message;
    const size_t at = message.find('@');
    if (at != std::string::npos) message.replace(at, 1, fs::current_path().u8string());
    EXPECT_EQ(outcome.out.substr(0, message.size()), message) << outcome.out;
    EXPECT_NE(outcome.out.find(c.within, message.size()), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(ListWide("."), (std::vector<std::wstring>{L"empty", L"file"}));
    EXPECT_TRUE(ListWide("empty").empty());
  }
}

// The options as Windows users write them, in any letter case and after '/', '-' or "--".
TEST(WindowsBinary, OptionsInEachFormAndLetterCase) {
  const support::PlatformView uninstalled = Uninstalled();
  std::string registered;
  {
    ScratchFolder folder;
    WriteWide("TOOLS.INI", kIdeFileBefore);
    ASSERT_EQ(RunQvreg().exit_code, 0u);
    registered = support::ReadBytes("TOOLS.INI");
  }
  for (const support::CommandLine& line : support::OptionForms()) {
    std::wstring arguments;
    for (const std::string& argument : line.arguments) {
      arguments +=
          (arguments.empty() ? L"" : L" ") + std::wstring(argument.begin(), argument.end());
    }
    SCOPED_TRACE(fs::path(arguments).u8string());
    ScratchFolder folder;
    WriteWide("TOOLS.INI", registered);
    const Outcome outcome = RunQvreg(arguments);
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
    EXPECT_EQ(outcome.out, support::OutputOf(line.on_windows));
    EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"),
              line.on_windows == app::Command::kUninstall ? uninstalled : kIdeFileAfterView);
    EXPECT_EQ(support::ReadBytes("TOOLS.INI"), support::RegisteredFileAfter(line.on_windows));
    EXPECT_EQ(ListWide("."), std::vector<std::wstring>{L"TOOLS.INI"});
  }
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Where no IDE is installed, and where Wine starts a program whose folder it cannot enter: the
// Windows folder and the system folders, named in any letter case, with a separator at the end
// or the other slash, or as the folder the run starts in, are refused and nothing is made there.
TEST(WindowsBinary, WindowsOwnFoldersAreRefused) {
  std::vector<std::wstring> folders;
  wchar_t path[MAX_PATH];
  // The 32-bit system folder exists on 64-bit Windows only.
  for (UINT(WINAPI * get)(LPWSTR, UINT) :
       {GetWindowsDirectoryW, GetSystemDirectoryW, GetSystemWow64DirectoryW}) {
    const UINT length = get(path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folders.emplace_back(path, length);
  }
  ASSERT_GE(folders.size(), 2u);
  ScratchFolder folder;
  for (const std::wstring& own : folders) {
    const std::wstring file = own + L"\\TOOLS.INI";
    ASSERT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES)
        << fs::path(file).u8string();
    std::wstring other_slashes = own;
    std::replace(other_slashes.begin(), other_slashes.end(), L'\\', L'/');
    struct Run {
      std::wstring arguments;
      std::wstring started_in;
    };
    const Run runs[] = {
        {L"-C \"" + own + L"\"", L""},
        {L"-C " + Upper(own) + L"\\", L""},
        {L"/C " + other_slashes + L"/ /uninstall", L""},
        {L"", own},
        {L"--uninstall", own},
        {L"-C .", own},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(fs::path(run.arguments + L" in " + run.started_in).u8string());
      const Outcome outcome = support::RunQvregExe(run.arguments, run.started_in);
      EXPECT_EQ(outcome.exit_code, 1u) << outcome.out;
      const std::string message = "error: the folder cannot be used: '";
      EXPECT_EQ(outcome.out.substr(0, message.size()), message) << outcome.out;
      EXPECT_NE(outcome.out.find("' is a folder of Windows itself, where no IDE is installed"),
                std::string::npos)
          << outcome.out;
      for (const wchar_t* name : {L"\\TOOLS.INI", L"\\.qvreg-TOOLS.INI.lock"}) {
        const std::wstring made = own + name;
        EXPECT_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES)
            << fs::path(made).u8string();
        DeleteFileW(made.c_str());  // so that a failure here leaves no file for the others
      }
    }
  }
  EXPECT_TRUE(support::ListFolder(".").empty());
}

// Wine starts a program whose folder it cannot enter (one removed before the program came to
// run, which under Wine a program held suspended does not yet keep open) in the Windows folder,
// where the run is refused.
TEST(WindowsBinary, RunThatWineCannotStartInItsFolderIsRefused) {
  ScratchFolder folder;
  ASSERT_TRUE(fs::create_directory("ide"));
  const std::wstring ide = fs::current_path().wstring() + L"\\ide";
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  const std::wstring made = std::wstring(windows, length) + L"\\TOOLS.INI";
  ASSERT_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES);
  support::ExeStart start;
  start.folder = ide;
  bool removed = false;
  DWORD why = 0;
  start.while_suspended = [&] {
    removed = RemoveDirectoryW(ide.c_str());
    why = GetLastError();
  };
  const Outcome outcome = support::RunQvregExe(start);
  ASSERT_TRUE(removed) << "not removed: error " << why << "; " << outcome.out;
  EXPECT_EQ(outcome.exit_code, 1u) << outcome.out;
  EXPECT_NE(outcome.out.find("' is a folder of Windows itself, where no IDE is installed"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(made.c_str());  // so that a failure here leaves no file for the others
}

std::string Resource(HMODULE module, WORD id, const wchar_t* type) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return "";
  const HGLOBAL loaded = LoadResource(module, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  return data == nullptr ? "" : std::string(data, SizeofResource(module, found));
}

// Long paths: Windows 10 and later give a program that declares it paths beyond MAX_PATH.
TEST(WindowsBinary, ManifestAsksForNoElevationAndIsDpiAndLongPathAware) {
  const HMODULE exe = LoadLibraryExW(QvregExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  const std::string manifest = Resource(exe, 1, MAKEINTRESOURCEW(24));
  FreeLibrary(exe);
  ASSERT_FALSE(manifest.empty()) << "no manifest resource";
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("WindowsSettings\">true</dpiAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << manifest;
}

// The machine type in the PE header of the executable EXE, or 0 where it has none.
WORD MachineOf(const std::wstring& exe) {
  std::ifstream in(std::filesystem::path(exe), std::ios::binary);
  char dos_header[64] = {};
  if (!in.read(dos_header, sizeof dos_header)) return 0;
  DWORD pe_offset = 0;
  std::memcpy(&pe_offset, dos_header + 0x3C, sizeof pe_offset);
  char pe_header[6] = {};
  if (!in.seekg(pe_offset) || !in.read(pe_header, sizeof pe_header) ||
      std::memcmp(pe_header, "PE\0\0", 4) != 0) {
    return 0;
  }
  WORD machine = 0;
  std::memcpy(&machine, pe_header + 4, sizeof machine);
  return machine;
}

// Windows' loader holds the manifest's processor architecture to the executable's own.
TEST(WindowsBinary, ManifestNamesTheProcessorTheExecutableIsFor) {
  const WORD machine = MachineOf(QvregExe());
  // The tests come from the same toolchain as qvreg.exe.
  EXPECT_EQ(machine, sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386)
      << "machine type 0x" << std::hex << machine;
  const char* architecture = machine == IMAGE_FILE_MACHINE_I386    ? "x86"
                             : machine == IMAGE_FILE_MACHINE_AMD64 ? "amd64"
                                                                   : nullptr;
  ASSERT_NE(architecture, nullptr) << "machine type 0x" << std::hex << machine;
  const HMODULE exe = LoadLibraryExW(QvregExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  const std::string manifest = Resource(exe, 1, MAKEINTRESOURCEW(24));
  FreeLibrary(exe);
  EXPECT_NE(manifest.find(std::string("processorArchitecture=\"") + architecture + "\""),
            std::string::npos)
      << manifest;
}

std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return L"";
  return static_cast<const wchar_t*>(value);
}

TEST(WindowsBinary, VersionResourceNamesTheTool) {
  const std::wstring exe = QvregExe();
  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  EXPECT_EQ(VersionString(info, L"ProductName"), L"qvreg");
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"qvreg.exe");
  EXPECT_NE(VersionString(info, L"FileDescription").find(L"QV-PROBE"), std::wstring::npos);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 1u);
}

}  // namespace
