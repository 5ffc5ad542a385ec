// The operating system side of the overlay cache: shared-library calls,
// directory scans, canonical paths, bounded file reads and the ownership
// check made before any library is opened.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bounded_file.h"
#include "exec/overlay_cache.h"

namespace {

// Cuts the text to fit and terminates it: with size 8, a 12-character text keeps its first 7. A
// null text becomes an empty string, and a null or zero-sized buffer is left alone, so callers
// pass err and why on without testing them.
void copy_text(char* out, std::size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

// Owned by this user (or root) and writable by nobody else.
bool owner_and_mode_safe(const struct stat& st) {
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) return false;
  // Mode 0755 passes; 0775 fails on the group bit and 0757 on the bit for others. Read permission
  // plays no part.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// ---- Shared libraries ------------------------------------------------------------------

void* psx_overlay_posix_library_open(const char* path, char* err, std::size_t err_size) {
  if (!path) {
    copy_text(err, err_size, "unknown dlopen error");
    return nullptr;
  }
  // Opening runs the library's constructors: nothing anyone else could have
  // planted or changed is opened.
  char why[128];
  if (!overlay_library_path_trusted(path, why, sizeof why)) {
    // The prefix takes 24 characters and why at most 127, so the whole reason fits in 192 bytes.
    char text[192];
    std::snprintf(text, sizeof text, "refused before opening: %s", why);
    copy_text(err, err_size, text);
    return nullptr;
  }
  // RTLD_NOW resolves the library's undefined functions here, so a missing one gives a null handle
  // now and not a crash at its first call. RTLD_LOCAL keeps its exports from serving libraries
  // loaded later.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // The message belongs to the loader and a later dl call may replace it, so it is copied out at
    // once.
    const char* e = dlerror();
    copy_text(err, err_size, e ? e : "unknown dlopen error");
  }
  return lib;
}

void* psx_overlay_posix_library_symbol(void* lib, const char* name) {
  if (!lib || !name) return nullptr;
  return dlsym(lib, name);
}

// Builds the export name from eight upper-case hex digits: 0x1F00 gives func_00001F00. The address
// is not masked, so it must come in the form the library was built with. Null means no such
// export.
void* psx_overlay_posix_library_entry(void* lib, uint32_t addr) {
  char name[24];
  std::snprintf(name, sizeof name, "func_%08X", addr);
  return psx_overlay_posix_library_symbol(lib, name);
}

void psx_overlay_posix_library_close(void* lib) {
  if (lib) dlclose(lib);
}

// Judges the file that links finally lead to, then the folder holding that file. The reason is
// written on refusal and left untouched when the result is 1.
int overlay_library_path_trusted(const char* path, char* why, std::size_t why_size) {
  char canon[PATH_MAX];
  if (!path || !realpath(path, canon)) {
    copy_text(why, why_size, "path does not resolve");
    return 0;
  }
  struct stat st {};
  if (stat(canon, &st) != 0 || !S_ISREG(st.st_mode)) {
    copy_text(why, why_size, "not a regular file");
    return 0;
  }
  if (!owner_and_mode_safe(st)) {
    copy_text(why, why_size, "library not owned by this user or writable by group or others");
    return 0;
  }
  std::string folder(canon);
  const std::size_t slash = folder.rfind('/');
  // A canonical path starts with a slash. "/a/b.so" gives "/a", but "/b.so" has its last slash at
  // 0, where the cut would leave an empty name, so the root is spelled out.
  folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  struct stat dst {};
  // Whoever can write to the folder can swap the file by renaming, however strict the file's own
  // mode is. A shared folder of mode 1777 is therefore refused.
  if (stat(folder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode) || !owner_and_mode_safe(dst)) {
    copy_text(why, why_size, "cache folder not owned by this user or writable by group or others");
    return 0;
  }
  return 1;
}

// ---- Files and folders ------------------------------------------------------------------

bool overlay_read_regular_file(const char* path, std::size_t limit, std::string* out) {
  if (!path || !out) return false;
  out->clear();
  const psx::BoundedFileKind kind{"overlay manifest", limit};
  return psx::read_bounded_file(path, kind, out, nullptr);
}

bool overlay_read_regular_prefix(const char* path, std::size_t max, std::string* out) {
  if (!path || !out) return false;
  out->clear();
  // Never waits: a FIFO or device under the name is refused after the open
  // without blocking on it.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The type is asked of the open descriptor, so the file tested is the file read even if the name
  // is reused meanwhile.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char buf[4096];
    while (out->size() < max) {
      // With max 5000 and a long file, full reads bring 4096 and then 904 bytes. A short read just
      // goes round again.
      const std::size_t want = std::min(sizeof buf, max - out->size());
      const ssize_t n = read(fd, buf, want);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out->append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  // An error midway drops the bytes already gathered, so a caller cannot take a broken read for a
  // short file.
  if (!ok) out->clear();
  return ok;
}

int overlay_path_canonicalize(const char* path, char* out, std::size_t out_size) {
  // The shortest canonical path, "/", needs two bytes with its terminator.
  if (!path || !*path || !out || out_size < 2) return 0;
  char* canon = realpath(path, nullptr);
  if (!canon) return 0;
  const std::size_t n = std::strlen(canon);
  // A path that does not fit is refused and not cut, since a cut path could name another file.
  const int ok = n + 1 <= out_size;
  if (ok) std::memcpy(out, canon, n + 1);
  std::free(canon);
  return ok;
}

int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayScanCallback callback, void* user) {
  if (!dir || !callback) return 0;
  DIR* d = opendir(dir);
  if (!d) return 0;
  int passed = 0;
  while (const dirent* ent = readdir(d)) {
    uint32_t region = 0, key = 0;
    if (!psx_overlay_cache_name_parse(ent->d_name, &region, &key)) continue;
    OverlayScanRecord rec{};
    const int n = std::snprintf(rec.path, sizeof rec.path, "%s/%s", dir, ent->d_name);
    // snprintf returns the length it wanted to write, so an entry whose path would be cut is
    // skipped here.
    if (n < 0 || n > kCachePathMax - 1) continue;
    struct stat st {};
    if (stat(rec.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Library names are 20 or 29 characters: they always fit.
    std::memcpy(rec.name, ent->d_name, std::strlen(ent->d_name) + 1);
    rec.region = region;
    rec.region_key = key;
    rec.mtime = static_cast<int64_t>(st.st_mtime);
    // Counted before the callback runs, so the entry on which the callback stops the scan is
    // included in the result.
    ++passed;
    if (callback(&rec, user)) break;
  }
  closedir(d);
  return passed;
}

// The non-zero result ends the scan at the first match: one hit is enough to know that a folder is
// in use.
int note_first_cache_file(const OverlayScanRecord*, void* user) {
  if (user) *static_cast<int*>(user) = 1;
  return 1;
}

int psx_overlay_posix_find_other_cache_tag(const char* dir, const char* own_tag, char* out,
                                           std::size_t out_size) {
  if (!dir) return 0;
  DIR* d = opendir(dir);
  if (!d) return 0;
  int found = 0;
  while (const dirent* ent = readdir(d)) {
    if (std::strncmp(ent->d_name, "cg", 2) != 0) continue;
    if (own_tag && std::strcmp(ent->d_name, own_tag) == 0) continue;
    const std::string sub = std::string(dir) + "/" + ent->d_name;
    struct stat st {};
    if (stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    int any = 0;
    psx_overlay_posix_scan_cache_dir(sub.c_str(), note_first_cache_file, &any);
    // A tag folder without a single valid library file is passed over. Among the others, the first
    // in directory order wins, which need not be alphabetical.
    if (!any) continue;
    if (out && out_size) copy_text(out, out_size, ent->d_name);
    found = 1;
    break;
  }
  closedir(d);
  return found;
}
