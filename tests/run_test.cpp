#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "tests/scenarios.h"
#include "tests/support.h"

namespace {

using support::ListFolder;
using support::ReadBytes;
using support::ScratchFolder;
using support::WriteBytes;

namespace fs = std::filesystem;

int g_module;

struct FakeStartUp {
  messages::Language language = messages::Language::kEnglish;
  bool module_ok = true;
  bool framework_ok = true;
  bool print_ok = true;
  int framework_calls = 0;
  std::vector<std::string> printed;

  // The platform's own folder services, the rest faked.
  app::StartUp Get() {
    app::StartUp start_up = app::PlatformStartUp();
    start_up.user_language = [this] { return language; };
    start_up.get_module_handle = [this]() -> app::ModuleHandle {
      return module_ok ? &g_module : nullptr;
    };
    start_up.init_framework = [this](app::ModuleHandle module) {
      ++framework_calls;
      EXPECT_EQ(module, &g_module);
      return framework_ok;
    };
    start_up.print_line = [this](const std::string& line) {
      printed.push_back(line);
      return print_ok;
    };
    return start_up;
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

// What a line says besides the names in quotes.
std::string WithoutQuotedNames(const std::string& line) {
  std::string out;
  bool quoted = false;
  for (const char c : line) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted) {
      out += c;
    }
  }
  return out;
}

// The whole line in the user's language, the prefix and the reason alike: the reason (the file
// is a folder) holds no English word in Chinese, and nothing but ASCII in English.
TEST(RunTool, FailedWritePrintsTheReasonInTheUsersLanguageAndExitsOne) {
  struct Case {
    messages::Language language;
    const char* prefix;
  };
  const Case cases[] = {
      {messages::Language::kEnglish, "error: writing TOOLS.INI failed: "},
      {messages::Language::kChinese, "错误: 写入 TOOLS.INI 失败: "},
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
    const std::string reason =
        WithoutQuotedNames(fake.printed[0].substr(std::string(c.prefix).size()));
    EXPECT_FALSE(reason.empty()) << "no reason given";
    for (const char ch : reason) {
      const auto byte = static_cast<unsigned char>(ch);
      if (c.language == messages::Language::kChinese) {
        EXPECT_FALSE(std::isalpha(byte)) << "an English word in: " << fake.printed[0];
      } else {
        EXPECT_LT(byte, 0x80) << "not English: " << fake.printed[0];
      }
    }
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

// Every entry under `root`, by its path from there, sorted.
std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).generic_u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// RunTool, which enters the folders of -C, with the test's working folder given back after it.
int RunFrom(const fs::path& folder, FakeStartUp* fake, const std::vector<std::string>& arguments) {
  const int exit_code = app::RunTool(fake->Get(), arguments);
  fs::current_path(folder);
  return exit_code;
}

const std::string kFixture = "[UV2]\r\nCDB0=UV4\\C51.CDB(\"Generic\")\r\n";
const std::string kDriver = "TDRV0=" DRV_NEW;
const std::string kNoDriver = "TDRV0=\r\n";

// The file is the one in the folder -C names, found in any letter case, exactly as in the
// working folder; nothing is made anywhere else; -C combines with --uninstall.
TEST(RunTool, WithAFolderWorksOnTheFileThereAndNowhereElse) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* file;  // from the scratch folder
    std::string before;
    std::string in_after;
  };
  const Case cases[] = {
      {"short_option", {"-C", "ide"}, "ide/TOOLS.INI", kFixture, kDriver},
      {"long_option", {"--directory", "ide"}, "ide/TOOLS.INI", kFixture, kDriver},
      {"long_option_with_equals", {"--directory=ide"}, "ide/TOOLS.INI", kFixture, kDriver},
      {"other_letter_case", {"-c", "ide"}, "ide/tools.ini", kFixture, kDriver},
      {"each_from_the_one_before",
       {"-C", "ide", "-C", "UV4"},
       "ide/UV4/TOOLS.INI",
       kFixture,
       kDriver},
      {"uninstall_after",
       {"-C", "ide", "--uninstall"},
       "ide/TOOLS.INI",
       kFixture + "[C51]\r\n" + kDriver + "\r\n",
       kNoDriver},
      {"uninstall_before",
       {"--uninstall", "--directory=ide"},
       "ide/TOOLS.INI",
       kFixture + "[C51]\r\n" + kDriver + "\r\n",
       kNoDriver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    fs::create_directories(fs::path(c.file).parent_path());
    WriteBytes(c.file, c.before);
    const std::vector<std::string> before = ListTree(".");
    FakeStartUp fake;
    EXPECT_EQ(RunFrom(folder.path(), &fake, c.arguments), app::kExitDone);
    EXPECT_TRUE(fake.printed.empty()) << fake.printed[0];
    EXPECT_NE(ReadBytes(c.file).find(c.in_after), std::string::npos) << ReadBytes(c.file);
    EXPECT_EQ(ListTree("."), before);
  }
}

// A folder that cannot be entered, and with -C one without TOOLS.INI, end the run before the
// file is looked for or made: one message that names the folder by its absolute path, exit 1,
// nothing made anywhere.
TEST(RunTool, AFolderThatCannotBeUsedIsRefusedAndNothingIsMade) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;  // its start; "@" stands for the scratch folder's absolute path
  };
  const std::string cannot_enter =
      std::string("error: the folder cannot be used") + ": cannot enter the folder '@";
  const std::string no_file =
      std::string("error: writing TOOLS.INI failed") + ": no TOOLS.INI in '@";
  const Case cases[] = {
      {"missing", {"-C", "missing"}, cannot_enter + "missing': "},
      {"missing_within", {"-C", "empty", "--directory=missing"}, cannot_enter + "empty"},
      {"a_file", {"-C", "file"}, cannot_enter + "file': "},
      {"a_file_within", {"-C", "file/ide"}, cannot_enter + "file"},
      {"empty_name",
       {"--directory="},
       std::string("error: the folder cannot be used") + ": cannot enter the folder '': "},
      {"no_tools_ini", {"-C", "empty"}, no_file + "empty' (in any letter case)"},
      {"no_tools_ini_uninstall", {"--uninstall", "-C", "empty"}, no_file + "empty'"},
      {"no_tools_ini_only_a_name_like_it", {"-C", "other"}, no_file + "other'"},
      {"no_folder_after_the_option",
       {"-C"},
       std::string("error: the folder cannot be used") + ": '-C' is not followed by a folder"},
      {"no_folder_after_the_option_uninstall",
       {"--uninstall", "--directory"},
       std::string("error: the folder cannot be used") +
           ": '--directory' is not followed by a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    fs::create_directory("empty");
    fs::create_directory("other");
    WriteBytes("other/TOOLS.INI.bak", kFixture);
    WriteBytes("other/TOOLS", kFixture);
    WriteBytes("file", kFixture);
    const std::vector<std::string> before = ListTree(".");
    FakeStartUp fake;
    EXPECT_EQ(RunFrom(folder.path(), &fake, c.arguments), app::kExitFailed);
    ASSERT_EQ(fake.printed.size(), 1u);
    std::string message = c.message;
    const size_t at = message.find('@');
    if (at != std::string::npos) {
      message.replace(at, 1, (fs::current_path() / "").u8string());
    }
    EXPECT_EQ(fake.printed[0].substr(0, message.size()), message);
    EXPECT_EQ(ListTree("."), before);
  }
}

// A TOOLS.INI that is there but cannot be used is no missing file: it fails as it does in the
// working folder.
TEST(RunTool, WithAFolderAnUnusableFileFailsAsWithout) {
  ScratchFolder folder;
  fs::create_directories("ide/TOOLS.INI");
  FakeStartUp fake;
  EXPECT_EQ(RunFrom(folder.path(), &fake, {"-C", "ide"}), app::kExitFailed);
  ASSERT_EQ(fake.printed.size(), 1u);
  const std::string prefix = std::string("error: writing TOOLS.INI failed") + ": ";
  EXPECT_EQ(fake.printed[0].rfind(prefix, 0), 0u) << fake.printed[0];
  EXPECT_EQ(fake.printed[0].find("no TOOLS.INI"), std::string::npos) << fake.printed[0];
}

// Where the working folder is one of Windows' own, nothing is looked at and nothing made, with
// and without -C; --help still answers there.
TEST(RunTool, WindowsOwnFolderIsRefused) {
  for (const bool with_file : {false, true}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--uninstall"}, {"-C", "."}}) {
      SCOPED_TRACE(std::string(with_file ? "with" : "without") + " TOOLS.INI, " +
                   std::to_string(arguments.size()) + " arguments");
      ScratchFolder folder;
      if (with_file) WriteBytes("TOOLS.INI", kFixture);
      FakeStartUp fake;
      app::StartUp start_up = fake.Get();
      start_up.in_windows_folder = [] { return true; };
      EXPECT_EQ(app::RunTool(start_up, arguments), app::kExitFailed);
      ASSERT_EQ(fake.printed.size(), 1u);
      const std::string message = std::string("error: the folder cannot be used") + ": '" +
                                  fs::current_path().u8string() +
                                  "' is a folder of Windows itself, where no IDE is installed";
      EXPECT_EQ(fake.printed[0].substr(0, message.size()), message);
      EXPECT_EQ(ListFolder("."),
                with_file ? std::vector<std::string>{"TOOLS.INI"} : std::vector<std::string>{});
      if (with_file) {
        EXPECT_EQ(ReadBytes("TOOLS.INI"), kFixture);
      }
      EXPECT_EQ(app::RunTool(start_up, {"--help"}), app::kExitDone);
    }
  }
}

}  // namespace
