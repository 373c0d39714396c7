/*
 * Turns the argument list into one command and a list of folders in a single pass from left to
 * right. Folder options are tried first, since they may take the argument after them; what remains
 * is held against the command names. Commands are only noted as flags during the pass and ranked
 * after it. A folder option without its folder is recorded in the result, not refused here.
 */
#include "app/options.h"

#include <cstddef>
#include <string_view>

#include "app/version.h"

namespace app {

namespace {

// Whether `argument` is `name` without regard to ASCII letter case.
bool IsName(std::string_view argument, std::string_view name) {
  if (argument.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = argument[i];
    // Only the argument is folded, so `name` must already be lower case: 'H' (72) becomes 'h'
    // (104).
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != name[i]) return false;
  }
  return true;
}

// Whether `argument` is the option `name` (lower case) after "--", "-" or, where slashes start
// options, "/".
bool IsOption(std::string_view argument, std::string_view name, SlashOptions slash_options) {
  if (argument.size() > 2 && argument.substr(0, 2) == "--") {
    return IsName(argument.substr(2), name);
  }
  // A bare "--" gets here too; the cut leaves "-", which matches no option name.
  if (argument.size() > 1 &&
      (argument[0] == '-' || (argument[0] == '/' && slash_options == SlashOptions::kYes))) {
    return IsName(argument.substr(1), name);
  }
  return false;
}

// Whether `argument` is an option that takes the next argument as its folder.
bool IsFolderOption(std::string_view argument, SlashOptions slash_options) {
  return IsName(argument, "-c") || IsName(argument, "--directory") ||
         (slash_options == SlashOptions::kYes && IsName(argument, "/c"));
}

constexpr std::string_view kDirectoryIs = "--directory=";

}  // namespace

Options OptionsOf(const std::vector<std::string>& arguments, SlashOptions slash_options) {
  Options options;
  bool help = false, version = false, uninstall = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (IsFolderOption(argument, slash_options)) {
      if (i + 1 == arguments.size()) {
        options.option_without_folder = argument;
      } else {
        // Stepping past the folder keeps it from being read as an option: "-C --help" names a
        // folder "--help" and asks for no help.
        options.folders.push_back(arguments[++i]);
      }
    } else if (argument.size() >= kDirectoryIs.size() &&
               IsName(std::string_view(argument).substr(0, kDirectoryIs.size()), kDirectoryIs)) {
      // With nothing after the '=', an empty folder name is added.
      options.folders.push_back(argument.substr(kDirectoryIs.size()));
    } else {
      help = help || IsOption(argument, "help", slash_options) ||
             IsOption(argument, "?", slash_options);
      version = version || IsOption(argument, "version", slash_options);
      uninstall = uninstall || IsOption(argument, "uninstall", slash_options);
    }
  }
  options.command = help        ? Command::kHelp
                    : version   ? Command::kVersion
                    : uninstall ? Command::kUninstall
                                : Command::kRegister;
  return options;
}

std::string VersionLine() { return std::string("qvreg ") + kVersion; }

}  // namespace app
