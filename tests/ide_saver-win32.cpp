// Saves one key as the IDE does, through the platform's profile writer, at a moment a test picks:
// for the tests that hold a Linux run at one system call while the IDE under Wine saves.
//
//   ide_saver.exe <profile> <folder> <section> <key> <value>
//
// It makes the file "ready" in <folder> once it has started, waits for a file "go" there (60 s
// at most), then saves. Exit 0 when the save was made; 1 with the error code on standard output
// where the platform refused it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const std::wstring folder = argv[2];
  const HANDLE ready = CreateFileW((folder + L"\\ready").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(ready);
  const std::wstring go = folder + L"\\go";
  for (int i = 0; i < 60000 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(1);
  }
  if (!WritePrivateProfileStringW(argv[3], argv[4], argv[5], argv[1])) {
    std::printf("%lu\n", GetLastError());
    return 1;
  }
  return 0;
}
