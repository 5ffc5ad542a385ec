/* Preloaded (LD_PRELOAD) into a program under test: the folder named by
 * KTEST_FULL_DISK behaves like one on a full disk. Files there can still be
 * opened and created (a full file system usually has inodes left), but every
 * write to a regular file inside it fails with ENOSPC, as does reserving
 * space for one. Everything outside the folder is written as usual, so a run
 * can start, play and be asked to save into the full folder.
 *
 * Writes through the C library's streams (fwrite and its kin) reach the
 * system without passing here: only descriptor writes are refused.
 *
 * A test without root cannot mount a small tmpfs; this stands in for one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Whether `fd` is a regular file inside the full folder. */
static int on_full_disk(int fd) {
  static char prefix[PATH_MAX + 2];
  static size_t prefix_len = (size_t)-1;
  if (prefix_len == (size_t)-1) {
    const char *dir = getenv("KTEST_FULL_DISK");
    char real[PATH_MAX];
    if (dir && *dir && realpath(dir, real)) {
      snprintf(prefix, sizeof prefix, "%s/", real);
      prefix_len = strlen(prefix);
    } else {
      prefix_len = 0;
    }
  }
  if (prefix_len == 0 || fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strncmp(path, prefix, prefix_len) == 0;
}

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void *, size_t, off64_t);
typedef ssize_t (*writev_fn)(int, const struct iovec *, int);
typedef int (*posix_fallocate_fn)(int, off_t, off_t);
typedef int (*fallocate_fn)(int, int, off_t, off_t);

/* The C library's own function of that name. */
#define NEXT(name) \
  static name##_fn next_##name; \
  if (!next_##name) next_##name = (name##_fn)dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void *buf, size_t count) {
  NEXT(write);
  if (count > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  NEXT(pwrite);
  if (count > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_pwrite(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  NEXT(pwrite64);
  if (count > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_pwrite64(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec *iov, int iovcnt) {
  NEXT(writev);
  if (iovcnt > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_writev(fd, iov, iovcnt);
}

int posix_fallocate(int fd, off_t offset, off_t len) {
  NEXT(posix_fallocate);
  if (on_full_disk(fd)) return ENOSPC;
  return next_posix_fallocate(fd, offset, len);
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
  NEXT(fallocate);
  if (on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_fallocate(fd, mode, offset, len);
}
