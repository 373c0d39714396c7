// The binary of either build held to one behaviour: the registration scenarios through it, a
// file with a second name, a file in another letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/scenarios.h"
#include "tests/support.h"
#include "tests/tool_run.h"

namespace {

using support::FileStamp;
using support::kIdeFileAfter;
using support::kIdeFileBefore;
using support::kThreeWritesAfter;
using support::kThreeWritesBefore;
using support::ListFolder;
using support::ReadBytes;
using support::RunTheTool;
using support::ScratchFolder;
using support::StampOf;
using support::ToolRun;
using support::WriteBytes;

class ThroughTheBinary : public ::testing::TestWithParam<support::Scenario> {};

// The store's bytes reach the file through the shipped binary, silently, and a second run, which
// finds nothing to change, leaves the very file in place, unwritten.
TEST_P(ThroughTheBinary, LeavesTheExpectedBytesAndASecondRunWritesNothing) {
  const support::Scenario& s = GetParam();
  ScratchFolder folder;
  if (s.before) WriteBytes("TOOLS.INI", *s.before);
  ToolRun run = RunTheTool();
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), s.after);
  const FileStamp first = StampOf("TOOLS.INI");
  run = RunTheTool();
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), s.after);
  EXPECT_EQ(StampOf("TOOLS.INI"), first) << "the second run rewrote the file";
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ThroughTheBinary,
                         ::testing::ValuesIn(support::RegistrationScenarios()), support::RowName());

// Another name of the file would keep the old file if a new one took the name's place: the file
// is written where it is, and both names show the pass.
TEST(Binary, HardLinkedFileStaysOneFile) {
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kThreeWritesBefore);
  std::filesystem::create_hard_link("TOOLS.INI", "backup.ini");
  const FileStamp before = StampOf("TOOLS.INI");
  ASSERT_EQ(before.links, 2u);
  const ToolRun run = RunTheTool();
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kThreeWritesAfter);
  EXPECT_EQ(ReadBytes("backup.ini"), kThreeWritesAfter);
  EXPECT_EQ(StampOf("TOOLS.INI").number, before.number);
  EXPECT_EQ(StampOf("backup.ini").number, before.number);
  EXPECT_EQ(StampOf("TOOLS.INI").links, 2u);
  EXPECT_EQ(ListFolder("."), (std::vector<std::string>{"TOOLS.INI", "backup.ini"}));
}

// The file in another letter case is the file, as the IDE finds it: edited under its own name,
// and no second one made. (Folders that hold several spellings are the faults tests' and the
// Linux store's: Wine cannot make them.)
TEST(Binary, FileInOtherLetterCaseIsTheFile) {
  ScratchFolder folder;
  WriteBytes("tools.ini", kIdeFileBefore);
  const ToolRun run = RunTheTool();
  EXPECT_EQ(run.exit_code, 0) << run.printed;
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(ReadBytes("tools.ini"), kIdeFileAfter);
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"tools.ini"});
}

}  // namespace
