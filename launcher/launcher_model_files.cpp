// The launcher model's files: the small routines its units share (paths,
// slots, formatted text) and the sidecar files it keeps beside the media
// and the executable (rom.cfg, disc.cfg, bios.cfg) with their cached names.
#include "launcher/launcher_model.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/atomic_write.h"
#include "launcher/launcher_model_internal.h"

// ---- Small shared routines ---------------------------------------------------------------------------

bool lm_file_readable(const char* path) {
  // A null or empty path counts as unreadable, so callers can pass an unset slot or an empty
  // sidecar line straight in.
  if (!path || !*path) return false;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; O_CLOEXEC keeps the
  // descriptor out of a program started meanwhile.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The path set in the model wins over the roster's. The result is never null: a bad index or an
// unset slot gives "", which lm_file_readable rejects.
const char* lm_slot_path(const LauncherModel* m, int index) {
  if (!m || index < 0 || index >= m->disc_count || index >= kLauncherMaxDiscs) return "";
  if (m->disc_paths[index][0]) return m->disc_paths[index];
  if (m->disc_roster && m->disc_roster[index].path) return m->disc_roster[index].path;
  return "";
}

// A roster number counts only when positive. Without one, slot 0 is disc 1, slot 1 is disc 2 and
// so on.
int lm_slot_number(const LauncherModel* m, int index) {
  if (m && m->disc_roster && index >= 0 && index < m->disc_count && m->disc_roster[index].number > 0)
    return m->disc_roster[index].number;
  return index + 1;
}

void lm_real_path(const char* path, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!path || !*path) return;
  char real[PATH_MAX];
  // realpath fails for a file that does not exist; the path is then kept as given, so the caller
  // still has something to show.
  std::snprintf(out, size, "%s", ::realpath(path, real) ? real : path);
}

// A value outside the list falls back to 50 rather than to its nearest neighbour: 120 gives 50.
int lm_rewind_depth_normal(int v) { return (v == 50 || v == 100 || v == 150 || v == 200) ? v : 50; }
// Same rule with 15 as the fallback, so 10 gives 15, not 8 or 12.
int lm_rewind_interval_normal(int v) { return (v == 1 || v == 4 || v == 8 || v == 12 || v == 15) ? v : 15; }

// size is that of the whole buffer, not of the room left, and the buffer must already be
// terminated because strlen finds the end.
void lm_appendf(char* buffer, size_t size, const char* fmt, ...) {
  if (!buffer || size == 0) return;
  const size_t used = std::strlen(buffer);
  // With size 16 and 15 characters used only the terminator fits, so nothing is added. Longer text
  // is cut by vsnprintf.
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer + used, size - used, fmt, ap);
  va_end(ap);
}

// ---- Files and sidecars (rom.cfg, disc.cfg, bios.cfg) ------------------------------------------------

void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text) {
  if (!name || !*name) return;
  std::string path;
  // An empty folder means the working folder, so the bare name is used as a relative path.
  if (!folder || !*folder) {
    path = name;
  } else {
    path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
  }
  // A path of 1099 characters plus its terminator just fills the candidate buffer in
  // lm_try_cached_rom_name, so no sidecar is written that could not be looked up there.
  if (path.size() > 1099) return;
  // Null or empty text removes the sidecar, so a choice that was cleared is not picked up again at
  // a later start.
  if (text && *text) {
    // A sidecar is replaced whole or not at all.
    psx::atomic_write_file(path, std::string(text) + "\n", nullptr);
  } else {
    ::unlink(path.c_str());
  }
}

// out must hold 1024 bytes: up to 1023 are read and the terminator goes after them. The result is
// 1 only when the first line is not empty.
int lm_read_first_line(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path || !*path) return 0;
  // Only a regular file is read (a FIFO under the name is never waited on),
  // and only its first 1023 bytes.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  size_t n = 0;
  while (n < 1023) {
    // A read may return fewer bytes than asked, hence the loop. An error ends it like the end of
    // the file, keeping what has arrived.
    const ssize_t got = ::read(fd, out + n, 1023 - n);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  out[n] = '\0';
  // The cut at the newline leaves the '\r' of a CRLF line in place; the loop below removes it, so
  // "a.cue\r\n" becomes "a.cue".
  char* nl = std::strpbrk(out, "\n");
  if (nl) *nl = '\0';
  size_t len = std::strlen(out);
  while (len > 0 && (out[len - 1] == '\r' || out[len - 1] == '\n')) out[--len] = '\0';
  return len > 0 ? 1 : 0;
}

int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size) {
  if (!name || !out || size == 0) return 0;
  int n;
  // A name that holds a separator is a path of its own, and the folder is then ignored.
  if (std::strpbrk(name, "/\\") || !folder || !*folder)
    n = std::snprintf(out, size, "%s", name);
  else
    n = std::snprintf(out, size, "%s/%s", folder, name);
  // snprintf returns the length it wanted to write, so a result of size or more means the path was
  // cut. A cut path could name another file and is refused.
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

namespace {

std::string running_exe_folder() {
  char real[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is kept back for it.
  const ssize_t n = ::readlink("/proc/self/exe", real, sizeof real - 1);
  if (n <= 0) return "";
  real[n] = '\0';
  char* slash = std::strrchr(real, '/');
  // The folder is returned without its final slash: "/opt/game/run" gives "/opt/game". An empty
  // string tells callers that the folder is unknown.
  if (!slash) return "";
  *slash = '\0';
  return real;
}

// Both separators count, whatever the platform. The result points into path and lives only as long
// as it does.
const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; p && *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b ? b : "";
}

}  // namespace

// out must hold 1024 bytes, and is left empty when no usable name is found.
int lm_try_cached_rom_name(const char* name, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!name || !*name) return 0;
  char line[1024];
  char candidate[1100];
  // The working folder first, then the running program's folder.
  const std::string folders[2] = {std::string(), running_exe_folder()};
  for (int i = 0; i < 2; ++i) {
    // An empty second folder would only mean the working folder again, which the first round has
    // already tried.
    if (i == 1 && folders[1].empty()) continue;
    if (!lm_cache_candidate_path(folders[i].c_str(), name, candidate, sizeof candidate)) continue;
    // A remembered name counts only while the file it names can be opened; a stale one lets the
    // search go on to the next folder.
    if (lm_read_first_line(candidate, line) && lm_file_readable(line)) {
      std::snprintf(out, 1024, "%s", line);
      return 1;
    }
  }
  return 0;
}

// Only the last path parts are compared, so "saves/rom.cfg" and "rom.cfg" are the same name.
int lm_same_cache_name(const char* a, const char* b) {
  return (a && b && lps_streq_ci(base_name(a), base_name(b))) ? 1 : 0;
}

int lm_path_key(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  // A path too long for the 512-byte result is refused instead of cut, since two long paths could
  // otherwise end up with one key.
  if (!path || !*path || std::strlen(path) > 511) return 0;
  std::string key = path;
  for (char& c : key)
    if (c == '\\') c = '/';
  const size_t base = key.find_last_of('/') == std::string::npos ? 0 : key.find_last_of('/') + 1;
  const size_t dot = key.find_last_of('.');
  // Only a dot inside the file name starts an extension: "a\b.c\disc.cue" becomes "a/b.c/disc",
  // while "a/.disc" keeps its leading dot.
  if (dot != std::string::npos && dot > base) key.erase(dot);
  std::snprintf(out, 512, "%s", key.c_str());
  return 1;
}

// out must hold 128 bytes. The stem loses folder and extension and is lowered in ASCII only:
// "x/Disc 1.CUE" gives "disc 1".
void lm_path_stem(const char* path, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (!path) return;
  std::string stem = base_name(path);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::snprintf(out, 128, "%s", stem.c_str());
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
  if (!m) return 0;
  int ready = 0;
  for (int i = 0; i < m->disc_count && i < kLauncherMaxDiscs; ++i)
    if (lm_file_readable(lm_slot_path(m, i))) ++ready;
  return ready;
}

void lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return;
  const char* media = m->media_path[0] ? m->media_path : nullptr;
  // When no BIOS choice is offered this stays null, and the sidecar writer then deletes bios.cfg
  // instead of keeping an old path.
  const char* bios = (m->bios_choice_offered && m->settings.bios_path[0]) ? m->settings.bios_path : nullptr;
  std::string disc_text = media ? media : "";
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) > 0) {
    std::string set;
    for (int i = 0; i < m->disc_count && i < kLauncherMaxDiscs; ++i) {
      // Each slot has its own line, even an unset one, so positions survive: three discs with the
      // middle one unset give "a", an empty line, "c".
      if (i) set += "\n";
      set += lm_slot_path(m, i);
    }
    // A longer set is not cut, as that could leave half a path; disc.cfg then holds just the
    // single media path.
    if (set.size() <= 4159) disc_text = set;
  }
  if (!m->persist_sidecars) {
    std::string folders[3] = {"", running_exe_folder(), ""};
    if (m->setup_built_output[0]) {
      std::string out = m->setup_built_output;
      const size_t cut = out.find_last_of("/\\");
      // Everything before the last separator is the folder of the built output. Without a
      // separator no third folder is written.
      if (cut != std::string::npos && cut <= 1023) folders[2] = out.substr(0, cut);
    }
    for (int f = 0; f < 3; ++f) {
      // Folder 0 is empty on purpose and means the working folder. An empty one after it means
      // unknown and is skipped.
      if (f > 0 && folders[f].empty()) continue;
      const char* folder = folders[f].c_str();
      lm_write_sidecar_in_dir(folder, "rom.cfg", media);
      lm_write_sidecar_in_dir(folder, "disc.cfg", disc_text.c_str());
      lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
    }
  }
  if (m->disc_count > 1 && m->persist_discs) {
    const char* paths[kLauncherMaxDiscs];
    const int n = m->disc_count < kLauncherMaxDiscs ? m->disc_count : kLauncherMaxDiscs;
    // These pointers refer to strings the model or its roster holds; they are not copied here, so
    // the model must not change before the callback returns.
    for (int i = 0; i < n; ++i) paths[i] = lm_slot_path(m, i);
    m->persist_discs(m->persist_setup_user, paths, n, bios ? bios : "");
  } else if (m->persist_setup) {
    m->persist_setup(m->persist_setup_user, media ? media : "", bios ? bios : "");
  }
}

void lm_persist_cart_rom(LauncherModel* m) {
  // Cartridge images of other profiles only.
  if (!m || lm_is_psx(m) || m->setup_available || !m->media_selected || m->media_match != 1) return;
  char real[PATH_MAX];
  // The resolved path is absolute, so the sidecar still points at the image when the program is
  // started from another folder.
  const char* path = ::realpath(m->media_path, real) ? real : m->media_path;
  const char* name = (m->remembered_media_file && *m->remembered_media_file) ? m->remembered_media_file : "rom.cfg";
  lm_write_sidecar_in_dir("", name, path);
  lm_write_sidecar_in_dir(running_exe_folder().c_str(), name, path);
}
