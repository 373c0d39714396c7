// What a new file must carry to replace the old one on Windows. The map of this room:
//   - names: a file with other hard links is the same file under each, and a new one would
//     part them;
//   - attributes: hidden, system, archive and the like are given to the new file;
//   - owner and access: compared, and on Windows the old file's DACL given to the new one.
//     Under Wine a file's security descriptor is made from its Unix owner and mode, and setting
//     one changes the mode (0640 became 0775), so there a new file that does not already agree
//     cannot be made to.
#include "toolsini/win32/file_attributes-win32.h"

#include <aclapi.h>

#include <cstring>
#include <vector>

#include "toolsini/win32/ntdll-win32.h"

namespace toolsini::win32 {

namespace {

// What a new file can be given through its basic information.
constexpr DWORD kSettable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_TEMPORARY;
// What only the old file itself can keep: compression, encryption, a link's reparse data,
// sparse ranges.
constexpr DWORD kKeptOnlyInPlace = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
                                   FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE;

constexpr SECURITY_INFORMATION kOwnerAndAccess =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
// The control flags that belong to the DACL: whether it takes the folder's inheritance.
constexpr SECURITY_DESCRIPTOR_CONTROL kDaclControl = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;

// A file's owner and DACL, in the self-relative form the system gives.
struct Security {
  std::vector<unsigned char> bytes;
  PSID owner = nullptr;
  PACL dacl = nullptr;  // null where the file has none: everyone may do anything
  SECURITY_DESCRIPTOR_CONTROL control = 0;
};

bool SecurityOf(HANDLE file, Security* security) {
  ULONG needed = 256;
  NTSTATUS status;
  do {
    security->bytes.resize(needed);
    status = NtQuerySecurityObject(file, kOwnerAndAccess, security->bytes.data(),
                                   static_cast<ULONG>(security->bytes.size()), &needed);
  } while (status == kBufferTooSmall && needed > security->bytes.size());
  if (!NT_SUCCESS(status)) return false;
  PSECURITY_DESCRIPTOR descriptor = security->bytes.data();
  BOOLEAN defaulted = FALSE, present = FALSE;
  ULONG revision = 0;
  if (!NT_SUCCESS(RtlGetOwnerSecurityDescriptor(descriptor, &security->owner, &defaulted)) ||
      !NT_SUCCESS(
          RtlGetDaclSecurityDescriptor(descriptor, &present, &security->dacl, &defaulted)) ||
      !NT_SUCCESS(RtlGetControlSecurityDescriptor(descriptor, &security->control, &revision))) {
    return false;
  }
  if (!present) security->dacl = nullptr;
  return true;
}

bool SameAcl(const ACL* a, const ACL* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->AclSize == b->AclSize && memcmp(a, b, a->AclSize) == 0;
}

// The same owner, the same entries in the same order, and the same inheritance. A difference in
// layout alone is taken for a difference: the DACL is then given again, or the file is written
// in place, neither of which loses anything.
bool SameSecurity(const Security& a, const Security& b) {
  return a.owner != nullptr && b.owner != nullptr && RtlEqualSid(a.owner, b.owner) &&
         SameAcl(a.dacl, b.dacl) && (a.control & kDaclControl) == (b.control & kDaclControl);
}

// SetSecurityInfo, which merges the folder's inheritable entries as Explorer does, is loaded
// only where it is needed: on Windows, for a new file whose DACL differs.
using SetSecurityInfoFunction = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID,
                                               PSID, PACL, PACL);
SetSecurityInfoFunction LoadSetSecurityInfo() {
  // advapi32 is one of the system's known DLLs, loaded from the system folder only.
  const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  if (advapi == nullptr) return nullptr;
  return reinterpret_cast<SetSecurityInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "SetSecurityInfo")));
}

bool SameOwnerAndAccess(HANDLE old_file, HANDLE fresh) {
  Security old_security, new_security;
  if (!SecurityOf(old_file, &old_security)) return false;
  bool same = SecurityOf(fresh, &new_security) && SameSecurity(new_security, old_security);
  if (!same && !UnderWine()) {
    const SetSecurityInfoFunction set_security_info = LoadSetSecurityInfo();
    // The old file's own DACL, protected from the folder's inheritance where it was.
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((old_security.control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    same = set_security_info != nullptr &&
           set_security_info(fresh, SE_FILE_OBJECT, which, nullptr, nullptr, old_security.dacl,
                             nullptr) == ERROR_SUCCESS &&
           SecurityOf(fresh, &new_security) && SameSecurity(new_security, old_security);
  }
  return same;  // an owner that differs cannot be given without privileges
}

}  // namespace

bool RunnerOfTheProcess(std::vector<unsigned char>* user, bool* elevated) {
  HANDLE token = nullptr;
  if (!NT_SUCCESS(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))) return false;
  ULONG needed = 0;
  if (elevated != nullptr) {
    TOKEN_ELEVATION elevation{};
    *elevated = NT_SUCCESS(NtQueryInformationToken(token, TokenElevation, &elevation,
                                                   sizeof elevation, &needed)) &&
                elevation.TokenIsElevated != 0;
  }
  user->resize(256);
  NTSTATUS status = NtQueryInformationToken(token, TokenUser, user->data(),
                                            static_cast<ULONG>(user->size()), &needed);
  if (!NT_SUCCESS(status) && needed > user->size()) {
    user->resize(needed);
    status = NtQueryInformationToken(token, TokenUser, user->data(),
                                     static_cast<ULONG>(user->size()), &needed);
  }
  NtClose(token);
  return NT_SUCCESS(status);
}

bool OwnedByTheRunner(HANDLE file) {
  Security security;
  std::vector<unsigned char> user;
  return SecurityOf(file, &security) && security.owner != nullptr && RunnerOfTheProcess(&user) &&
         RtlEqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, security.owner);
}

bool CanStandIn(HANDLE old_file, const FileState& old_state, HANDLE fresh) {
  if (old_state.links > 1) return false;  // another name would keep the old file
  if ((old_state.attributes & kKeptOnlyInPlace) != 0) return false;
  const DWORD want = old_state.attributes & kSettable;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = want == 0 ? FILE_ATTRIBUTE_NORMAL : want;
  FileState fresh_state;
  if (!SetFileInformationByHandle(fresh, FileBasicInfo, &basic, sizeof basic) ||
      !StateOf(fresh, &fresh_state) || (fresh_state.attributes & want) != want) {
    return false;
  }
  return SameOwnerAndAccess(old_file, fresh);
}

}  // namespace toolsini::win32
