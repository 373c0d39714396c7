// Which programs hold a file open, where the platform tells: the Restart Manager (rstrtmgr.dll),
// which lists the processes that have a file open. It is loaded only for a message, after a wait
// for a holder has run out: a run that meets no holder never loads it.
#include <windows.h>
// After windows.h, whose types it uses; only the types: the functions are looked up at run time.
#include <restartmanager.h>

#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolsini/win32/file_holders-win32.h"
#include "toolsini/win32/system-win32.h"

namespace toolsini::win32 {

using messages::Id;
using messages::Say;

namespace {

using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                         LPCWSTR*);
using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using EndSession = DWORD(WINAPI*)(DWORD);

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The processes the Restart Manager lists as holding `path`; none where it cannot tell.
std::vector<RM_PROCESS_INFO> Listed(const std::wstring& path) {
  // rstrtmgr is one of the system's known DLLs, loaded from the system folder only.
  const HMODULE rstrtmgr = LoadLibraryW(L"rstrtmgr.dll");
  if (rstrtmgr == nullptr) return {};
  const auto start = Find<StartSession>(rstrtmgr, "RmStartSession");
  const auto add = Find<RegisterResources>(rstrtmgr, "RmRegisterResources");
  const auto list = Find<GetList>(rstrtmgr, "RmGetList");
  const auto end = Find<EndSession>(rstrtmgr, "RmEndSession");
  std::vector<RM_PROCESS_INFO> holders;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start != nullptr && add != nullptr && list != nullptr && end != nullptr &&
      start(&session, 0, key) == ERROR_SUCCESS) {
    LPCWSTR files[] = {path.c_str()};
    UINT needed = 0, count = 0;
    DWORD reasons = 0;
    if (add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
      // The list may grow between the two calls: asked again, a few times.
      for (int attempt = 0; attempt < 3; ++attempt) {
        count = static_cast<UINT>(holders.size());
        const DWORD result = list(session, &needed, &count, holders.data(), &reasons);
        if (result == ERROR_SUCCESS) {
          holders.resize(count);
          break;
        }
        holders.clear();
        if (result != ERROR_MORE_DATA) break;
        holders.resize(needed);
      }
    }
    end(session);
  }
  FreeLibrary(rstrtmgr);
  return holders;
}

}  // namespace

std::string HoldersOf(const std::wstring& path) {
  std::string named;
  const DWORD self = GetCurrentProcessId();
  for (const RM_PROCESS_INFO& holder : Listed(path)) {
    if (holder.Process.dwProcessId == self) continue;
    if (!named.empty()) named += Say<Id::kListSeparator>();
    named += Say<Id::kNamedProcess>(Quoted(holder.strAppName),
                                    std::to_string(holder.Process.dwProcessId));
  }
  if (!named.empty()) return Say<Id::kHeldOpenBy>(named);
  if (UnderWine()) {
    return Say<Id::kHeldOpenUnderWine>();
  }
  return Say<Id::kHeldOpenUnknown>();
}

}  // namespace toolsini::win32
