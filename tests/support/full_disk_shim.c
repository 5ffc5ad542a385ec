/* A full disk for tests that may not mount a small file system to fill:
   while KESTRALON_TEST_FULL_DIR names a folder and the file "<folder>.full"
   exists, every write to a regular file inside that folder (or below it)
   fails with ENOSPC, as does reserving space for one, as on a disk without
   room. Files there can still be opened and created (a full file system
   usually has inodes left). Removing "<folder>.full" makes room again.

   While "<folder>.unsynced" exists instead, the writes go through but
   synchronising a file there to disk (fsync, fdatasync) fails with EIO, as
   on a disk that took the bytes into its cache and then could not store
   them (delayed allocation on a full disk, a network disk gone, a
   failing disk).

   Built twice: as a library to preload into the program for its end-to-end
   tests (LD_PRELOAD), and into test executables, whose own functions then
   stand in for the C library's for every unit linked into them. Writes
   through the C library's streams (fwrite and its kin) reach the system
   without passing here: only descriptor writes are refused. Every other
   write goes to the system unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Whether `fd` is a regular file inside the shim's folder while the marker
   "<folder><suffix>" exists. The folder and its marker are looked at on
   every call: a test fills the disk and makes room again while the program
   runs. */
static int in_marked_folder(int fd, const char* suffix) {
  const char* folder = getenv("KESTRALON_TEST_FULL_DIR");
  if (!folder || !*folder || fd < 0) return 0;
  char marker[PATH_MAX];
  if (snprintf(marker, sizeof marker, "%s%s", folder, suffix) >= (int)sizeof marker) return 0;
  if (access(marker, F_OK) != 0) return 0;
  char real[PATH_MAX];
  if (!realpath(folder, real)) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const size_t len = strlen(real);
  return strncmp(path, real, len) == 0 && path[len] == '/';
}

static int on_full_disk(int fd) { return in_marked_folder(fd, ".full"); }

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void*, size_t, off64_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef int (*posix_fallocate_fn)(int, off_t, off_t);
typedef int (*fallocate_fn)(int, int, off_t, off_t);
typedef int (*fsync_fn)(int);
typedef int (*fdatasync_fn)(int);

/* The C library's own function of that name. */
#define NEXT(name)              \
  static name##_fn next_##name; \
  if (!next_##name) next_##name = (name##_fn)dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buf, size_t count) {
  NEXT(write);
  if (count > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  NEXT(pwrite);
  if (count > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_pwrite(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  NEXT(pwrite64);
  if (count > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next_pwrite64(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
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

int fsync(int fd) {
  NEXT(fsync);
  if (in_marked_folder(fd, ".unsynced")) {
    errno = EIO;
    return -1;
  }
  return next_fsync(fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  if (in_marked_folder(fd, ".unsynced")) {
    errno = EIO;
    return -1;
  }
  return next_fdatasync(fd);
}
