/* The least a Win32 program can do for a crash-safe change of TOOLS.INI: read it once, write every
 * byte into a new file in the same folder, flush that file, and move it over the old one. It
 * changes nothing in the bytes; the Windows benchmark holds qvreg.exe's whole process against
 * this one's, started the same way on the same file. */
#include <stdlib.h>
#include <windows.h>

static const wchar_t kFile[] = L"TOOLS.INI";
static const wchar_t kNew[] = L".qvreg-TOOLS.INI.limit";

int main(void) {
  HANDLE in =
      CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (in == INVALID_HANDLE_VALUE) return 1;
  DWORD size = 0, capacity = 1 << 16;
  char* bytes = malloc(capacity);
  for (;;) {
    if (bytes == NULL) return 1;
    if (size == capacity) {
      char* larger = realloc(bytes, capacity *= 2);
      if (larger == NULL) return 1;
      bytes = larger;
    }
    DWORD got = 0;
    if (!ReadFile(in, bytes + size, capacity - size, &got, NULL)) return 1;
    if (got == 0) break;
    size += got;
  }
  CloseHandle(in);
  HANDLE out = CreateFileW(kNew, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return 1;
  for (DWORD done = 0; done < size;) {
    DWORD put = 0;
    if (!WriteFile(out, bytes + done, size - done, &put, NULL) || put == 0) return 1;
    done += put;
  }
  if (!FlushFileBuffers(out) || !CloseHandle(out)) return 1;
  if (!MoveFileExW(kNew, kFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
  free(bytes);
  return 0;
}
