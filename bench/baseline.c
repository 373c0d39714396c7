/* The least any tool must do to change TOOLS.INI durably: read it once, write a temporary beside
 * it, flush it, rename it over the file and flush the folder. The benchmark holds qvreg's whole
 * process against this one. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  int in = open("TOOLS.INI", O_RDONLY);
  if (in < 0) return 1;
  size_t size = 0, capacity = 1 << 16;
  char* bytes = malloc(capacity);
  for (;;) {
    if (size == capacity && (bytes = realloc(bytes, capacity *= 2)) == NULL) return 1;
    ssize_t got = read(in, bytes + size, capacity - size);
    if (got < 0) return 1;
    if (got == 0) break;
    size += (size_t)got;
  }
  close(in);
  int out = open(".TOOLS.INI.new", O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) return 1;
  for (size_t done = 0; done < size;) {
    ssize_t put = write(out, bytes + done, size - done);
    if (put < 0) return 1;
    done += (size_t)put;
  }
  if (fsync(out) != 0 || close(out) != 0) return 1;
  if (rename(".TOOLS.INI.new", "TOOLS.INI") != 0) return 1;
  int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) return 1;
  close(folder);
  free(bytes);
  return 0;
}
