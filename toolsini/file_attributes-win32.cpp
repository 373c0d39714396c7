// What a new file must carry to replace the old one on Windows. The map of this room:
//   - names: a file with other hard links is the same file under each, and a new one would
//     part them;
//   - attributes: hidden, system, archive and the like are given to the new file;
//   - owner and access: compared, and on Windows the old file's DACL given to the new one.
//     Under Wine a file's security descriptor is made from its Unix owner and mode, and setting
//     one changes the mode (0640 became 0775), so there a new file that does not already agree
//     cannot be made to.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "toolsini/file_edge-win32.h"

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

// The owner and DACL as text, so that two descriptors compare whatever their layout in memory.
bool SecurityText(HANDLE file, std::wstring* text, PACL* dacl = nullptr,
                  SECURITY_DESCRIPTOR_CONTROL* control = nullptr,
                  PSECURITY_DESCRIPTOR* keep = nullptr) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, kOwnerAndAccess, nullptr, nullptr, &acl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t* sddl = nullptr;
  const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
                             descriptor, SDDL_REVISION_1, kOwnerAndAccess, &sddl, nullptr) != 0;
  if (converted) {
    *text = sddl;
    LocalFree(sddl);
  }
  DWORD revision = 0;
  if (control != nullptr && !GetSecurityDescriptorControl(descriptor, control, &revision)) {
    *control = 0;
  }
  if (dacl != nullptr) *dacl = acl;
  if (keep != nullptr) {
    *keep = descriptor;  // owns `acl`
  } else {
    LocalFree(descriptor);
  }
  return converted;
}

bool SameOwnerAndAccess(HANDLE old_file, HANDLE fresh) {
  std::wstring old_text, new_text;
  PACL old_dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  PSECURITY_DESCRIPTOR old_descriptor = nullptr;
  if (!SecurityText(old_file, &old_text, &old_dacl, &control, &old_descriptor)) return false;
  bool same = SecurityText(fresh, &new_text) && new_text == old_text;
  if (!same && !UnderWine()) {
    // The old file's own DACL, protected from the folder's inheritance where it was.
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    same = SetSecurityInfo(fresh, SE_FILE_OBJECT, which, nullptr, nullptr, old_dacl, nullptr) ==
               ERROR_SUCCESS &&
           SecurityText(fresh, &new_text) && new_text == old_text;
  }
  LocalFree(old_descriptor);
  return same;  // an owner that differs cannot be given without privileges
}

}  // namespace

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
