// Save-state slots: the folder per BIOS, the file names (entry PC, disc,
// mod content, slot), the slot queries of the menus and netplay, the
// "PSTH" thumbnails, the raw slot transfer and the one-time move of older
// files into the per-BIOS folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/snapshot_cursor.h"
#include "gpu/gpu.h"
#include "net/game/psx_netplay.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_internal.h"
#include "state/session_state.h"

namespace savestate {

namespace {

// Slot files above 16 MiB are refused when read. The limit guards savestate_read_slot, which holds
// the whole file in memory.
constexpr psx::BoundedFileKind kSlotFile{"save state", 16u * 1024u * 1024u};
// Three 32-bit header words (magic, width, height), then 128 x 96 pixels of four bytes: 12 + 49152
// = 49164 bytes.
constexpr std::size_t kThumbBytes = 12 + 4 * kSavestateThumbWidth * kSavestateThumbHeight;
constexpr psx::BoundedFileKind kThumbFile{"save-state thumbnail", kThumbBytes};
constexpr const char* kMigrationMarker = ".pst_bios_isolated";

void copy_text(char* dst, std::size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

// Trailing "/" and "\" go while more than one character remains.
void trim_trailing_separators(std::string* path) {
  while (path->size() > 1 && (path->back() == '/' || path->back() == '\\')) path->pop_back();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 8 hex digits + "_slot" + 2 digits + ".pst": a file of the
// layout before per-BIOS folders.
bool legacy_name(const char* name) {
  // The exact length of 25, as in "state_80010000_slot03.pst", makes the fixed offsets below
  // readable and leaves out names with a "_disc" part or the "_quick" ending.
  if (std::strlen(name) != 6 + 8 + 5 + 2 + 4) return false;
  if (std::strncmp(name, "state_", 6) != 0) return false;
  for (int i = 6; i < 14; ++i)
    if (!is_hex(name[i])) return false;
  if (std::strncmp(name + 14, "_slot", 5) != 0) return false;
  if (name[19] < '0' || name[19] > '9' || name[20] < '0' || name[20] > '9') return false;
  return std::strcmp(name + 21, ".pst") == 0;
}

// Only the marker's presence counts later; the two numbers inside are for a person to read. A
// failed write is ignored, so the next configuration scans the root again.
void write_marker(const std::string& root, int moved, int skipped) {
  char text[160];
  std::snprintf(text, sizeof text, "kestralon-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved,
                skipped);
  std::string error;
  psx::atomic_write_file(root + "/" + kMigrationMarker, text, std::strlen(text), &error);
}

// Moves older files from the root into the folder of the BIOS they were
// taken with, once per root. A file of that name already there is never
// replaced.
void migrate_legacy_states(const std::string& root, uint32_t openbios_wordsum) {
  // With an empty root, the paths built below would start at "/", the top of the file system.
  if (root.empty()) return;
  const std::string marker = root + "/" + kMigrationMarker;
  struct stat st {};
  if (::stat(marker.c_str(), &st) == 0) return;
  make_dirs(root);
  DIR* d = ::opendir(root.c_str());
  if (!d) {
    // A root that can't be listed is marked as done too, with zero counts.
    write_marker(root, 0, 0);
    return;
  }
  // The names are gathered before anything moves, since renaming entries during readdir leaves it
  // unspecified which of them the scan still returns.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (legacy_name(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(d);
  int moved = 0, skipped = 0;
  for (const std::string& name : names) {
    const std::string from = root + "/" + name;
    struct stat fst {};
    // lstat doesn't follow links, so a symbolic link stays where it is. Entries passed over here
    // count neither as moved nor as skipped.
    if (::lstat(from.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
    uint8_t head[12] = {};
    const int fd = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // A short read clears the partial header. Its checksum is then 0, which can't equal the
      // non-zero word sum required below, so the file goes to "scph1001", as does one that won't
      // open.
      if (::read(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) std::memset(head, 0, sizeof head);
      ::close(fd);
    }
    PstReader r = pst_reader(head, sizeof head);
    uint32_t magic = 0, version = 0, checksum = 0;
    pst_r_u32(r, &magic);
    pst_r_u32(r, &version);
    pst_r_u32(r, &checksum);
    // Only a header with a known magic and version and the replacement BIOS's checksum proves
    // "openbios". Everything else, damaged files included, goes to "scph1001"; a word sum of 0
    // means nothing can match.
    const bool open_bios = magic == kBootStateMagic &&
                           (version == kBootStateVersion || version == kBootStateVersionModBlob) &&
                           openbios_wordsum != 0 && checksum == openbios_wordsum;
    const std::string folder = root + "/" + (open_bios ? "openbios" : "scph1001");
    make_dirs(folder);
    const std::string to = folder + "/" + name;
    // RENAME_NOREPLACE makes the check for an existing target and the move one step. A file that
    // can't be moved stays in the root and counts as skipped.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      ++moved;
    else
      ++skipped;
  }
  // Written last, so a run cut short is repeated at the next configuration. The repeat finds only
  // what is still in the root.
  write_marker(root, moved, skipped);
  if (moved > 0 || skipped > 0) {
    std::printf("kestralon: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n",
                moved, skipped, root.c_str());
    std::fflush(stdout);
  }
}

// Older per-BIOS files that carry no disc in their name, while the game
// has several discs: they are not offered, and the player is told why.
void report_undisced_states() {
  // The disc scope has to be set before savestate_configure for this report to appear.
  if (!g_config.bios_token[0] || g_config.disc_number < 1) return;
  DIR* d = ::opendir(g_config.dir.empty() ? "." : g_config.dir.c_str());
  if (!d) return;
  int count = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::size_t n = std::strlen(e->d_name);
    // n > 4 keeps the suffix pointer inside the name. "state_80010000_slot03.pst" counts,
    // "state_80010000_disc2_slot03.pst" doesn't; quick slots are counted as well.
    if (n > 4 && std::strcmp(e->d_name + n - 4, ".pst") == 0 &&
        std::strncmp(e->d_name, "state_", 6) == 0 && !std::strstr(e->d_name, "_disc"))
      ++count;
  }
  ::closedir(d);
  if (count > 0) {
    std::printf("kestralon: %d savestate(s) in %s predate per-disc naming and are not listed; "
                "nothing in them says which disc they were taken on, so rename with the disc "
                "token to use one.\n",
                count, g_config.dir.c_str());
    std::fflush(stdout);
  }
}

// The disc whose file a slot's queries look at, 0 for none (see
// savestate_slot_disc).
int slot_disc_choice(int slot) {
  // The current disc's file wins even when another disc has a newer one. Otherwise the newest file
  // among the roster's discs is chosen, unless cross-disc slots are off or netplay is active.
  if (g_config.disc_number <= 0) return 0;
  std::string path = slot_file(slot, g_config.disc_number, "pst");
  if (!path.empty() && file_nonempty(path.c_str(), nullptr)) return g_config.disc_number;
  if (g_config.cross_disc_off || psx_netplay_active()) return 0;
  int best = 0;
  int64_t best_time = 0;
  for (int i = 0; i < g_config.disc_roster_count; ++i) {
    const int disc = g_config.disc_roster[i];
    if (disc == g_config.disc_number) continue;
    int64_t t = 0;
    path = slot_file(slot, disc, "pst");
    if (path.empty() || !file_nonempty(path.c_str(), &t)) continue;
    // With disc 1 in scope and no file there, disc 2 at time 100 and disc 3 at time 250 give 3. On
    // equal times the earlier roster entry stays; best == 0 accepts the first file found whatever
    // its time.
    if (best == 0 || t > best_time) {
      best = disc;
      best_time = t;
    }
  }
  return best;
}

// The disc a slot's files are looked up on: its own disc, else the scope.
int effective_disc(int slot) {
  // When no disc has a file, the scope's disc still gives a well-formed path, and the caller's own
  // file check then fails. Scope 0 gives the plain name without a disc part.
  const int disc = slot_disc_choice(slot);
  return disc > 0 ? disc : g_config.disc_number;
}

bool read_whole(const char* path, const psx::BoundedFileKind& kind, std::vector<uint8_t>* out) {
  std::string error;
  return psx::read_bounded_file(path, kind, out, &error);
}

}  // namespace

// An empty result is the one sign of refusal, so each caller tests for it before touching the
// disk. Entry PC 0x80010000, disc 2 and slot 3 without mods give
// "state_80010000_disc2_slot03.pst".
std::string slot_file(int slot, int disc, const char* extension) {
  if (!g_config.configured || !g_config.content_scope_valid || !slot_valid(slot)) return {};
  char disc_part[24] = "";
  if (disc > 0) std::snprintf(disc_part, sizeof disc_part, "_disc%d", disc);
  // The longest name, with a ten-digit disc, the 70-character mod token and "thumb", is 112
  // characters, so it is never cut.
  char name[160];
  if (slot == kSavestateQuickSlot)
    std::snprintf(name, sizeof name, "state_%08X%s%s_quick.%s", g_config.entry_pc, disc_part,
                  g_config.content_token, extension);
  else
    std::snprintf(name, sizeof name, "state_%08X%s%s_slot%02d.%s", g_config.entry_pc, disc_part,
                  g_config.content_token, slot, extension);
  // Without a folder the name stays relative and so lands in the current folder.
  return g_config.dir.empty() ? std::string(name) : g_config.dir + "/" + name;
}

bool slot_file(int slot, int disc, const char* extension, char* out, std::size_t size) {
  if (!out || size == 0) return false;
  const std::string path = slot_file(slot, disc, extension);
  // An equal size is refused too, because the terminator needs a byte. A cut path could name a
  // different file.
  if (path.empty() || path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

void make_dirs(const std::string& path) {
  std::string p = path;
  trim_trailing_separators(&p);
  // Starting at 1 skips a leading "/". For "/a/b" the loop creates "/a" and the call after it
  // "/a/b".
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/' && p[i] != '\\') continue;
    const char keep = p[i];
    // The separator is briefly replaced by a terminator, so mkdir sees only the parent part of the
    // same buffer.
    p[i] = '\0';
    ::mkdir(p.c_str(), 0755);
    p[i] = keep;
  }
  if (!p.empty()) ::mkdir(p.c_str(), 0755);
}

bool file_nonempty(const char* path, int64_t* mtime) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts. An empty file is treated as no file,
  // and mtime is left untouched on failure.
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

}  // namespace savestate

using namespace savestate;

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc,
                         const char* bios_token, uint32_t openbios_wordsum) {
  g_config.bios_checksum = bios_checksum;
  g_config.entry_pc = entry_pc;
  // Set even when no root follows: the slots then work in the current folder, and the BIOS token
  // is ignored.
  g_config.configured = 1;
  g_config.root.clear();
  g_config.dir.clear();
  g_config.bios_token[0] = '\0';
  g_config.openbios_wordsum = 0;
  if (!root || !root[0]) return;
  g_config.root = root;
  trim_trailing_separators(&g_config.root);
  if (bios_token && bios_token[0]) {
    // The folder is built from this stored copy, so savestate_bios_token and the folder name agree
    // even if a long token was cut to 31 characters.
    copy_text(g_config.bios_token, sizeof g_config.bios_token, bios_token);
    g_config.openbios_wordsum = openbios_wordsum;
    // Migration runs before the report, so files just moved into this BIOS's folder, whose names
    // carry no disc, are counted there.
    migrate_legacy_states(g_config.root, openbios_wordsum);
    g_config.dir = g_config.root + "/" + g_config.bios_token;
    make_dirs(g_config.dir);
    report_undisced_states();
  } else {
    g_config.dir = g_config.root;
    make_dirs(g_config.dir);
  }
  // Writers killed between writing and renaming (a save state, a replay, a
  // thumbnail) left their temporaries here; their processes are gone.
  for (const std::string& folder : {g_config.root, g_config.dir, g_config.root + "/replays"})
    psx::remove_stale_temporaries(folder);
}


int savestate_set_content_scope(const char* digest) {
  bool valid = false;
  char token[71] = "";
  if (!digest || !digest[0]) {
    valid = true;
  } else if (std::strlen(digest) == 64) {
    valid = true;
    for (int i = 0; i < 64; ++i)
      if (!((digest[i] >= '0' && digest[i] <= '9') || (digest[i] >= 'a' && digest[i] <= 'f')))
        valid = false;
    // "_mods_" and 64 digits fill 70 characters plus the terminator, the size of content_token. An
    // invalid digest leaves the token empty, so only content_scope_valid tells it apart from
    // having no mods.
    if (valid) std::snprintf(token, sizeof token, "_mods_%s", digest);
  }
  const int now_valid = valid ? 1 : 0;
  // Requests are dropped only on a real change, because the slot they name would now mean another
  // file. Setting the same digest again leaves them posted.
  if (now_valid != g_config.content_scope_valid || std::strcmp(token, g_config.content_token) != 0) {
    g_config.content_scope_valid = now_valid;
    copy_text(g_config.content_token, sizeof g_config.content_token, token);
    cancel_pending_states();
  }
  return now_valid;
}


int savestate_slot_path(int slot, char* out, std::size_t size) {
  // Uses the current disc only, without the fallback to other discs that savestate_slot_exists and
  // savestate_slot_mtime apply.
  return slot_file(slot, g_config.disc_number, "pst", out, size) ? 1 : 0;
}

int savestate_slot_disc(int slot) {
  if (!slot_valid(slot) || !g_config.configured || !g_config.content_scope_valid) return 0;
  return slot_disc_choice(slot);
}

int savestate_slot_exists(int slot) {
  // The file found may belong to another disc; savestate_slot_disc tells which.
  const std::string path = slot_file(slot, effective_disc(slot), "pst");
  return !path.empty() && file_nonempty(path.c_str(), nullptr) ? 1 : 0;
}

int savestate_slot_mtime(int slot, int64_t* seconds) {
  if (seconds) *seconds = 0;
  const std::string path = slot_file(slot, effective_disc(slot), "pst");
  int64_t t = 0;
  if (path.empty() || !file_nonempty(path.c_str(), &t)) return 0;
  if (seconds) *seconds = t;
  return 1;
}

int savestate_slot_compatible(int slot, char* reason, std::size_t size) {
  if (reason && size) reason[0] = '\0';
  if (!g_config.configured) {
    if (reason && size) copy_text(reason, size, "not_configured");
    return 0;
  }
  // Only the current disc's file is judged, so a slot that exists through another disc can report
  // "missing" here.
  const std::string path = slot_file(slot, g_config.disc_number, "pst");
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (reason && size) copy_text(reason, size, "missing");
    return 0;
  }
  uint8_t head[256] = {};
  std::size_t got = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, head, sizeof head);
    got = n > 0 ? static_cast<std::size_t>(n) : 0;
    ::close(fd);
  }
  // The check gets the file's full size although head holds at most 256 bytes, so it must not read
  // past the header. If less than a header was read, it gets the count really read, 0 when the
  // open failed.
  const uint64_t size_for_check = got < kBootStateHeaderBytes ? got : static_cast<uint64_t>(st.st_size);
  char local[256];
  const int ok = boot_state_check_buffer(head, size_for_check, g_config.bios_checksum,
                                         g_config.entry_pc, local, sizeof local);
  // The verdict text goes through a local buffer, so the caller may pass no reason buffer or a
  // small one, which gets a cut text.
  if (reason && size) copy_text(reason, size, local);
  return ok;
}

void savestate_render_thumb(uint32_t* pixels) {
  if (!pixels) return;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  // A display without a size is sampled as 320 x 240.
  const int w = info.width > 0 ? info.width : 320;
  const int h = info.height > 0 ? info.height : 240;
  // Each thumbnail pixel takes one display pixel, without blending. At 320 x 240 the last column,
  // 127, reads x = 127 * 320 / 128 = 317, and the last row, 95, reads y = 237. Alpha is forced
  // opaque, and a disabled display gives black.
  for (int r = 0; r < kSavestateThumbHeight; ++r)
    for (int c = 0; c < kSavestateThumbWidth; ++c)
      pixels[r * kSavestateThumbWidth + c] =
          info.disabled ? 0xFF000000u
                        : (gpu_display_pixel_argb(&info, c * w / kSavestateThumbWidth,
                                                  r * h / kSavestateThumbHeight) |
                           0xFF000000u);
}

int savestate_capture_thumb(int slot) {
  const std::string path = slot_file(slot, g_config.disc_number, "thumb");
  if (path.empty()) return 0;
  std::vector<uint32_t> pixels(kSavestateThumbWidth * kSavestateThumbHeight);
  savestate_render_thumb(pixels.data());
  std::vector<uint8_t> file(kThumbBytes);
  PstWriter w = pst_writer(file.data(), file.size());
  // savestate_read_thumb expects this order of magic, width, height and pixels; change both
  // together.
  pst_w_u32(w, kSavestateThumbMagic);
  pst_w_u32(w, kSavestateThumbWidth);
  pst_w_u32(w, kSavestateThumbHeight);
  for (uint32_t p : pixels) pst_w_u32(w, p);
  std::string error;
  return psx::atomic_write_file(path, file.data(), file.size(), &error) ? 1 : 0;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
  // The loop below writes a fixed 128 x 96 pixels, so a buffer of any other stated size is
  // refused.
  if (!pixels || width != kSavestateThumbWidth || height != kSavestateThumbHeight) return 0;
  const std::string path = slot_file(slot, effective_disc(slot), "thumb");
  if (path.empty()) return 0;
  std::vector<uint8_t> file;
  // The exact length means the reads below can't run out of data, which is why their results
  // aren't checked.
  if (!read_whole(path.c_str(), kThumbFile, &file) || file.size() != kThumbBytes) return 0;
  PstReader r = pst_reader(file.data(), file.size());
  uint32_t magic = 0, w = 0, h = 0;
  pst_r_u32(r, &magic);
  pst_r_u32(r, &w);
  pst_r_u32(r, &h);
  // The caller's pixels are first written after this test, so a failed call leaves them as they
  // were.
  if (magic != kSavestateThumbMagic || w != kSavestateThumbWidth || h != kSavestateThumbHeight) return 0;
  for (int i = 0; i < kSavestateThumbWidth * kSavestateThumbHeight; ++i) pst_r_u32(r, &pixels[i]);
  return 1;
}

int savestate_read_slot(int slot, uint8_t** out, std::size_t* out_length) {
  if (!out || !out_length) return 0;
  const std::string path = slot_file(slot, g_config.disc_number, "pst");
  if (path.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!read_whole(path.c_str(), kSlotFile, &bytes) || bytes.empty()) return 0;
  // Copied out of the vector into malloc memory, because the caller releases it with free. On
  // failure neither output is set.
  auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
  if (!copy) return 0;
  std::memcpy(copy, bytes.data(), bytes.size());
  *out = copy;
  *out_length = bytes.size();
  return 1;
}

int savestate_write_slot(int slot, const uint8_t* bytes, std::size_t length) {
  const std::string path = slot_file(slot, g_config.disc_number, "pst");
  if (path.empty()) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                 slot, g_config.dir.c_str(), g_config.configured);
    return 0;
  }
  // The folder may have been removed since configuration, so it is created again before the write.
  if (!g_config.dir.empty()) make_dirs(g_config.dir);
  std::string error;
  // Null bytes are written as length 0, whatever length was passed. The content isn't examined
  // here; savestate_slot_compatible does that on the stored file.
  if (!psx::atomic_write_file(path, bytes, bytes ? length : 0, &error)) {
    std::fprintf(stderr, "savestate: write_slot('%s') failed: %s\n", path.c_str(), error.c_str());
    return 0;
  }
  return 1;
}
