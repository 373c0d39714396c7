// Where TOOLS.INI lies in a folder whose writes Windows virtualizes for a legacy IDE (Program
// Files here), qvreg.exe registers each user's VirtualStore copy that exists too, each as a
// transaction of its own: every profile of the profile list for an elevated run, the runner's
// own for one that is not. Wine virtualizes nothing, so the copies are made by hand, and an
// extra profile is listed in the test prefix's registry for the while of a test.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/exe_run.h"
#include "tests/scenarios.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using support::kIdeFileAfter;
using support::kIdeFileBefore;
using support::kIdeFileUninstalled;
using support::kThreeWritesAfter;
using support::kThreeWritesBefore;
using support::ReadBytes;
using support::WriteBytes;

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// An IDE folder under Program Files, the current folder while it lives, and the VirtualStore
// folder of it in `local_app_data`, removed afterwards unless the test failed.
class IdeFolder {
 public:
  IdeFolder() {
    name_ = L"qvreg-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    folder_ = fs::path(Environment(L"ProgramFiles")) / name_;
    fs::create_directories(folder_);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  ~IdeFolder() {
    fs::current_path(previous_);
    if (::testing::Test::HasFailure()) return;
    std::error_code error;
    for (const fs::path& path : made_) {
      SetFileAttributesW((path / L"TOOLS.INI").c_str(), FILE_ATTRIBUTE_NORMAL);
      fs::remove_all(path, error);
    }
    fs::remove_all(folder_, error);
  }
  // The copy of TOOLS.INI that a legacy IDE run by the user of `local_app_data` reads.
  fs::path Copy(const fs::path& local_app_data) {
    const std::wstring without_drive = folder_.wstring().substr(2);
    const fs::path copy_folder = local_app_data / (L"VirtualStore" + without_drive);
    fs::create_directories(copy_folder);
    made_.push_back(copy_folder);
    return copy_folder / L"TOOLS.INI";
  }
  const fs::path& folder() const { return folder_; }

 private:
  std::wstring name_;
  fs::path folder_, previous_;
  std::vector<fs::path> made_;
};

// A profile the profile list names for the while it lives, with its own folder.
class ExtraProfile {
 public:
  ExtraProfile() {
    folder_ =
        fs::temp_directory_path() / (L"qvreg-profile-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder_ / L"AppData" / L"Local");
    key_ = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-7-7-7-" +
           std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring path = folder_.wstring();
    EXPECT_EQ(RegSetValueExW(key, L"ProfileImagePath", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  ~ExtraProfile() {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    std::error_code error;
    if (!::testing::Test::HasFailure()) fs::remove_all(folder_, error);
  }
  fs::path local_app_data() const { return folder_ / L"AppData" / L"Local"; }

 private:
  fs::path folder_;
  std::wstring key_;
};

fs::path OwnLocalAppData() { return Environment(L"LOCALAPPDATA"); }

// qvreg.exe with the limited token that Windows gives an unelevated run beside the full one.
support::ExeOutcome RunUnelevated(const std::wstring& arguments = L"") {
  support::ExeOutcome outcome;
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return outcome;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const bool have = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  EXPECT_TRUE(have) << "no limited token: error " << GetLastError();
  if (!have) return outcome;
  HANDLE limited = nullptr;
  const bool duplicated = DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr,
                                           SecurityImpersonation, TokenPrimary, &limited);
  CloseHandle(linked.LinkedToken);
  if (!duplicated) return outcome;
  support::ExeStart start;
  start.arguments = arguments;
  start.token = limited;
  outcome = support::RunQvregExe(start);
  CloseHandle(limited);
  return outcome;
}

// TOOLS.INI in an IDE folder under Program Files, and its copy as the IDE saved it for the runner
// and for the user of another listed profile.
struct CopiesOfTwoUsers {
  ExtraProfile other;
  IdeFolder ide;
  fs::path own, others;
  CopiesOfTwoUsers() {
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    own = ide.Copy(OwnLocalAppData());
    others = ide.Copy(other.local_app_data());
    WriteBytes(own.string(), kIdeFileBefore);
    WriteBytes(others.string(), kIdeFileBefore);
  }
};

TEST(VirtualStore, EveryCopyIsRegisteredAndUnregisteredWithTheFile) {
  const CopiesOfTwoUsers copies;
  const fs::path& own = copies.own;
  const fs::path& others = copies.others;

  support::ExeOutcome run = support::RunQvregExe();  // elevated, as an installer runs
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ReadBytes(own.string()), kIdeFileAfter);
  EXPECT_EQ(ReadBytes(others.string()), kIdeFileAfter) << "every listed profile's copy";
  EXPECT_EQ(support::ListFolder(own.parent_path().string()), std::vector<std::string>{"TOOLS.INI"});

  run = support::RunQvregExe(L"--uninstall");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes(own.string()), kIdeFileUninstalled);
  EXPECT_EQ(ReadBytes(others.string()), kIdeFileUninstalled);
  EXPECT_EQ(ReadBytes("TOOLS.INI").find(DB_NEW), std::string::npos);
}

TEST(VirtualStore, AnUnelevatedRunRegistersItsOwnCopyAlone) {
  const CopiesOfTwoUsers copies;
  const fs::path& own = copies.own;
  const fs::path& others = copies.others;

  support::ExeOutcome run = RunUnelevated();
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ReadBytes(own.string()), kIdeFileAfter);
  EXPECT_EQ(ReadBytes(others.string()), kIdeFileBefore) << "another user's copy, unelevated";
  run = RunUnelevated(L"--uninstall");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes(own.string()), kIdeFileUninstalled);
  EXPECT_EQ(ReadBytes(others.string()), kIdeFileBefore);
}

// The file's own change stands; the run fails naming the copy it could not change.
TEST(VirtualStore, ACopyThatCannotBeChangedFailsTheRunNamingIt) {
  IdeFolder ide;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const fs::path own = ide.Copy(OwnLocalAppData());
  WriteBytes(own.string(), kIdeFileBefore);
  ASSERT_TRUE(SetFileAttributesW(own.c_str(), FILE_ATTRIBUTE_READONLY));
  const support::ExeOutcome run = support::RunQvregExe();
  EXPECT_EQ(run.exit_code, 1u) << run.out;
  EXPECT_NE(run.out.find("VirtualStore"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(ide.Copy(OwnLocalAppData()).parent_path().filename().string()),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ReadBytes(own.string()), kIdeFileBefore);
  SetFileAttributesW(own.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The IDE folder reached by its short name, as an installer's 8.3 path reaches it, is the same
// virtualized folder: its copy is registered too.
TEST(VirtualStore, AFolderNamedByItsShortNameHasItsCopyRegistered) {
  IdeFolder ide;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const fs::path own = ide.Copy(OwnLocalAppData());
  WriteBytes(own.string(), kIdeFileBefore);
  std::wstring short_name(32768, L'\0');
  const DWORD length = GetShortPathNameW(ide.folder().c_str(), short_name.data(),
                                         static_cast<DWORD>(short_name.size()));
  ASSERT_GT(length, 0u) << "error " << GetLastError();
  short_name.resize(length);
  ASSERT_NE(short_name.find(L'~'), std::wstring::npos) << fs::path(short_name).string();

  const support::ExeOutcome run = support::RunQvregExe(L"", short_name);
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ReadBytes(own.string()), kIdeFileAfter) << "the copy of the folder's long name";
}

// No copy is made where there is none, and one beside a folder Windows does not virtualize is
// no copy the IDE reads.
TEST(VirtualStore, OnlyCopiesThatExistOfVirtualizedFoldersAreTouched) {
  {
    IdeFolder ide;
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    const fs::path own = ide.Copy(OwnLocalAppData());
    const support::ExeOutcome run = support::RunQvregExe();
    EXPECT_EQ(run.exit_code, 0u) << run.out;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
    EXPECT_EQ(support::ListFolder(own.parent_path().string()), std::vector<std::string>{});
  }
  support::ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const fs::path here = fs::current_path();
  const fs::path copy = OwnLocalAppData() / (L"VirtualStore" + here.wstring().substr(2));
  fs::create_directories(copy);
  WriteBytes((copy / L"TOOLS.INI").string(), kIdeFileBefore);
  const support::ExeOutcome run = support::RunQvregExe();
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ReadBytes((copy / L"TOOLS.INI").string()), kIdeFileBefore);
  std::error_code error;
  fs::remove_all(copy, error);
}

}  // namespace
