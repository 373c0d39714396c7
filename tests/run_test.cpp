#include "app/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "tests/support.h"

namespace {

using support::ListFolder;
using support::ScratchFolder;

int g_module;

struct FakeStartUp {
  messages::Language language = messages::Language::kEnglish;
  bool module_ok = true;
  bool framework_ok = true;
  bool print_ok = true;
  int framework_calls = 0;
  std::vector<std::string> printed;

  app::StartUp Get() {
    return {[this] { return language; },
            [this]() -> app::ModuleHandle { return module_ok ? &g_module : nullptr; },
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

// The two start-up texts read the same in every language.
TEST(RunTool, FailedStartUpPrintsItsMessageAndTouchesNothing) {
  struct Case {
    const char* name;
    messages::Language language;
    bool module_ok, framework_ok;
    const char* message;
    int framework_calls;
  };
  const Case cases[] = {
      {"module_handle", messages::Language::kEnglish, false, true, "错误: GetModuleHandle 失败", 0},
      {"framework", messages::Language::kEnglish, true, false, "错误: MFC 初始化失败", 1},
      {"module_handle_zh", messages::Language::kChinese, false, true, "错误: GetModuleHandle 失败",
       0},
      {"framework_zh", messages::Language::kChinese, true, false, "错误: MFC 初始化失败", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    FakeStartUp fake;
    fake.language = c.language;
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

// The whole line in the user's language, the prefix and the reason alike.
TEST(RunTool, FailedWritePrintsTheReasonInTheUsersLanguageAndExitsOne) {
  struct Case {
    messages::Language language;
    const char* prefix;
    const char* reason_part;
  };
  const Case cases[] = {
      {messages::Language::kEnglish, "error: writing TOOLS.INI failed: ", "TOOLS.INI"},
      {messages::Language::kChinese, "错误: 写入 TOOLS.INI 失败: ", "TOOLS.INI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ScratchFolder folder;
    ASSERT_TRUE(std::filesystem::create_directory("TOOLS.INI"));
    FakeStartUp fake;
    fake.language = c.language;
    EXPECT_EQ(app::RunTool(fake.Get(), {}), app::kExitFailed);
    ASSERT_EQ(fake.printed.size(), 1u);
    EXPECT_EQ(fake.printed[0].rfind(c.prefix, 0), 0u) << fake.printed[0];
    EXPECT_NE(fake.printed[0].find(c.reason_part, std::string(c.prefix).size()), std::string::npos)
        << fake.printed[0];
  }
  messages::UseLanguage(messages::Language::kEnglish);
}

TEST(RunTool, HelpIsInTheUsersLanguage) {
  for (const messages::Language language :
       {messages::Language::kEnglish, messages::Language::kChinese}) {
    ScratchFolder folder;
    FakeStartUp fake;
    fake.language = language;
    EXPECT_EQ(app::RunTool(fake.Get(), {"--help"}), app::kExitDone);
    EXPECT_EQ(fake.printed,
              std::vector<std::string>{messages::Render(language, messages::Id::kUsage, {})});
  }
  messages::UseLanguage(messages::Language::kEnglish);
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
