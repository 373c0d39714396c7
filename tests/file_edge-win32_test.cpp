// The Win32 file edge removes the run's own files through the handles it made or checked them
// by, never by name: a name of the run's own is the run's only while the lock is held, and
// anyone who may write the folder can give it to a file of theirs meanwhile.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support.h"
#include "toolsini/edge_limits.h"
#include "toolsini/file_edge.h"
#include "toolsini/store/text.h"

namespace {

using support::ReadBytes;
using support::ScratchFolder;
using support::WriteBytes;
using toolsini::FileEdge;
using toolsini::Step;

const std::string kBefore = "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n";
const std::string kTheirs = "another program's file\r\n";

struct Plant {
  std::string name;
  std::string companion;  // the run's own name that another file takes meanwhile
  // Brings the edge to where that name is the run's own file.
  std::function<Step(FileEdge&, std::string*)> make;
  // What lets go of it.
  std::function<void(FileEdge&)> drop;
};

class RunsOwnFile : public ::testing::TestWithParam<Plant> {};

TEST_P(RunsOwnFile, GoesThroughItsHandleNotItsName) {
  const Plant& plant = GetParam();
  ScratchFolder folder;
  WriteBytes("TOOLS.INI", kBefore);
  std::unique_ptr<FileEdge> edge = toolsini::MakeFileEdge(toolsini::EdgeLimits());
  std::string error;
  ASSERT_TRUE(edge->Open(toolsini::FromUtf8(folder.path() + "\\TOOLS.INI"), &error)) << error;
  ASSERT_TRUE(edge->ClearLeftovers(&error)) << error;
  std::string bytes;
  ASSERT_EQ(edge->Load(&bytes, &error), toolsini::LoadState::kLoaded) << error;
  ASSERT_EQ(plant.make(*edge, &error), Step::kDone) << error;

  // The run's file leaves its name (its handle shares removal), and another's takes it.
  const std::wstring companion(plant.companion.begin(), plant.companion.end());
  ASSERT_TRUE(MoveFileExW(companion.c_str(), L"moved", 0)) << GetLastError();
  WriteBytes(plant.companion, kTheirs);
  // Where the run's own file then goes is the platform's: Windows removes it under its new name,
  // Wine removes a file only under the name it was opened by, while that still holds it.
  plant.drop(*edge);
  edge->ReleaseLock();

  EXPECT_EQ(ReadBytes(plant.companion), kTheirs);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kBefore);
}

INSTANTIATE_TEST_SUITE_P(Names, RunsOwnFile,
                         ::testing::Values(Plant{"new_file", ".qvreg-TOOLS.INI.new",
                                                 [](FileEdge& edge, std::string* error) {
                                                   const Step made = edge.MakeNewFile(error);
                                                   return made == Step::kDone
                                                              ? edge.WriteNewFile({"[C51]\r\n"},
                                                                                  error)
                                                              : made;
                                                 },
                                                 [](FileEdge& edge) { edge.DropNewFile(); }},
                                           Plant{"witness", ".qvreg-TOOLS.INI.old",
                                                 [](FileEdge& edge, std::string* error) {
                                                   return edge.HoldOldFile(error);
                                                 },
                                                 [](FileEdge& edge) { edge.DropOldFile(); }}),
                         support::RowName());

}  // namespace
