// qvreg.exe falls back to the platform's writer only where the platform truly reads the file
// otherwise: over the scenario table and over files whose values the listing shows otherwise
// than the reader returns them (quotes, blanks, names in other letter case, keys listed twice),
// registering and unregistering, no run says it fell back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registration/registration.h"
#include "tests/exe_run.h"
#include "tests/platform_view.h"
#include "tests/scenarios.h"
#include "tests/support.h"
#include "toolsini/tools_ini.h"
#include "toolsini/win32/platform_profile-win32.h"

namespace {

using support::ReadBytes;
using support::RunQvregExe;
using support::ScratchFolder;
using support::WriteBytes;

constexpr char kSaid[] = "goes to the platform's writer";

// While it lives, every qvreg.exe started says on standard error when it falls back.
class SayingFallBacks {
 public:
  SayingFallBacks() { SetEnvironmentVariableW(L"QVREG_SAY_FALLBACK", L"1"); }
  ~SayingFallBacks() { SetEnvironmentVariableW(L"QVREG_SAY_FALLBACK", nullptr); }
};

int FallBacks(const std::string& out) {
  int count = 0;
  for (size_t at = out.find(kSaid); at != std::string::npos; at = out.find(kSaid, at + 1)) {
    ++count;
  }
  return count;
}

// Registers, registers again, unregisters, registers: the fallbacks of the four runs.
int FallBacksOfFourRuns(const std::string* before, std::string* registered) {
  SayingFallBacks saying;
  ScratchFolder folder;
  if (before != nullptr) WriteBytes("TOOLS.INI", *before);
  int count = 0;
  for (const wchar_t* arguments : {L"", L"", L"--uninstall", L""}) {
    const support::ExeOutcome run = RunQvregExe(arguments);
    EXPECT_EQ(run.exit_code, 0u) << run.out;
    count += FallBacks(run.out);
    if (registered != nullptr && registered->empty()) *registered = ReadBytes("TOOLS.INI");
  }
  return count;
}

class ScenariosThroughTheExe : public ::testing::TestWithParam<support::Scenario> {};

TEST_P(ScenariosThroughTheExe, NeverFallBack) {
  const support::Scenario& s = GetParam();
  std::string registered;
  EXPECT_EQ(FallBacksOfFourRuns(s.before ? &*s.before : nullptr, &registered), 0);
  EXPECT_EQ(registered, s.after);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenariosThroughTheExe,
                         ::testing::ValuesIn(support::RegistrationScenarios()), support::RowName());

// Files whose listed lines are not what the reader returns for them. The pass leaves a line
// alone whose value reads as the one it writes, so the new file lists it as the old one did.
// Large enough that the platform parses copies of the old and the new content on threads of
// their own, once each, while the pass runs and the new file is written.
support::Scenario LargeFile() {
  std::string before = "[UV2]\r\nCDB0=\"" DB_NEW "\"\r\n[C51]\r\n";
  // Long values: few keys, since the fallback reads each through the platform at milliseconds.
  for (int i = 0; i < 700; ++i) {
    before += "TDRV" + std::to_string(i) + "=\"BIN\\DRIVER" + std::to_string(i) +
              std::string(100, 'x') + ".DLL\"\r\n";
  }
  return {"large_file_parsed_on_threads", before, before + "TDRV700=" DRV_NEW "\r\n"};
}

const std::vector<support::Scenario> kListedOtherwise = {
    LargeFile(),
    {"database_in_double_quotes", "[UV2]\r\nCDB0=\"" DB_NEW "\"\r\n[C51]\r\nTDRV0=a\r\n",
     "[UV2]\r\nCDB0=\"" DB_NEW "\"\r\n[C51]\r\nTDRV0=a\r\nTDRV1=" DRV_NEW "\r\n"},
    {"both_in_quotes_with_blanks",
     "[UV2]\nCDB0 = '" DB_NEW "' \n[C51]\nTDRV0=  \"" DRV_NEW "\"\nTDRV1=BIN\\QV-OLD.dll\n",
     "[UV2]\nCDB0 = '" DB_NEW "' \n[C51]\nTDRV0=  \"" DRV_NEW "\"\nTDRV1=\n"},
    {"names_in_other_case_and_listed_twice",
     "[uv2]\r\ncdb0=\"" DB_NEW "\"\r\ncdb0=other\r\n[c51]\r\ntdrv0=a\r\ntdrv0=b\r\n",
     "[uv2]\r\ncdb0=\"" DB_NEW "\"\r\ncdb0=other\r\n[c51]\r\ntdrv0=a\r\ntdrv0=b\r\nTDRV1=" DRV_NEW
     "\r\n"},
    {"other_values_in_quotes",
     "[UV2]\nORGANIZATION=\"Lab\"\nCDB0=\"UV4\\C51.CDB(\"Generic\")\"\n[C51]\nPATH='C:\\IDE\\'\n",
     "[UV2]\nORGANIZATION=\"Lab\"\nCDB0=\"UV4\\C51.CDB(\"Generic\")\"\nCDB1=" DB_NEW
     "\n[C51]\nPATH='C:\\IDE\\'\nTDRV0=" DRV_NEW "\n"},
};

class ListedOtherwiseThroughTheExe : public ::testing::TestWithParam<support::Scenario> {};

TEST_P(ListedOtherwiseThroughTheExe, NeverFallBackAndKeepTheLayout) {
  const support::Scenario& s = GetParam();
  std::string registered;
  EXPECT_EQ(FallBacksOfFourRuns(&*s.before, &registered), 0);
  EXPECT_EQ(registered, s.after);
}

INSTANTIATE_TEST_SUITE_P(Files, ListedOtherwiseThroughTheExe, ::testing::ValuesIn(kListedOtherwise),
                         support::RowName());

// The count cannot pass for want of a voice: a fallback says so, with the file's name, on
// standard error, and only where asked.
TEST(WindowsFallBack, IsSaidOnStandardErrorWhereAsked) {
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    ScratchFolder folder;
    WriteBytes("TOOLS.INI", "[UV2]\nCDB0=a\n");
    const HANDLE said = CreateFileW(L"said.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(said, INVALID_HANDLE_VALUE);
    const HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, said);
    std::string error;
    bool done = false;
    {
      std::optional<SayingFallBacks> saying;
      if (asked) saying.emplace();
      toolsini::EdgeLimits limits;
      limits.platform_disagrees = true;
      done = toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error, limits);
    }
    SetStdHandle(STD_ERROR_HANDLE, standard_error);
    CloseHandle(said);
    EXPECT_TRUE(done) << error;
    const std::string out = ReadBytes("said.txt");
    EXPECT_EQ(FallBacks(out), asked ? 1 : 0) << out;
    if (asked) {
      EXPECT_NE(out.find("TOOLS.INI'"), std::string::npos) << out;
    }
  }
}

// Each listing is made into one buffer used again; a missing file, which lists nothing, still
// gets one of some size (an empty one made the listing call again without end).
TEST(WindowsPlatformListing, OfAMissingAndOfASmallFile) {
  ScratchFolder folder;
  toolsini::win32::PlatformListing missing(L".\\NONE.INI");
  EXPECT_TRUE(missing.Names().empty());
  EXPECT_TRUE(missing.Lines(u"UV2").empty());
  WriteBytes("TOOLS.INI", "[UV2]\r\nCDB0=\"a\"\r\n[C51]\r\nTDRV0 = b\r\n");
  toolsini::win32::PlatformListing small(L".\\TOOLS.INI");
  EXPECT_EQ(small.Names(), (std::vector<toolsini::TextView>{u"UV2", u"C51"}));
  EXPECT_EQ(small.Lines(u"uv2"), std::vector<toolsini::TextView>{u"CDB0=\"a\""});
  EXPECT_EQ(small.Lines(u"C51"), std::vector<toolsini::TextView>{u"TDRV0=b"});
}

// A large file's copies, parsed on threads of their own, are gone before the fallback makes its
// own beside the file, and after the run.
TEST(WindowsFallBack, OfALargeFileLeavesOnlyTheFile) {
  ScratchFolder folder;
  const support::Scenario large = LargeFile();
  WriteBytes("TOOLS.INI", *large.before);
  toolsini::EdgeLimits limits;
  limits.platform_disagrees = true;
  std::string error;
  const bool done = toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error, limits);
  EXPECT_TRUE(done) << error;
  WriteBytes("expected.ini", large.after);
  EXPECT_EQ(support::ReadPlatformView(L".\\TOOLS.INI"),
            support::ReadPlatformView(L".\\expected.ini"));
  EXPECT_EQ(support::ListFolder("."), (std::vector<std::string>{"TOOLS.INI", "expected.ini"}));
}

// A UTF-16 file whose last byte stands alone: the platform completes that unit with a byte from
// memory past the file, and its writer would write that byte into another entry. Where the check
// sends the run to the platform's writer there, the run fails and leaves the file as it was.
TEST(WindowsFallBack, IsRefusedForAUtf16FileWithALoneLastByte) {
  ScratchFolder folder;
  std::string before = "\xFF\xFE";
  for (const char c : std::string("[UV2]\r\nCDB0=X\r\n[C51]\r\nTDRV0=A")) {
    before += c;
    before += '\0';
  }
  before += 'Z';
  WriteBytes("TOOLS.INI", before);
  toolsini::EdgeLimits limits;
  limits.platform_disagrees = true;
  std::string error;
  EXPECT_FALSE(toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error, limits));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
  EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// A copy the platform lists or writes is the run's own file, made anew where its name was free:
// another user who may write the folder can give that name to a file of theirs while the run is
// at work (here a second name of it, made in the pass), and nothing may be written through it.
// Two copies are written during a run: the new content's, of a large file, and the fallback's.
struct PlantedCopy {
  const char* name;
  support::Scenario scenario;
  bool platform_disagrees;
};

class CopyPlantedDuringTheRun : public ::testing::TestWithParam<PlantedCopy> {};

TEST_P(CopyPlantedDuringTheRun, IsNeverWrittenThrough) {
  const PlantedCopy& c = GetParam();
  ScratchFolder folder;
  const std::string victim = "a file of someone else's\r\n";
  WriteBytes("victim.txt", victim);
  WriteBytes("TOOLS.INI", *c.scenario.before);
  toolsini::EdgeLimits limits;
  limits.platform_disagrees = c.platform_disagrees;
  bool planted = false;
  const toolsini::Pass pass = [&planted](toolsini::ProfileSession& session, std::string* error) {
    if (!planted) planted = CreateHardLinkW(L".qvreg-TOOLS.INI.tmp", L"victim.txt", nullptr) != 0;
    return registration::RegisterWithToolchain(session, error);
  };
  std::string error;
  const bool done = toolsini::UpdateToolsIni(pass, &error, limits);
  ASSERT_TRUE(planted);
  EXPECT_EQ(ReadBytes("victim.txt"), victim);
  if (done) {
    WriteBytes("expected.ini", c.scenario.after);
    EXPECT_EQ(support::ReadPlatformView(L".\\TOOLS.INI"),
              support::ReadPlatformView(L".\\expected.ini"));
  } else {
    EXPECT_NE(error.find(".qvreg-TOOLS.INI.tmp"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), *c.scenario.before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopyPlantedDuringTheRun,
    ::testing::Values(PlantedCopy{"new_content_of_a_large_file", LargeFile(), false},
                      PlantedCopy{"fallback_copy", support::RegistrationScenarios()[0], true}),
    support::RowName());

// A run's copies are gone before its commit gives up the lock: the next run, which may take the
// lock at once, makes copies under the same names, and a run that removed its own after the
// commit removed that run's.
TEST(WindowsCopies, AreGoneBeforeTheCommitGivesUpTheLock) {
  ScratchFolder folder;
  const support::Scenario large = LargeFile();
  WriteBytes("TOOLS.INI", *large.before);
  std::string error;
  std::unique_ptr<toolsini::ProfileSession> first =
      toolsini::OpenProfileSession(toolsini::kToolsIniPath, &error);
  ASSERT_NE(first, nullptr) << error;
  ASSERT_TRUE(toolsini::RunPass(*first, registration::RegisterWithToolchain, &error)) << error;
  EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  // The next run holds the lock and lists its file from a copy of its own.
  std::unique_ptr<toolsini::ProfileSession> next =
      toolsini::OpenProfileSession(toolsini::kToolsIniPath, &error);
  ASSERT_NE(next, nullptr) << error;
  ASSERT_TRUE(toolsini::RunPass(*next, registration::RegisterWithToolchain, &error)) << error;
  const std::vector<std::string> of_the_next = support::ListFolder(".");
  EXPECT_NE(std::find(of_the_next.begin(), of_the_next.end(), ".qvreg-TOOLS.INI.read"),
            of_the_next.end());
  first.reset();
  EXPECT_EQ(support::ListFolder("."), of_the_next);
  next.reset();
  EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// Where another program's save comes between, the pass runs again on the platform on that save,
// and a UTF-16 file whose last byte stands alone is refused there too, for the check's reason,
// before the platform's writer lays anything out from memory past the file.
TEST(WindowsFallBack, IsRefusedForAUtf16FileWithALoneLastByteSavedMeanwhile) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[UV2]\r\nCDB0=X\r\n");
  const std::string saved = support::Utf16LeFile("[UV2]\r\nCDB0=X\r\n[C51]\r\nTDRV0=A") + "Z";
  toolsini::EdgeLimits limits;
  limits.platform_disagrees = true;
  limits.before_commit = [&saved, saves = 0]() mutable {
    if (saves++ == 0) WriteBytes("TOOLS.INI", saved);
  };
  std::string error;
  EXPECT_FALSE(toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error, limits));
  EXPECT_EQ(error, "made to disagree");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), saved);
  EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

// Where the file another program put in its place meanwhile cannot be read (a folder), the pass
// on the platform reads it as empty, its commit is refused with the reason, and nothing of the
// run's stays beside it.
TEST(WindowsFallBack, OfAFileThatCannotBeUsedAfterASaveIsRefused) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", "[UV2]\r\nCDB0=X\r\n");
  toolsini::EdgeLimits limits;
  limits.platform_disagrees = true;
  limits.before_commit = [saves = 0]() mutable {
    if (saves++ == 0) {
      ASSERT_TRUE(DeleteFileW(L"TOOLS.INI"));
      ASSERT_TRUE(CreateDirectoryW(L"TOOLS.INI", nullptr));
    }
  };
  std::string error;
  EXPECT_FALSE(toolsini::UpdateToolsIni(registration::RegisterWithToolchain, &error, limits));
  EXPECT_NE(error.find("TOOLS.INI'"), std::string::npos) << error;
  EXPECT_EQ(support::ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
  EXPECT_TRUE(RemoveDirectoryW(L"TOOLS.INI"));
}

}  // namespace
