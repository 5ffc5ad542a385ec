/*
 * Collects startable save states and replays from disk and passes the player's choice on through
 * environment variables. A scan lists both BIOS folders and the replays folder, checks file
 * headers, and lets the newest slot file decide which BIOS and program the slot files must belong
 * to. The surviving entries are sorted, capped and given to the launcher model. Later the model's
 * handover is turned into a small record and exported; static marks remember which variables were
 * set here, so a later empty choice can remove them.
 */
#include "launcher/host/psx_start_from.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kBios[2] = {"scph1001", "openbios"};

LauncherStartEntry s_entries[kLauncherMaxStartEntries];
bool s_set_slot = false;
bool s_set_replay = false;

// One slot file found by the scan, before filtering. The slot is the number as written in the
// name, and hash is filled in for states only.
struct SlotFile {
  int bios;
  uint32_t entry;
  int disc;
  int slot;
  int64_t mtime;
  std::string path;
  uint32_t hash;
};

// What read_replay gathers from one file. A thumb_w of 0 means no usable picture. Use a fresh
// record per file, since a failed read may leave it partly filled.
struct ReplayInfo {
  uint32_t frames = 0;
  int power_on = 0;
  int has_hash = 0;
  uint32_t hash = 0;
  std::string label;
  uint32_t thumb_offset = 0, thumb_w = 0, thumb_h = 0;
};

// The top byte is widened to unsigned before the shift, so a value of 0x80 or more does not land
// in the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Tries the name with a disc number first, then without, where disc becomes 0.
// "state_80010000_disc2_slot03.pst" gives entry 0x80010000, disc 2, slot 3. The outputs are
// written only on a match.
bool parse_slot_name(const std::string& name, const char* prefix, const char* suffix, uint32_t* entry, int* disc,
                     int* slot) {
  char fmt[96];
  unsigned e = 0;
  int d = 0, s = 0, n = -1;
  std::snprintf(fmt, sizeof fmt, "%s_%%8X_disc%%d_slot%%2d%s%%n", prefix, suffix);
  // sscanf does not count %n in its result, so a wrong suffix still returns 3 but leaves n at -1.
  // Comparing n with the length also refuses names with extra text at the end.
  if (std::sscanf(name.c_str(), fmt, &e, &d, &s, &n) == 3 && n == static_cast<int>(name.size()) && d > 0) {
    *entry = e, *disc = d, *slot = s;
    return true;
  }
  n = -1;
  std::snprintf(fmt, sizeof fmt, "%s_%%8X_slot%%2d%s%%n", prefix, suffix);
  if (std::sscanf(name.c_str(), fmt, &e, &s, &n) == 2 && n == static_cast<int>(name.size())) {
    *entry = e, *disc = 0, *slot = s;
    return true;
  }
  return false;
}

// A folder that cannot be opened counts as empty. Names come in directory order, which is
// arbitrary, so callers sort what they build from them.
std::vector<std::string> files_of(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    if (::stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

bool stat_nonempty(const std::string& path, int64_t* mtime) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return false;
  *mtime = st.st_mtime;
  return true;
}

void put_label(char (&out)[96], const std::string& text) {
  std::snprintf(out, sizeof out, "%s", text.c_str());
  // Control characters become spaces so that a label stays on one line. The unsigned comparison
  // leaves bytes of 128 and above, as in UTF-8 text, untouched.
  for (char& c : out)
    if (c && (static_cast<unsigned char>(c) < 32 || c == 127)) c = ' ';
}

void put_path(char (&out)[512], const std::string& text) { std::snprintf(out, sizeof out, "%s", text.c_str()); }

// Checks the 28-byte header, then walks the tagged chunks behind it. Each chunk is an 8-byte head
// (tag, length) and a payload padded to 4 bytes. A chunk reaching past the declared area fails the
// whole file; unknown tags are skipped.
bool read_replay(const std::string& path, ReplayInfo* info) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t h[28];
  bool ok = std::fread(h, 1, 28, f) == 28 && !std::memcmp(h, "PSXRTI3\0", 8) && le32(h + 8) == 3;
  const uint32_t frames = ok ? le32(h + 16) : 0;
  const uint32_t area = ok ? le32(h + 24) : 0;
  ok = ok && frames >= 1 && frames <= 1000000 && area % 4 == 0 && area <= 16777216;
  if (ok) info->frames = frames;
  uint64_t pos = 28;
  const uint64_t end = 28ull + area;
  while (ok && pos + 8 <= end) {
    uint8_t th[8];
    // Seeks to every chunk explicitly, because the branches below read differing amounts of the
    // payload.
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(th, 1, 8, f) != 8) {
      ok = false;
      break;
    }
    const uint32_t tag = le32(th), len = le32(th + 4);
    // A length of 5 pads to 8, so the next chunk starts 16 bytes on. The 64-bit sum keeps a length
    // near 2^32 from wrapping to a small number.
    const uint64_t padded = (static_cast<uint64_t>(len) + 3) & ~3ull;
    if (len > static_cast<uint64_t>(area) + 28 || pos + 8 + padded > end) {
      ok = false;
      break;
    }
    if (tag == 0x306) {
      info->power_on = 1;
    } else if (tag == 0x80000304 && len >= 4) {
      uint8_t wh[4];
      if (std::fread(wh, 1, 4, f) != 4) {
        ok = false;
        break;
      }
      const uint32_t w = wh[0] | wh[1] << 8, hh = wh[2] | wh[3] << 8;
      // A picture with bad dimensions or too few pixel bytes is left out, but the replay stays
      // usable. Its pixels start 12 bytes into the chunk, after the head and the two 16-bit sizes.
      if (w >= 1 && w <= 512 && hh >= 1 && hh <= 512 && static_cast<uint64_t>(len) >= uint64_t{w} * hh * 4 + 4) {
        info->thumb_w = w, info->thumb_h = hh;
        info->thumb_offset = static_cast<uint32_t>(pos + 12);
      }
    } else if (tag == 0x80000305 || tag == 0x80000308) {
      const size_t n = std::min<uint32_t>(len, 1023);
      std::string text(n, '\0');
      if (n && std::fread(&text[0], 1, n, f) != n) {
        ok = false;
        break;
      }
      // Cuts the text at its first zero byte, so padding inside the payload does not reach the
      // label.
      text.resize(std::strlen(text.c_str()));
      if (tag == 0x80000305) {
        info->label = text;
      } else {
        // "codegen=" at the start of the text or of a line.
        for (size_t at = 0; at < text.size();) {
          if (text.compare(at, 8, "codegen=") == 0) {
            char* stop = nullptr;
            const unsigned long v = std::strtoul(text.c_str() + at + 8, &stop, 16);
            if (stop != text.c_str() + at + 8) {
              info->has_hash = 1;
              info->hash = static_cast<uint32_t>(v);
            }
            break;
          }
          const size_t nl = text.find('\n', at);
          if (nl == std::string::npos) break;
          at = nl + 1;
        }
      }
    }
    pos += 8 + padded;
  }
  std::fclose(f);
  return ok;
}

// Equal times are ordered by path, so the list does not depend on directory order.
bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b) {
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return std::strcmp(a.path, b.path) < 0;
}

// 0 means unknown because either hash is absent, 1 the same build, 2 a different one.
int match_of(bool known, uint32_t build, bool has, uint32_t hash) {
  if (!known || !has) return 0;
  return hash == build ? 1 : 2;
}

void replay_entry(LauncherStartEntry* e, const std::string& path, int64_t mtime, const ReplayInfo& r, bool known,
                  uint32_t build) {
  e->kind = 2;
  e->mtime = mtime;
  e->frames = r.frames;
  e->power_on = r.power_on;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  e->partial = name.size() >= 15 && name.compare(name.size() - 15, 15, ".partial.psxrpl") == 0;
  e->build_match = match_of(known, build, r.has_hash, r.hash);
  put_path(e->path, path);
  if (r.thumb_w) {
    put_path(e->thumb_path, path);
    e->thumb_offset = r.thumb_offset, e->thumb_w = r.thumb_w, e->thumb_h = r.thumb_h;
  }
}

// The picture lies beside the state with ".pst" replaced by ".thumb", so the path must end in that
// four-character suffix. A missing or malformed picture leaves the entry without one. A 128 by 96
// picture needs at least 128 * 96 * 4 + 12 = 49164 bytes.
void state_thumb(LauncherStartEntry* e, const std::string& path) {
  const std::string thumb = path.substr(0, path.size() - 4) + ".thumb";
  std::FILE* f = std::fopen(thumb.c_str(), "rb");
  if (!f) return;
  uint8_t h[12];
  struct stat st {};
  const bool head = std::fread(h, 1, 12, f) == 12 && ::fstat(fileno(f), &st) == 0;
  std::fclose(f);
  if (!head || std::memcmp(h, "PSTH", 4)) return;
  const uint32_t w = le32(h + 4), hh = le32(h + 8);
  if (w < 1 || w > 512 || hh < 1 || hh > 512 || static_cast<uint64_t>(st.st_size) < uint64_t{w} * hh * 4 + 12) return;
  put_path(e->thumb_path, thumb);
  e->thumb_offset = 12, e->thumb_w = w, e->thumb_h = hh;
}

}  // namespace

int psx_start_codegen_hash(const char* folder, uint32_t* out) {
  if (!folder) return 0;
  std::string path = std::string(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  std::FILE* f = std::fopen((path + "overlay_codegen_hash.h").c_str(), "rb");
  if (!f) return 0;
  char text[2048];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
  for (const char* at = std::strstr(text, kName); at; at = std::strstr(at + 1, kName)) {
    const char* p = at + sizeof kName - 1;
    // A longer macro name that merely begins with this one, such as an include guard, has no blank
    // here and is passed over.
    if (*p != ' ' && *p != '\t') continue;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 16);
    // The count includes the leading blank: " 0x1A" gives 5 and is accepted, while " 0x" without
    // digits parses as a bare 0, gives 2 and is refused.
    if (end - p > 2) {
      if (out) *out = static_cast<uint32_t>(v);
      return 1;
    }
  }
  return 0;
}

int psx_start_scan(const char* root, const char* game_folder, LauncherStartEntry* out, int capacity,
                   LauncherStartScanInfo* info) {
  uint32_t build = 0;
  const bool known = psx_start_codegen_hash(game_folder, &build) != 0;
  // Filled before the argument checks, so the caller learns whether the hash is known even when
  // nothing can be scanned.
  if (info) *info = LauncherStartScanInfo{known ? 1 : 0, 0, 0, 0};
  if (!root || !*root || !out || capacity <= 0) return 0;
  const std::string base = root;
  std::vector<SlotFile> states, replay_slots;
  for (int b = 0; b < 2; ++b) {
    const std::string folder = base + "/" + kBios[b];
    for (const std::string& name : files_of(folder)) {
      SlotFile f{b, 0, 0, 0, 0, folder + "/" + name, 0};
      if (parse_slot_name(name, "state", ".pst", &f.entry, &f.disc, &f.slot) && f.slot >= 0 && f.slot <= 11) {
        if (!stat_nonempty(f.path, &f.mtime)) continue;
        std::FILE* s = std::fopen(f.path.c_str(), "rb");
        uint8_t h[36];
        const bool ok = s && std::fread(h, 1, 36, s) == 36 && !std::memcmp(h, "BXSP", 4);
        if (s) std::fclose(s);
        // Dropping unreadable states here also keeps them from being picked as the reference
        // below.
        if (!ok) continue;
        f.hash = le32(h + 16);
        states.push_back(f);
      } else if (parse_slot_name(name, "replay", ".psxrpl", &f.entry, &f.disc, &f.slot) && f.slot >= 1 &&
                 f.slot <= 12) {
        if (stat_nonempty(f.path, &f.mtime)) replay_slots.push_back(f);
      }
    }
  }
  // The newest state is the reference for BIOS and entry; slot replays are consulted only when
  // there is no state. The pointer refers into these vectors, so they must not grow from here on.
  const SlotFile* ref = nullptr;
  for (const SlotFile& f : states)
    if (!ref || f.mtime > ref->mtime) ref = &f;
  if (!ref)
    for (const SlotFile& f : replay_slots)
      if (!ref || f.mtime > ref->mtime) ref = &f;
  std::vector<LauncherStartEntry> saves, replays;
  int states_other = 0;
  if (ref) {
    for (const SlotFile& f : states) {
      // The disc is not compared, so states from several discs of one program are listed together.
      if (f.bios != ref->bios || f.entry != ref->entry) {
        ++states_other;
        continue;
      }
      LauncherStartEntry e{};
      e.kind = 1, e.slot = f.slot, e.disc = f.disc, e.mtime = f.mtime;
      put_path(e.path, f.path);
      std::snprintf(e.label, sizeof e.label, "Slot %d", f.slot + 1);
      e.build_match = known ? (f.hash == build ? 1 : 2) : 0;
      state_thumb(&e, f.path);
      saves.push_back(e);
    }
  }
  std::sort(saves.begin(), saves.end(), newer);
  // Cutting after the sort drops the oldest: of 30 states, 24 stay and 6 are counted as dropped.
  const int states_dropped = saves.size() > kStartFromListCap ? static_cast<int>(saves.size()) - kStartFromListCap : 0;
  if (states_dropped) saves.resize(kStartFromListCap);
  const std::string replay_dir = base + "/replays";
  for (const std::string& name : files_of(replay_dir)) {
    if (name.size() <= 6 || name.compare(name.size() - 7, 7, ".psxrpl") != 0) continue;
    const std::string path = replay_dir + "/" + name;
    int64_t mtime = 0;
    ReplayInfo r;
    if (!stat_nonempty(path, &mtime) || !read_replay(path, &r)) continue;
    LauncherStartEntry e{};
    // Files in the replays folder belong to no slot, and they are listed whatever the reference
    // is.
    e.slot = -1;
    replay_entry(&e, path, mtime, r, known, build);
    put_label(e.label, r.label.empty() ? name.substr(0, name.size() - 7) : r.label);
    replays.push_back(e);
  }
  if (ref) {
    for (const SlotFile& f : replay_slots) {
      if (f.bios != ref->bios || f.entry != ref->entry) continue;
      ReplayInfo r;
      if (!read_replay(f.path, &r)) continue;
      LauncherStartEntry e{};
      // Replay names count slots from 1 and entries from 0: slot 3 in the name is stored as 2 and
      // falls back to the label "Replay 3".
      e.slot = f.slot - 1;
      e.disc = f.disc;
      replay_entry(&e, f.path, f.mtime, r, known, build);
      char fallback[32];
      std::snprintf(fallback, sizeof fallback, "Replay %d", f.slot);
      put_label(e.label, r.label.empty() ? fallback : r.label);
      replays.push_back(e);
    }
  }
  std::sort(replays.begin(), replays.end(), newer);
  const int replays_dropped =
      replays.size() > kStartFromListCap ? static_cast<int>(replays.size()) - kStartFromListCap : 0;
  if (replays_dropped) replays.resize(kStartFromListCap);
  int n = 0;
  // States go first, so a small capacity cuts replays before states: with room for 30, 24 states
  // leave space for 6 replays.
  for (const auto* list : {&saves, &replays})
    for (const LauncherStartEntry& e : *list)
      if (n < capacity) out[n++] = e;
  if (info) *info = LauncherStartScanInfo{known ? 1 : 0, states_other, states_dropped, replays_dropped};
  return n;
}

void psx_start_from_load(LauncherModel* model, const char* game_folder, const char* root) {
  if (!launcher_model_start_from_available(model)) return;
  std::string folder = game_folder ? game_folder : "";
  // Without a root, "games/x" and "games/x/" both give "games/x/saves", and no game folder gives
  // "saves" in the working directory.
  std::string saves = (root && *root) ? std::string(root) : (folder.empty() ? std::string("saves") : folder + (folder.back() == '/' ? "" : "/") + "saves");
  LauncherStartScanInfo info{};
  std::memset(s_entries, 0, sizeof s_entries);
  const int n = psx_start_scan(saves.c_str(), game_folder, s_entries, kLauncherMaxStartEntries, &info);
  launcher_model_set_start_entries(model, s_entries, n, reinterpret_cast<const uint8_t*>(&info));
}

void psx_start_from_vars(const LauncherModel* model, int skip, PsxStartFromVars* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (skip || !model) return;
  int slot = -1;
  const char* file = nullptr;
  const int kind = launcher_model_start_handover(model, &slot, &file);
  if (kind == 1 && slot >= 0) std::snprintf(out->load_slot, sizeof out->load_slot, "%d", slot);
  // A path too long for the record leaves it empty, since a shortened path would name a different
  // file.
  if (kind == 2 && file && std::strlen(file) < 512) std::snprintf(out->replay_file, sizeof out->replay_file, "%s", file);
}

void psx_start_from_export(const PsxStartFromVars* vars) {
  static const PsxStartFromVars kNone{};
  if (!vars) vars = &kNone;
  // The mark is what separates a variable set here from one inherited at start-up; an inherited
  // value survives an empty choice as long as nothing was set over it.
  auto apply = [](const char* name, const char* value, bool* mark) {
    if (value[0]) {
      ::setenv(name, value, 1);
      *mark = true;
    } else if (*mark) {
      ::unsetenv(name);
      *mark = false;
    }
  };
  apply("PSX_LOAD_SLOT", vars->load_slot, &s_set_slot);
  apply("PSX_REPLAY_FILE", vars->replay_file, &s_set_replay);
}

void psx_start_from_apply(const LauncherModel* model, int skip) {
  PsxStartFromVars vars;
  psx_start_from_vars(model, skip, &vars);
  psx_start_from_export(&vars);
}
