#ifndef QVREG_TESTS_PLATFORM_VIEW_H_
#define QVREG_TESTS_PLATFORM_VIEW_H_

#include <map>
#include <string>

namespace support {

// Every section and key of a profile file with its value, as the platform's own profile
// functions read them: what the IDE sees, whatever the bytes look like. A key listed without a
// value reads as `fallback`.
using PlatformView = std::map<std::wstring, std::map<std::wstring, std::wstring>>;
PlatformView ReadPlatformView(const std::wstring& path, const std::wstring& fallback = L"");

}  // namespace support

#endif  // QVREG_TESTS_PLATFORM_VIEW_H_
