#include "app/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using support::ListFolder;
using support::ScratchFolder;

int g_module;

struct FakeStartUp {
  bool module_ok = true;
  bool framework_ok = true;
  bool print_ok = true;
  int framework_calls = 0;
  std::vector<std::string> printed;

  app::StartUp Get() {
    return {[this]() -> app::ModuleHandle { return module_ok ? &g_module : nullptr; },
            [this](app::ModuleHandle module) {
              ++framework_calls;
              EXPECT_EQ(module, &g_module);
              return framework_ok;
            },
            [this](const std::string& line) {
              printed.push_back(line);
              return print_ok;
            }};
  }
};

TEST(RunTool, FailedStartUpPrintsItsMessageAndTouchesNothing) {
  struct Case {
    const char* name;
    bool module_ok, framework_ok;
    const char* message;
    int framework_calls;
  };
  const Case cases[] = {
      {"module_handle", false, true, "错误: GetModuleHandle 失败", 0},
      {"framework", true, false, "错误: MFC 初始化失败", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    FakeStartUp fake;
    fake.module_ok = c.module_ok;
    fake.framework_ok = c.framework_ok;
    EXPECT_EQ(app::RunTool(fake.Get(), {}), app::kExitFailed);
    EXPECT_EQ(fake.printed, std::vector<std::string>{c.message});
    EXPECT_EQ(fake.framework_calls, c.framework_calls);
    EXPECT_TRUE(ListFolder(".").empty()) << "TOOLS.INI was touched";
  }
}

TEST(RunTool, SuccessPrintsNothing) {
  ScratchFolder folder;
  FakeStartUp fake;
  EXPECT_EQ(app::RunTool(fake.Get(), {}), app::kExitDone);
  EXPECT_TRUE(fake.printed.empty());
  EXPECT_EQ(ListFolder("."), std::vector<std::string>{"TOOLS.INI"});
}

TEST(RunTool, FailedWritePrintsTheReasonAndExitsOne) {
  ScratchFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory("TOOLS.INI"));
  FakeStartUp fake;
  EXPECT_EQ(app::RunTool(fake.Get(), {}), app::kExitFailed);
  ASSERT_EQ(fake.printed.size(), 1u);
  const std::string prefix = "错误: 写入 TOOLS.INI 失败: ";
  EXPECT_EQ(fake.printed[0].rfind(prefix, 0), 0u) << fake.printed[0];
  EXPECT_GT(fake.printed[0].size(), prefix.size()) << "no reason given";
}

// A usage or version line that cannot be written (a full disk, a closed pipe) was not shown.
TEST(RunTool, HelpOrVersionThatCannotBePrintedExitsOne) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ScratchFolder folder;
    FakeStartUp fake;
    fake.print_ok = false;
    EXPECT_EQ(app::RunTool(fake.Get(), {option}), app::kExitFailed);
    EXPECT_EQ(fake.printed.size(), 1u);
    EXPECT_TRUE(ListFolder(".").empty()) << "TOOLS.INI was touched";
    fake.print_ok = true;
    EXPECT_EQ(app::RunTool(fake.Get(), {option}), app::kExitDone);
  }
}

}  // namespace
