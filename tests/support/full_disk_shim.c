/* A full disk for tests that may not mount a small file system: while
   KESTRALON_TEST_FULL_DIR names a folder and the file "<folder>.full"
   exists, every write(2) into a file of that folder fails with ENOSPC, as
   it does on a disk without room. Removing "<folder>.full" makes room again.

   Built twice: as a library to preload into the program for its end-to-end
   tests (LD_PRELOAD), and into test executables, whose own write() then
   stands in for the C library's for every unit linked into them. Any other
   write goes to the system unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int write_meets_full_disk(int fd) {
  const char* folder = getenv("KESTRALON_TEST_FULL_DIR");
  if (!folder || !*folder) return 0;
  char marker[PATH_MAX];
  if (snprintf(marker, sizeof marker, "%s.full", folder) >= (int)sizeof marker) return 0;
  if (access(marker, F_OK) != 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const size_t len = strlen(folder);
  return strncmp(path, folder, len) == 0 && path[len] == '/';
}

ssize_t write(int fd, const void* buf, size_t count) {
  if (write_meets_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return syscall(SYS_write, fd, buf, count);
}
