#ifndef QVREG_TESTS_PLATFORM_VIEW_H_
#define QVREG_TESTS_PLATFORM_VIEW_H_

#include <map>
#include <string>

namespace support {

// Every section and key of a profile file with its value, as the platform's own profile
// functions read them: what the IDE sees, whatever the bytes look like.
using PlatformView = std::map<std::wstring, std::map<std::wstring, std::wstring>>;
PlatformView ReadPlatformView(const std::wstring& path);

}  // namespace support

#endif  // QVREG_TESTS_PLATFORM_VIEW_H_
