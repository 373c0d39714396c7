#ifndef QVREG_TOOLSINI_NTDLL_WIN32_H_
#define QVREG_TOOLSINI_NTDLL_WIN32_H_

// Platform seam: the few native calls the Windows file edge makes instead of advapi32's. Under
// Wine, loading advapi32 costs a run about 3 ms, more than all its work on TOOLS.INI; ntdll is
// in every process already. Declared here from their documentation (the kernel-mode Zw
// functions of the same names), since the user-mode headers declare only some of them.
#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE object, SECURITY_INFORMATION which,
                                     PSECURITY_DESCRIPTOR descriptor, ULONG length, PULONG needed);
NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID* owner,
                                             PBOOLEAN defaulted);
NTSTATUS NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PBOOLEAN present,
                                            PACL* dacl, PBOOLEAN defaulted);
NTSTATUS NTAPI RtlGetControlSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                               PSECURITY_DESCRIPTOR_CONTROL control,
                                               PULONG revision);
BOOLEAN NTAPI RtlEqualSid(PSID a, PSID b);
NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                         PFILE_NETWORK_OPEN_INFORMATION information);
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                       PVOID information, ULONG length, PULONG result_length);
}

#endif  // QVREG_TOOLSINI_NTDLL_WIN32_H_
