// qvreg.exe as the installer runs it, and what the executable carries.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/version.h"
#include "tests/exe_run.h"
#include "tests/platform_view.h"
#include "tests/support.h"

namespace {

using support::ReadPlatformView;
using support::ScratchFolder;

using support::QvregExe;
using Outcome = support::ExeOutcome;

Outcome RunQvreg(const std::wstring& arguments = L"") { return support::RunQvregExe(arguments); }

const std::string kFixture =
    "; set up by the IDE\r\n[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n\r\n[C51]\r\n"
    "TDRV0=BIN\\MON51.DLL "
    "(\"Monitor\")\r\nTDRV1=BIN\\QV-OLD.dll(\"old\")\r\nTDRV2=BIN\\QV-X.dll\r\n";
const support::PlatformView kRegistered = {
    {L"UV2",
     {{L"CDB0", L"UV4\\C51.CDB(\"Generic\")"},
      {L"CDB1", L"C51\\Quorvine\\CDB\\QV.CDB(\"Quorvine MCU Database\")"}}},
    {L"C51",
     {{L"TDRV0", L"BIN\\MON51.DLL (\"Monitor\")"},
      {L"TDRV1", L"Quorvine\\BIN\\QV-PROBE.dll(\"QV-PROBE Driver\")"},
      {L"TDRV2", L""}}},
};

TEST(WindowsBinary, RegistersSilentlyAndArgumentsChangeNothing) {
  for (const wchar_t* arguments : {L"", L"-h", L"/uninstall C:\\other\\TOOLS.INI"}) {
    SCOPED_TRACE(std::filesystem::path(arguments).string());
    ScratchFolder folder;
    support::WriteBytes("TOOLS.INI", kFixture);
    const Outcome outcome = RunQvreg(arguments);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), kRegistered);
  }
}

// Nothing is created or changed, whether or not the folder holds TOOLS.INI.
TEST(WindowsBinary, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    const wchar_t* arguments;
    std::string out;
  };
  const std::string usage = std::string(app::kUsage) + "\n";
  const Case cases[] = {
      {L"--help", usage},
      {L"--uninstall --version --help", usage},
      {L"--version", std::string("qvreg ") + app::kVersion + "\n"},
  };
  for (const Case& c : cases) {
    for (const bool with_file : {false, true}) {
      SCOPED_TRACE(std::filesystem::path(c.arguments).string() +
                   (with_file ? " with" : " without"));
      ScratchFolder folder;
      if (with_file) support::WriteBytes("TOOLS.INI", kFixture);
      const Outcome outcome = RunQvreg(c.arguments);
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_EQ(outcome.out, c.out);
      EXPECT_EQ(support::ListFolder("."),
                with_file ? std::vector<std::string>{"TOOLS.INI"} : std::vector<std::string>{});
      if (with_file) {
        EXPECT_EQ(support::ReadBytes("TOOLS.INI"), kFixture);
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
  support::WriteBytes("TOOLS.INI", kFixture);
  ASSERT_EQ(RunQvreg().exit_code, 0u);
  const Outcome outcome = RunQvreg(L"--uninstall");
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
  EXPECT_EQ(outcome.out, "");
  support::PlatformView uninstalled = kRegistered;
  uninstalled[L"UV2"][L"CDB1"] = L"";
  uninstalled[L"C51"][L"TDRV1"] = L"";
  EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), uninstalled);
  ASSERT_EQ(RunQvreg().exit_code, 0u);
  EXPECT_EQ(ReadPlatformView(L".\\TOOLS.INI"), kRegistered);
}

TEST(WindowsBinary, FailedWriteGivesTheMessageInUtf8AndExitsOne) {
  ScratchFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory("TOOLS.INI"));
  const Outcome outcome = RunQvreg();
  EXPECT_EQ(outcome.exit_code, 1u);
  const std::string prefix = "错误: 写入 TOOLS.INI 失败: ";
  EXPECT_EQ(outcome.out.rfind(prefix, 0), 0u) << outcome.out;
  EXPECT_GT(outcome.out.size(), prefix.size() + 1) << "no reason given";
  // The file is named by its full path, a drive letter first.
  EXPECT_EQ(outcome.out.compare(prefix.size(), 1, "'"), 0) << outcome.out;
  EXPECT_NE(outcome.out.find(":\\", prefix.size()), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\\TOOLS.INI': ", prefix.size()), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_TRUE(std::filesystem::is_directory("TOOLS.INI"));
}

std::string Resource(HMODULE module, WORD id, const wchar_t* type) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return "";
  const HGLOBAL loaded = LoadResource(module, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  return data == nullptr ? "" : std::string(data, SizeofResource(module, found));
}

TEST(WindowsBinary, ManifestAsksForNoElevationAndIsDpiAware) {
  const HMODULE exe = LoadLibraryExW(QvregExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  const std::string manifest = Resource(exe, 1, MAKEINTRESOURCEW(24));
  FreeLibrary(exe);
  ASSERT_FALSE(manifest.empty()) << "no manifest resource";
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("WindowsSettings\">true</dpiAware>"), std::string::npos) << manifest;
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
