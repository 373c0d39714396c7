#ifndef QVREG_TOOLSINI_FILE_HOLDERS_WIN32_H_
#define QVREG_TOOLSINI_FILE_HOLDERS_WIN32_H_

// Who holds a file open, where the platform tells.
#include <string>

namespace toolsini::win32 {

// Who holds the file `path` open, for a message after a wait for it ran out: the programs the
// platform lists (through the Restart Manager, loaded only then), or, where it lists none, what is
// known ("held open by another program ...").
std::string HoldersOf(const std::wstring& path);

}  // namespace toolsini::win32

#endif  // QVREG_TOOLSINI_FILE_HOLDERS_WIN32_H_
