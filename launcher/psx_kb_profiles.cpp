// Named keyboard profiles (see psx_kb_profiles.h).
#include "launcher/psx_kb_profiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"
#include "launcher/psx_binds.h"

namespace {

// Includes the terminating zero, so a path may have at most 1023 bytes.
constexpr size_t kPathMax = 1024;

bool is_default(const char* name) { return name && binds_ieq(name, "Default"); }

// Returns 0 for a usable name, 1 for a bad one and 2 for the reserved "Default". Saving and
// renaming return these numbers unchanged as their own result, so they must stay in step with the
// result codes of the header.
int kbp_check_name(const char* name) {
  if (!name) return 1;
  const size_t n = std::strlen(name);
  if (n == 0 || n > 32) return 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The 0x80 test keeps out letters that a locale might add to isalnum. Slashes and backslashes
    // are not in the list, so a name cannot reach into another folder.
    if (!(std::isalnum(c) && c < 0x80) && !std::strchr(" ()+-._", c)) return 1;
  }
  if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return 1;
  // Windows reserves device names whatever the extension, so the part before the first dot is
  // tested: "con.old" is refused, "console" is not. With the digit test, "com1" is refused and
  // "com10" passes.
  const char* dot = std::strchr(name, '.');
  const std::string stem = binds_lower(std::string(name, dot ? static_cast<size_t>(dot - name) : n));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return 1;
  if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
      std::isdigit(static_cast<unsigned char>(stem[3])))
    return 1;
  return is_default(name) ? 2 : 0;
}

// ASCII letters lowered first; equal names by plain bytes.
bool kbp_order(const std::string& a, const std::string& b) {
  // Gives std::sort a strict order: "pad" comes before "pad 2" because it is shorter, and "Pad"
  // before "pad" by the final byte comparison.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
    const unsigned char y = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<std::string> kbp_files(const char* folder) {
  std::vector<std::string> names;
  if (!folder || !*folder) return names;
  DIR* d = ::opendir(folder);
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    // The bounds are a name of 1 to 32 characters plus the four of ".ini". The lower one must be
    // tested first, as the suffix pointer would otherwise start before the name.
    if (n < 5 || n > 36 || !binds_ieq(std::string_view(e->d_name + n - 4), ".ini")) continue;
    const std::string stem(e->d_name, n - 4);
    // Any non-zero result drops the file, so a stray "default.ini" cannot appear beside the
    // built-in entry.
    if (kbp_check_name(stem.c_str()) != 0) continue;
    names.push_back(stem);
    // The cap counts files in directory order, before the sort.
    if (names.size() >= static_cast<size_t>(kKbProfileMaxListed)) break;
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), kbp_order);
  return names;
}

bool profile_path(const char* folder, const std::string& listed, std::string* out) {
  char buf[kPathMax];
  // A path that does not fit is refused rather than cut, since a cut one would name a different
  // file.
  const int n = std::snprintf(buf, sizeof buf, "%s%c%s.ini", folder, '/', listed.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  *out = buf;
  return true;
}

// The listed name (in its own letter case) equal to `name` ignoring case.
bool kbp_find(const char* folder, const char* name, std::string* listed) {
  // Where two files differ only in case, the sorted order decides, so "Pad" is found before "pad".
  for (const std::string& n : kbp_files(folder))
    if (binds_ieq(n, name)) {
      *listed = n;
      return true;
    }
  return false;
}

void make_folders(const char* folder) {
  const std::string f = folder;
  // Starts at 1 to skip a leading slash, so "/a/b" creates "/a" and then "/a/b". Results are
  // ignored because existing folders fail too; the profile write that follows reports a folder
  // that could not be made.
  for (size_t i = 1; i < f.size(); ++i)
    if (f[i] == '/' || f[i] == '\\') ::mkdir(f.substr(0, i).c_str(), 0755);
  ::mkdir(f.c_str(), 0755);
}

bool regular_file(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link does not count as a regular file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int vui_psx_kb_profiles_dir(char* out, std::size_t size) {
  binds_copy(out, size, "");
  std::string dir;
  const char* env = std::getenv("KESTRALON_KEYBOARD_PROFILES_DIR");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (env && *env)
    dir = env;
  else if (xdg && *xdg)
    dir = std::string(xdg) + "/kestralon/keyboard-profiles";
  else if (home && *home)
    dir = std::string(home) + "/.config/kestralon/keyboard-profiles";
  // The size test stands before size - 1, which would wrap around at 0. A folder name that does
  // not fit gives 0 with no partial text.
  if (dir.empty() || !out || size == 0 || dir.size() > size - 1) return 0;
  binds_copy(out, size, dir);
  return 1;
}

int vui_psx_kb_profile_check_name(const char* name) { return kbp_check_name(name); }

int vui_psx_kb_profiles_list(const char* folder, char (*out)[kKbProfileNameSize], int capacity) {
  if (!out || capacity <= 0) return 0;
  int n = 0;
  // The built-in entry takes the first row, so a capacity of 1 lists no files.
  binds_copy(out[n++], kKbProfileNameSize, "Default");
  for (const std::string& name : kbp_files(folder)) {
    if (n >= capacity) break;
    binds_copy(out[n++], kKbProfileNameSize, name);
  }
  return n;
}

int vui_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds_path, int player,
                               int overwrite) {
  if (const int rule = kbp_check_name(name)) return rule;
  if (!folder || !*folder) return kKbProfileIoError;
  std::string listed, target;
  // The match ignores case and the file keeps its listed name: saving "pad" over "Pad.ini" with
  // overwrite set writes "Pad.ini" and creates no second file.
  if (kbp_find(folder, name, &listed)) {
    if (!overwrite) return kKbProfileExists;
    if (!profile_path(folder, listed, &target)) return kKbProfileIoError;
  } else {
    if (!profile_path(folder, name, &target)) return kKbProfileIoError;
    make_folders(folder);
  }
  return vui_psx_binds_save_profile(keybinds_path, player, target.c_str()) ? kKbProfileOk : kKbProfileIoError;
}

int vui_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds_path, int player) {
  // Default has no file; loading it resets the player's keys and then checks that the reset took
  // hold.
  if (is_default(name)) {
    vui_psx_binds_reset(keybinds_path, player);
    return vui_psx_binds_is_default(keybinds_path, player) ? kKbProfileOk : kKbProfileIoError;
  }
  if (kbp_check_name(name) != 0) return kKbProfileBadName;
  std::string listed, path;
  if (!kbp_find(folder, name, &listed)) return kKbProfileNotFound;
  if (!profile_path(folder, listed, &path)) return kKbProfileIoError;
  return vui_psx_binds_load_profile(keybinds_path, player, path.c_str()) ? kKbProfileOk : kKbProfileLoadFailed;
}

int vui_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name) {
  if (is_default(old_name)) return kKbProfileReservedName;
  if (const int rule = kbp_check_name(new_name)) return rule;
  if (kbp_check_name(old_name) != 0) return kKbProfileBadName;
  std::string listed, other;
  if (!folder || !*folder || !kbp_find(folder, old_name, &listed)) return kKbProfileNotFound;
  // A change of letter case alone, such as "pad" to "Pad", skips the clash test, which would
  // otherwise find the profile itself.
  if (!binds_ieq(old_name, new_name) && kbp_find(folder, new_name, &other)) return kKbProfileExists;
  std::string from, to;
  if (!profile_path(folder, listed, &from) || !profile_path(folder, new_name, &to)) return kKbProfileIoError;
  if (from != to && std::rename(from.c_str(), to.c_str()) != 0) return kKbProfileIoError;
  return kKbProfileOk;
}

int vui_psx_kb_profile_delete(const char* folder, const char* name) {
  if (is_default(name)) return kKbProfileReservedName;
  if (kbp_check_name(name) != 0) return kKbProfileBadName;
  std::string listed, path;
  if (!folder || !*folder || !kbp_find(folder, name, &listed)) return kKbProfileNotFound;
  // std::remove also deletes empty folders, so the file type is checked first.
  if (!profile_path(folder, listed, &path) || !regular_file(path) || std::remove(path.c_str()) != 0)
    return kKbProfileIoError;
  return kKbProfileOk;
}

int vui_psx_kb_profile_in_use(const char* folder, const char* keybinds_path, int player, char* out,
                              std::size_t size) {
  std::string found;
  // Default is tested before the files, so a saved copy of the default keys is still reported as
  // "Default". Among files with equal keys the first in list order wins.
  if (vui_psx_binds_is_default(keybinds_path, player)) {
    found = "Default";
  } else if (player >= 0 && player < 5) {
    for (const std::string& name : kbp_files(folder)) {
      std::string path;
      if (profile_path(folder, name, &path) && vui_psx_binds_matches_profile(keybinds_path, player, path.c_str())) {
        found = name;
        break;
      }
    }
  }
  // Also written when nothing matched, so the caller gets an empty name along with the 0.
  if (out && size > 0) binds_copy(out, size, found);
  return found.empty() ? 0 : 1;
}
