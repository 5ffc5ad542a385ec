// The setup host's BIOS: the one retail dump this game needs, found beside
// the project or in the per-user folder shared by every game, kept there
// once adopted; the check that the generated BIOS code is present; the disc
// roster of game.toml; and the disc check that keeps a refused disc refused.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "core/crc32.h"
#include "disc/bios_store.h"
#include "disc/bios_validation.h"
#include "launcher/codegen_host_internal.h"
#include "launcher/start_refusal.h"

namespace {

// The four names the dump is looked for under, in order.
std::vector<std::string> candidate_names() {
  // Gives SCPH1001.BIN, scph1001.bin, SCPH-1001.BIN and scph-1001.bin: for each stem the
  // upper-case form comes before the lower-case one.
  std::vector<std::string> names;
  for (const std::string stem : {"SCPH1001", "SCPH-1001"}) {
    std::string lower = stem;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(stem + ".BIN");
    names.push_back(lower + ".bin");
  }
  return names;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Writes the real path with links resolved, or the path as given when realpath fails; the result
// is that of copy_fits, so callers learn whether the text went into their buffer.
bool resolved_into(char* out, size_t size, const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real)) return copy_fits(out, size, real);
  return copy_fits(out, size, path);
}

// The three bios.cfg files the choice is remembered in, in reading order.
std::vector<std::string> bios_cfg_files() {
  std::vector<std::string> files;
  if (g_codegen.project_root[0]) files.push_back(path_join(g_codegen.project_root, "bios.cfg"));
  char folder[1100];
  if (g_codegen.product_exe[0] && dirname_copy(g_codegen.product_exe, folder, sizeof folder))
    files.push_back(path_join(folder, "bios.cfg"));
  // The bare name is looked up in the working directory. When that is also the project folder, the
  // same file stands in the list twice, which costs the readers a second look and no more.
  files.emplace_back("bios.cfg");
  return files;
}

void write_bios_cfg_everywhere(const char* text) {
  if (g_codegen.project_root[0]) write_sidecar_in_folder(g_codegen.project_root, "bios.cfg", text);
  write_sidecar_in_folder(".", "bios.cfg", text);
  if (g_codegen.product_exe[0]) write_sidecar_near_exe(g_codegen.product_exe, "bios.cfg", text);
}

}  // namespace

// Judges a dump by content alone: the bounded read must succeed, then the exact size and the
// CRC-32 must match. The file name plays no part, which lets the searches below accept a dump
// under any name.
bool retail_bios_file_ok_c(const char* path) {
  if (!path || !*path) return false;
  std::vector<uint8_t> bytes;
  if (!psx::read_bounded_file(path, psx::kBiosImageFile, &bytes, nullptr)) return false;
  return bytes.size() == kCodegenBiosSize && crc32_compute(bytes.data(), bytes.size()) == kCodegenBiosCrc;
}

// An empty result means no usable folder, either unknown or 1100 bytes and longer; callers must
// test for it before joining names to it. The limit matches their 1100-byte path buffers.
std::string shared_bios_dir() {
  const std::string folder = shared_bios_folder().string();
  return folder.size() < 1100 ? folder : std::string();
}

// Looks in the shared folder twice: first under the candidate names, then through the directory
// entries whatever they are called. out is emptied at the start, so a folder without a good dump
// leaves an empty string.
bool shared_bios_find(char* out, size_t size) {
  if (out && size) out[0] = '\0';
  const std::string folder = shared_bios_dir();
  if (folder.empty()) return false;
  for (const std::string& name : candidate_names()) {
    const std::string p = path_join(folder, name);
    if (retail_bios_file_ok_c(p.c_str())) return resolved_into(out, size, p);
  }
  // readdir promises no order, so with several good dumps under other names any one of them may be
  // taken.
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Half-written copies (ours or another tool's) are never taken.
    if (name.empty() || name[0] == '.' || ends_with(name, ".part") || ends_with(name, ".tmp")) continue;
    const std::string p = path_join(folder, name);
    if (retail_bios_file_ok_c(p.c_str())) {
      found = resolved_into(out, size, p);
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Does nothing unless the chosen BIOS passes the content check and the shared folder holds no good
// dump yet. A damaged file under the target name does not count as one, so the copy then replaces
// it.
void shared_bios_store() {
  if (!retail_bios_file_ok_c(g_codegen.wizard_bios)) return;
  char existing[1100];
  if (shared_bios_find(existing, sizeof existing)) return;
  const std::string folder = shared_bios_dir();
  if (folder.empty()) return;
  if (!mkdir_p(folder)) {
    std::fprintf(stderr, "kestralon-codegen: could not write the shared BIOS folder %s\n", folder.c_str());
    std::fflush(stderr);
    return;
  }
  const std::string target = path_join(folder, psx_expected_bios_label());
  std::string bytes, why;
  // Written through an exclusively created temporary file and a rename: the
  // folder never shows a half-copied dump, and nothing planted there is
  // followed.
  if (!psx::read_bounded_file(g_codegen.wizard_bios, psx::kBiosImageFile, &bytes, &why) ||
      !psx::atomic_write_file(target, bytes, &why)) {
    std::fprintf(stderr, "kestralon-codegen: could not copy the BIOS into the shared folder %s\n", folder.c_str());
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "kestralon-codegen: BIOS kept for every port in %s\n", target.c_str());
  std::fflush(stderr);
}

// Tries the sources in order: the choice in memory, the bios.cfg files, a search around the
// project and the product, and last the shared folder. The first two need just an existing file;
// the searched ones must also pass retail_bios_file_ok_c().
bool resolve_bios_arg(char* out, size_t size) {
  if (out && size) out[0] = '\0';
  char found[1100];
  if (g_codegen.wizard_bios[0] && absolutize_existing_file(found, sizeof found, g_codegen.wizard_bios)) {
    copy_fits(g_codegen.wizard_bios, sizeof g_codegen.wizard_bios, found);
    return copy_fits(out, size, found);
  }
  const std::vector<std::string> cfgs = bios_cfg_files();
  for (const std::string& cfg : cfgs) {
    char line[1100];
    if (read_line_file(cfg, line, sizeof line) && absolutize_existing_file(found, sizeof found, line))
      return copy_fits(out, size, found);
  }
  // With an explicit choice that could not be found the answer is a miss; a search here could put
  // another file in its place.
  if (g_codegen.explicit_choice) return false;
  // A remembered choice is never overridden by a search.
  for (const std::string& cfg : cfgs)
    if (path_is_file(cfg)) return false;
  std::vector<std::string> bases;
  if (g_codegen.project_root[0]) bases.emplace_back(g_codegen.project_root);
  char product_dir[1100];
  if (g_codegen.product_exe[0] && dirname_copy(g_codegen.product_exe, product_dir, sizeof product_dir))
    bases.emplace_back(product_dir);
  bool adopted = false;
  for (const std::string& base : bases) {
    std::string folder = base;
    // Looks in the base folder and up to five folders above it, stopping early at a hit or at the
    // top folder.
    for (int level = 0; level < 6 && !adopted; ++level) {
      for (const char* sub : {"bios", "", "system", "firmware", "kestralon/bios", "kestralon-v4/bios"}) {
        const std::string dir = *sub ? path_join(folder, sub) : folder;
        for (const std::string& name : candidate_names()) {
          const std::string p = path_join(dir, name);
          if (retail_bios_file_ok_c(p.c_str()) && resolved_into(found, sizeof found, p)) {
            adopted = true;
            break;
          }
        }
        if (adopted) break;
      }
      char parent[1100];
      if (adopted || !dirname_copy(folder.c_str(), parent, sizeof parent) || folder == parent) break;
      folder = parent;
    }
    if (adopted) break;
  }
  if (!adopted && !shared_bios_find(found, sizeof found)) return false;
  // The adopted path becomes the stored choice and goes into bios.cfg, so later calls end at one
  // of the first two sources while the file exists.
  copy_fits(g_codegen.wizard_bios, sizeof g_codegen.wizard_bios, found);
  write_bios_cfg_everywhere(found);
  std::fprintf(stderr, "kestralon-codegen: setup adopted retail BIOS %s\n", found);
  std::fflush(stderr);
  return copy_fits(out, size, found);
}

// Checks generated text without compiling it: both C files must exist, and the dispatch file must
// mention the backend symbol of this stem.
bool generated_bios_backend_linkable(const std::string& folder, const char* stem) {
  if (!stem || !*stem) return false;
  if (!path_is_file(path_join(folder, std::string(stem) + "_full.c"))) return false;
  const std::string dispatch = path_join(folder, std::string(stem) + "_dispatch.c");
  if (!path_is_file(dispatch)) return false;
  FILE* f = std::fopen(dispatch.c_str(), "r");
  if (!f) return false;
  const std::string needle = std::string(stem) + "_psx_bios_backend";
  char piece[4096];
  bool found = false;
  while (!found && std::fgets(piece, sizeof piece, f)) found = std::strstr(piece, needle.c_str()) != nullptr;
  std::fclose(f);
  return found;
}

// Reads the discs array of [game] with a small line scanner. The count is zeroed first and set
// again only at the end, so a failed reading leaves an empty roster and not half of one.
int parse_game_toml_disc_roster(const std::string& text) {
  g_codegen.roster_count = 0;
  // The file is read in lines of at most 1599 bytes: a longer line arrives
  // as several.
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    const bool newline = end != std::string::npos;
    if (!newline) end = text.size();
    // The piece == pos test lets an empty line through once. A line of 3300 bytes becomes pieces
    // of 1599, 1599 and 102.
    for (size_t piece = pos; piece < end || piece == pos; piece += 1599) {
      lines.push_back(text.substr(piece, std::min<size_t>(1599, end - piece)));
      if (piece + 1599 >= end) break;
    }
    pos = newline ? end + 1 : end;
  }
  int count = 0;
  bool in_game = false;
  bool in_array = false;
  for (const std::string& line : lines) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (!in_array) {
      if (i >= line.size() || line[i] == '#') continue;
      if (line[i] == '[') {
        // The header of another table ends [game], so a discs key there is passed over.
        in_game = line.compare(i, 6, "[game]") == 0;
        continue;
      }
      if (!in_game || line.compare(i, 5, "discs") != 0) continue;
      // After blanks the next character must be the equals sign, which turns away longer keys that
      // merely begin with discs.
      size_t j = i + 5;
      while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
      if (j >= line.size() || line[j] != '=') continue;
      in_array = true;
      i = j + 1;
    }
    // Inside the array: "]" ends the reading, "#" the line, each quoted text
    // is one path (no escapes); a text left open at the line's end is dropped.
    bool done = false;
    while (i < line.size() && !done) {
      const char c = line[i];
      if (c == ']') {
        done = true;
      } else if (c == '#') {
        break;
      } else if (c == '"') {
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) break;
        const std::string path = line.substr(i + 1, close - i - 1);
        i = close + 1;
        // A skipped path uses up no number: if the second of three is too long, the third becomes
        // disc 2.
        if (path.size() >= 1024 || count >= kCodegenMaxDiscs) continue;
        const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\' ||
                                                (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                                                 path[1] == ':'));
        std::string full = path;
        if (!absolute && g_codegen.project_root[0]) {
          const std::string joined = path_join(g_codegen.project_root, path);
          if (joined.size() < 1024) full = joined;
        }
        copy_fits(g_codegen.roster_paths[count], sizeof g_codegen.roster_paths[count], full);
        ++count;
      } else {
        ++i;
      }
    }
    if (done) break;
  }
  // One disc makes no set, so the roster stays empty.
  if (count < 2) return 0;
  for (int k = 0; k < count; ++k) {
    g_codegen.roster[k].number = k + 1;
    g_codegen.roster[k].label = nullptr;
    // The entry points into roster_paths, so the next parse changes the text behind it.
    g_codegen.roster[k].path = g_codegen.roster_paths[k];
  }
  g_codegen.roster_count = count;
  return count;
}

int load_game_toml_disc_roster() {
  g_codegen.roster_count = 0;
  std::string text;
  if (!g_codegen.game_toml[0] || !psx::read_bounded_file(g_codegen.game_toml, psx::kConfigFile, &text, nullptr))
    return 0;
  return parse_game_toml_disc_roster(text);
}

// Runs the inner check, then turns the verdict to refused when the disc is the one setup refused.
// The return value stays that of the inner check; just the verdict record changes.
int host_disc_verify(const char* disc, ZelvarLauncherCDiscVerify* verdict) {
  if (!g_codegen.inner_disc_verify) return 0;
  const int result = g_codegen.inner_disc_verify(disc, verdict);
  if (!verdict || !disc || !*disc || !result || !g_codegen.refused_disc[0]) return result;
  auto same = [](const char* a, const char* b) {
    // Compares byte by byte with both slash kinds equal, so D:\x and D:/x match. The return after
    // the loop demands that both strings end together, or a mere prefix would match.
    for (; *a && *b; ++a, ++b) {
      const char x = *a == '\\' ? '/' : *a;
      const char y = *b == '\\' ? '/' : *b;
      if (x != y) return false;
    }
    return *a == *b;
  };
  if (same(disc, g_codegen.refused_disc)) {
    verdict->verdict = 3;
    char note[320];
    std::snprintf(note, sizeof note, "verdict=refused serial=%s expected=%s tracks=%d; setup refused the selected disc",
                  verdict->serial, verdict->expected_serials, verdict->netplay_tracks);
    psx_start_note_launcher("disc", note);
  } else {
    // Another disc that the inner check could examine lifts the refusal, and the old one is then
    // judged by the inner check alone.
    g_codegen.refused_disc[0] = '\0';
  }
  return result;
}
