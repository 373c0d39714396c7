// qvreg.exe's pass is one transaction on TOOLS.INI under Wine as on Windows: every byte outside
// the pass's lines kept, a second run writes nothing, another program's saves are kept, runs
// take turns, and the file stays the same file to its users.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "registration/registration.h"
#include "tests/exe_run.h"
#include "tests/platform_view.h"
#include "tests/scenarios.h"
#include "tests/support.h"
#include "tests/tool_run.h"
#include "toolsini/file_io.h"
#include "toolsini/lock_protocol.h"
#include "toolsini/tools_ini.h"
#include "toolsini/win32/file_edge-win32.h"
#include "toolsini/win32/platform_profile-win32.h"

namespace {

using support::kLfFileAfter;
using support::kLfFileBefore;
using support::kThreeWritesAfter;
using support::kThreeWritesBefore;
using support::ListFolder;
using support::ReadBytes;
using support::RunQvregExe;
using support::ScratchFolder;
using support::WriteBytes;

bool Register(std::string* error, const toolsini::EdgeLimits& limits = toolsini::EdgeLimits()) {
  return toolsini::UpdateToolsIni(registration::RegisterWithToolchain, error, limits);
}

struct ReadOnlyCase {
  const char* name;
  std::string before;
  DWORD exit_code;
};

// A read-only file is never opened for writing when it holds the registration already, and is
// refused with the reason, unchanged, when it needs a change.
TEST(WindowsTransaction, ReadOnlyFileIsLeftAloneAndRefusedWhereItNeedsAChange) {
  for (const ReadOnlyCase& c : {ReadOnlyCase{"registered", kThreeWritesAfter, 0},
                                ReadOnlyCase{"needs a change", kThreeWritesBefore, 1}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", c.before);
    ASSERT_TRUE(SetFileAttributesW(L"TOOLS.INI", FILE_ATTRIBUTE_READONLY));
    const support::FileStamp before = support::StampOf("TOOLS.INI");
    const support::ExeOutcome run = RunQvregExe();
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    if (c.exit_code != 0) {
      EXPECT_NE(run.out.find("read-only"), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReadBytes("TOOLS.INI"), c.before);
    EXPECT_EQ(support::StampOf("TOOLS.INI"), before);
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
    SetFileAttributesW(L"TOOLS.INI", FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsTransaction, AttributesAreKept) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(L"TOOLS.INI", attributes));
  const support::ExeOutcome run = RunQvregExe();
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(GetFileAttributesW(L"TOOLS.INI") & attributes, attributes);
}

// A folder under one of the run's own names was made by no run of qvreg: the run refuses at
// once and names it, and touches neither it nor the file (links under those names can only be
// made from outside Wine: see faults_win.sh).
TEST(WindowsTransaction, FolderUnderANameOfTheRunsOwnIsInTheWay) {
  for (const toolsini::Companion which :
       {toolsini::Companion::kLock, toolsini::Companion::kNew, toolsini::Companion::kWitness,
        toolsini::Companion::kReadCopy, toolsini::Companion::kPlatformCopy,
        toolsini::Companion::kGone}) {
    const std::string name = toolsini::CompanionName("TOOLS.INI", which);
    SCOPED_TRACE(name);
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", kThreeWritesBefore);
    ASSERT_TRUE(CreateDirectoryA(name.c_str(), nullptr));
    const auto start = std::chrono::steady_clock::now();
    const support::ExeOutcome run = RunQvregExe();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_code, 1u) << run.out;
    EXPECT_NE(run.out.find(name + "' is in the way"), std::string::npos) << run.out;
    EXPECT_LT(took, std::chrono::seconds(5)) << "refused only after a wait";
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
    EXPECT_EQ(ListFolder("."), (std::vector<std::string>{name, "TOOLS.INI"}));
    EXPECT_TRUE(RemoveDirectoryA(name.c_str()));
  }
}

// Takes the lock of TOOLS.INI in the current folder, as a live run holds it.
void HoldTheLock(toolsini::win32::LockFile* lock) {
  toolsini::win32::Location location;
  std::string error;
  ASSERT_TRUE(toolsini::win32::Locate(toolsini::kToolsIniPath, &location, &error)) << error;
  ASSERT_EQ(lock->Take(location, std::chrono::seconds(1), &error),
            toolsini::win32::LockFile::Outcome::kHeld)
      << error;
}

// Starts a run on the three-write file while something holds it up; checks after `held_for`
// that it still waits and has changed nothing, ends the hold with `release`, and checks that the
// run then goes on and completes the pass.
void ExpectTheRunToWaitOut(DWORD held_for, const std::function<void()>& release) {
  const HANDLE exe = support::StartQvregExe();
  if (exe == nullptr) {
    release();
    FAIL() << "qvreg.exe did not start";
  }
  EXPECT_EQ(WaitForSingleObject(exe, held_for), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the run did not wait";
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
  release();
  EXPECT_EQ(support::WaitForExit(exe), 0u);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// The lock a live run holds is waited for; the run goes on once it is free.
TEST(WindowsTransaction, LiveRunsLockIsWaitedFor) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  toolsini::win32::LockFile lock;
  ASSERT_NO_FATAL_FAILURE(HoldTheLock(&lock));
  ExpectTheRunToWaitOut(1500, [&lock] { lock.Release(); });
}

// A save by another program after the pass read the file is kept, and the pass runs again on
// it.
TEST(WindowsTransaction, SaveBetweenReadAndCommitIsKeptAndThePassRunsOnIt) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  int saves = 0;
  toolsini::EdgeLimits limits;
  limits.before_commit = [&saves] {
    if (saves++ == 0) {
      EXPECT_TRUE(WritePrivateProfileStringW(L"IDE", L"saved", L"yes", L".\\TOOLS.INI"));
    }
  };
  std::string error;
  EXPECT_TRUE(Register(&error, limits)) << error;
  EXPECT_EQ(saves, 2);
  const support::PlatformView view = support::ReadPlatformView(L".\\TOOLS.INI");
  EXPECT_EQ(view.at(L"IDE").at(L"saved"), L"yes");
  EXPECT_EQ(view.at(L"UV2").at(L"CDB1"), L"" DB_NEW);
  EXPECT_EQ(view.at(L"C51").at(L"TDRV1"), L"" DRV_NEW);
}

// Opens TOOLS.INI as a virus scanner or an indexer does, for reading and without sharing
// deletion: on Windows that keeps it from being replaced, and under Wine any open does.
HANDLE HoldOpen() {
  const HANDLE held = CreateFileW(L"TOOLS.INI", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  return held;
}

// A scanner's hold of a few seconds is waited out: the run goes on once it ends.
TEST(WindowsTransaction, FileHeldOpenForSecondsIsWaitedFor) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const HANDLE held = HoldOpen();
  ExpectTheRunToWaitOut(3500, [held] { CloseHandle(held); });
}

// A hold past the bound fails the run with the file as it was, and says what held it as far as
// the platform tells.
TEST(WindowsTransaction, FileHeldOpenPastTheBoundFailsSayingWhatHeldIt) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  const HANDLE held = HoldOpen();
  toolsini::EdgeLimits limits;
  limits.busy_wait = std::chrono::milliseconds(300);
  std::string error;
  EXPECT_FALSE(Register(&error, limits));
  CloseHandle(held);
  EXPECT_NE(error.find("TOOLS.INI': cannot be replaced"), std::string::npos) << error;
  EXPECT_NE(error.find("; held open by another program"), std::string::npos) << error;
  EXPECT_NE(error.find(" for 300 ms; close it"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// Where the store and the platform's reader disagree, the pass runs on the platform's own
// functions, on a copy, and that copy replaces the file: laid out by the platform, still whole
// or not at all.
TEST(WindowsTransaction, DisagreementWithThePlatformFallsBackToItsWriter) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kLfFileBefore);
  toolsini::EdgeLimits limits;
  limits.platform_disagrees = true;
  std::string error;
  EXPECT_TRUE(Register(&error, limits)) << error;
  const std::string after = ReadBytes("TOOLS.INI");
  EXPECT_NE(after, kLfFileAfter) << "the store's layout, not the platform's";
  EXPECT_NE(after.find("\r\n"), std::string::npos) << "Wine's writer ends every line with CRLF";
  support::WriteBytes("expected.ini", kLfFileAfter);
  EXPECT_EQ(support::ReadPlatformView(L".\\TOOLS.INI"),
            support::ReadPlatformView(L".\\expected.ini"));
  EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"TOOLS.INI", "expected.ini"}));
}

// A name the platform keeps in the registry is read and written through the platform alone.
// (Wine ignores the mapping and writes the file, laid out by its writer.)
TEST(WindowsTransaction, FileMappedToTheRegistryGoesThroughThePlatform) {
  const wchar_t kName[] = L"QVREG-MAPPED-TEST.INI";
  const std::wstring key =
      std::wstring(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\") + kName;
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &created, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(created);
  EXPECT_TRUE(toolsini::win32::MappedToRegistry(kName));
  EXPECT_FALSE(toolsini::win32::MappedToRegistry(L"QVREG-UNMAPPED-TEST.INI"));
  {
    ScratchFolder folder;
    WriteBytes("QVREG-MAPPED-TEST.INI", "[S]\nk = v\n");
    std::string error;
    const auto session = toolsini::OpenProfileSession(u".\\QVREG-MAPPED-TEST.INI", &error);
    ASSERT_NE(session, nullptr) << error;
    EXPECT_TRUE(session->Write(u"S", u"j", u"w", &error)) << error;
    EXPECT_EQ(session->Commit(&error), toolsini::CommitOutcome::kCommitted) << error;
    EXPECT_EQ(ReadBytes("QVREG-MAPPED-TEST.INI"), "[S]\r\nk=v\r\nj=w\r\n");
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
}

std::string EntriesFile(int entries) {
  std::string f = "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic 8051 Devices\")\r\n\r\n[C51]\r\n";
  for (int i = 0; i < entries; ++i) {
    f += "TDRV" + std::to_string(i) + "=BIN\\DRIVER" + std::to_string(i) +
         ".DLL (\"An IDE driver of the usual length\")\r\n";
  }
  return f;
}

// Another Win32 program saves settings while qvreg.exe runs: no save is lost, and none is
// refused but one that begins in the very moment of the rename (counted). Its own
// read-modify-write may still put back a file it read before qvreg's commit, which takes the
// registration out again; no tool can prevent that, and the next run restores it.
TEST(WindowsTransactionSlow, SavesOfAnotherProgramDuringTheRunAreKept) {
  constexpr int kRounds = 50;
  constexpr int kSaves = 12;
  const std::string file = EntriesFile(2000);
  const auto value_of = [](const wchar_t* section, const std::wstring& key) {
    wchar_t buffer[toolsini::kReadBufferSize];
    GetPrivateProfileStringW(section, key.c_str(), L"<missing>", buffer, toolsini::kReadBufferSize,
                             L".\\TOOLS.INI");
    return std::wstring(buffer);
  };
  const auto lost_saves = [&](int round) {
    int lost = 0;
    for (int i = 0; i < kSaves; ++i) {
      const std::wstring expected =
          L"round " + std::to_wstring(round) + L" save " + std::to_wstring(i);
      if (value_of(L"Other", L"key" + std::to_wstring(i)) != expected) ++lost;
    }
    return lost;
  };
  const auto registered = [&] { return value_of(L"C51", L"TDRV2000") == L"" DRV_NEW; };
  int lost = 0, refused = 0, overwritten = 0, overlapping = 0, gave_up = 0;
  for (int round = 0; round < kRounds; ++round) {
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", file);
    std::atomic<int> saved{0};
    std::thread other([&] {
      for (int i = 0; i < kSaves; ++i) {
        const std::wstring value =
            L"round " + std::to_wstring(round) + L" save " + std::to_wstring(i);
        const std::wstring key = L"key" + std::to_wstring(i);
        if (!WritePrivateProfileStringW(L"Other", key.c_str(), value.c_str(), L".\\TOOLS.INI")) {
          // The one moment the platform refuses a save: the rename itself holds the new file
          // with delete access, which a save that does not share deletion meets (error 32).
          // Such a save, tried again once that moment is over, goes through; on a loaded
          // machine the moment can outlast an attempt made at once.
          ++refused;
          EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
          bool saved_again = false;
          for (int attempt = 0; attempt < 20 && !saved_again; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            saved_again =
                WritePrivateProfileStringW(L"Other", key.c_str(), value.c_str(), L".\\TOOLS.INI");
          }
          EXPECT_TRUE(saved_again) << "save " << i << " of round " << round
                                   << " refused for 100 ms: more than the moment of a rename";
        }
        ++saved;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    // qvreg starts while the other program is at its saves, at a moment that moves each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 7 % 60));
    const int saved_before = saved;
    const support::ExeOutcome run = RunQvregExe();
    if (saved > saved_before || saved < kSaves) ++overlapping;
    other.join();
    // A run that met a save at each of its attempts gives up, the file as it was; it is run
    // again once the saves are over.
    if (run.exit_code != 0) {
      ++gave_up;
      EXPECT_NE(run.out.find("keeps changing"), std::string::npos) << run.out;
      EXPECT_EQ(RunQvregExe().exit_code, 0u);
    }
    lost += lost_saves(round);
    if (!registered()) {
      ++overwritten;
      EXPECT_EQ(support::WaitForExit(support::StartQvregExe()), 0u);
      EXPECT_TRUE(registered()) << "the next run did not restore the registration";
      EXPECT_EQ(lost_saves(round), 0) << "the next run lost a save";
    }
  }
  EXPECT_EQ(lost, 0) << "saves lost";
  EXPECT_GE(overlapping, kRounds / 4) << "too few runs met a save: the test shows little";
  std::printf(
      "%d rounds of %d saves, %d of them during a run: %d saves lost, %d refused; the "
      "registration overwritten by the other program's own save in %d rounds, restored "
      "by the next run; %d runs met a save at each attempt and gave up\n",
      kRounds, kSaves, overlapping, lost, refused, overwritten, gave_up);
  RecordProperty("registration_overwritten", overwritten);
}

// Another Win32 program saves 10 ms apart while qvreg.exe runs: an attempt of the run takes
// longer than that under Wine, so most attempts meet a save; the run goes on until it finds a
// moment between two saves, or the saves end, and gives up only after the bound on the time.
TEST(WindowsTransactionSlow, SavesTenMillisecondsApartAreWaitedOut) {
  constexpr int kRounds = 10;
  constexpr int kSaves = 80;
  const std::string file = EntriesFile(900);  // about 90 KB
  int gave_up = 0, lost = 0, overlapping = 0;
  for (int round = 0; round < kRounds; ++round) {
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", file);
    std::atomic<int> saved{0};
    std::thread other([&] {
      for (int i = 0; i < kSaves; ++i) {
        const std::wstring value = L"save " + std::to_wstring(i);
        // Refused only in the moment of a rename (error 32): tried again.
        bool done = false;
        for (int attempt = 0; attempt < 50 && !done; ++attempt) {
          done = WritePrivateProfileStringW(L"Other", L"key", value.c_str(), L".\\TOOLS.INI");
          if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(done) << "save " << i << " of round " << round << " refused for 100 ms";
        ++saved;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + round * 13 % 100));
    const int saved_before = saved;
    const support::ExeOutcome run = RunQvregExe();
    if (saved > saved_before) ++overlapping;
    other.join();
    if (run.exit_code != 0) {
      ++gave_up;
      ADD_FAILURE() << "round " << round << ": exit " << run.exit_code << ": " << run.out;
    }
    wchar_t last[64];
    GetPrivateProfileStringW(L"Other", L"key", L"", last, 64, L".\\TOOLS.INI");
    if (std::wstring(last) != L"save " + std::to_wstring(kSaves - 1)) ++lost;
  }
  EXPECT_EQ(lost, 0) << "the last save lost";
  EXPECT_GE(overlapping, kRounds / 2) << "too few runs met a save: the test shows little";
  std::printf("%d rounds, saves 10 ms apart during %d of the runs: %d runs gave up\n", kRounds,
              overlapping, gave_up);
}

// A run still holding the lock after the wait's bound makes the next one give up, naming it, and
// telling to let it end: never to remove its lock file, which would let the two in at once.
TEST(WindowsTransactionSlow, LockHeldPastTheBoundFailsNamingIt) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  toolsini::win32::LockFile lock;
  ASSERT_NO_FATAL_FAILURE(HoldTheLock(&lock));
  const auto start = std::chrono::steady_clock::now();
  const support::ExeOutcome run = RunQvregExe();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.out.find(".qvreg-TOOLS.INI.lock' is held by another run"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("let it end"), std::string::npos) << run.out;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesBefore);
}

}  // namespace
