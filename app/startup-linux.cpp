#include <locale.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "app/run.h"
#include "messages/language.h"
#include "toolsini/profile_session.h"

namespace app {

namespace {

// The executable's image as the kernel mapped it stands in for the module handle: where its
// program headers lie.
ModuleHandle OwnModule() { return reinterpret_cast<ModuleHandle>(getauxval(AT_PHDR)); }

// There is no framework to start here; what the tool needs of it is a console that takes the
// messages as UTF-8 bytes whatever the locale, which a byte-oriented stdout does.
bool InitConsole(ModuleHandle) {
  // A reader that has gone away, or a file size limit, must not turn a failure's exit code into
  // a signal: the write reports EPIPE or EFBIG instead.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return fwide(stdout, -1) < 0;
}

// The language gettext would choose. Whether the locale is installed is asked without setting it:
// the process stays in the "C" locale, and the system's error texts stay as they are.
messages::Language UserLanguage() {
  const locale_t locale = newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(nullptr));
  if (locale != static_cast<locale_t>(nullptr)) freelocale(locale);
  return messages::GettextLanguage({std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                    std::getenv("LC_MESSAGES"), std::getenv("LANG")},
                                   locale != static_cast<locale_t>(nullptr));
}

bool PrintLine(const std::string& utf8) {
  const bool put = std::fwrite(utf8.data(), 1, utf8.size(), stdout) == utf8.size() &&
                   std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && put;
}

std::string WorkingFolder() {
  std::string path(256, '\0');
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

std::string AbsolutePath(const std::string& folder) {
  if (folder.empty() || folder[0] == '/') return folder;
  const std::string working = WorkingFolder();
  return working == "/" ? "/" + folder : working + "/" + folder;
}

bool EnterFolder(const std::string& folder, std::string* error) {
  if (chdir(folder.c_str()) == 0) return true;
  const int saved_errno = errno;
  *error = toolsini::QuotedPathForMessages(AbsolutePath(folder)) + ": " +
           toolsini::SystemErrorForMessages(saved_errno);
  return false;
}

// Windows' own folders are no concern of a Linux program, even in a Wine prefix: it is never
// started in one in place of its own.
bool InWindowsFolder() { return false; }

}  // namespace

StartUp PlatformStartUp() {
  return {UserLanguage,      OwnModule,   InitConsole,   PrintLine,
          SlashOptions::kNo, EnterFolder, WorkingFolder, InWindowsFolder};
}

// Arguments are bytes here; the options they are compared with are ASCII.
std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace app
