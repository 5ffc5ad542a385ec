#include "input/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/atomic_write.h"
#include "core/psx_links.h"
#include "input/input_host_link.h"

namespace {

struct MemcardSlot {
  uint8_t image[kMemcardBytes];
  std::string path;  // whole, however long: a cut path would name another file
  int32_t present;
  int32_t dirty;
  uint8_t* extension;
  uint32_t extension_len;
  int32_t extension_overflow;  // extension bytes not retained: never overwrite the file
  int32_t codec_rejected;
  int32_t last_flush;
  uint32_t refusals;            // saves refused since the card was bound or loaded
  uint64_t file_size;           // the size of the file the image came from
};

MemcardSlot cards[2];
MemcardSlot replay_saved_cards[2];
int32_t replay_cards_in = 0;
MemcardExtensionLoadFn extension_load = nullptr;
MemcardExtensionSaveFn extension_save = nullptr;

// The folder of the last memcard_rebind_dir: netplay's private card folder.
std::string s_sandbox_dir;

// Published files not yet made durable, by slot (the file written at
// publish time), and host frames since the last publish.
std::string s_unsynced_path[2];
int s_idle_frames = 0;
constexpr int kIdleFramesBeforeSync = 30;

bool valid(int slot) { return slot == 0 || slot == 1; }

void free_extension(MemcardSlot& c) {
  std::free(c.extension);
  c.extension = nullptr;
  c.extension_len = 0;
}

// Every field cleared (the extension bytes freed).
void clear_slot(MemcardSlot& c) {
  free_extension(c);
  std::memset(c.image, 0, sizeof c.image);
  c.path.clear();
  c.present = c.dirty = 0;
  c.extension_overflow = c.codec_rejected = c.last_flush = 0;
  c.refusals = 0;
  c.file_size = 0;
}

// The same fields moved from one record to another (the extension bytes go
// with them).
void move_slot(MemcardSlot& to, MemcardSlot& from) {
  std::memcpy(to.image, from.image, sizeof to.image);
  to.path = std::move(from.path);
  to.present = from.present;
  to.dirty = from.dirty;
  to.extension = from.extension;
  to.extension_len = from.extension_len;
  to.extension_overflow = from.extension_overflow;
  to.codec_rejected = from.codec_rejected;
  to.last_flush = from.last_flush;
  to.refusals = from.refusals;
  to.file_size = from.file_size;
  from.extension = nullptr;
  from.extension_len = 0;
  clear_slot(from);
}

void set_path(MemcardSlot& c, const char* path) {
  c.path = path;
  c.refusals = 0;
}

// A card fault the player must hear of: a line on standard error and an
// on-screen message. One that comes back with every save is told on its
// 1st, 601st, 1201st, ... occurrence.
void tell(const std::string& line, const std::string& osd) {
  std::fprintf(stderr, "kestralon: %s\n", line.c_str());
  std::fflush(stderr);
  if (const auto show = input_host_link().osd_message) show(osd.c_str(), 3000);
}

void tell_refusal(int slot, const std::string& line, const std::string& osd) {
  MemcardSlot& c = cards[slot];
  if (c.refusals++ % 600 != 0) return;
  tell(line + (c.refusals > 1 ? " (" + std::to_string(c.refusals) + " saves refused)" : std::string()), osd);
}

std::string card_name(int slot) { return "memory card " + std::to_string(slot + 1); }

// The file a card's path stands for: the path itself, or, when it is a
// symbolic link (to a card kept elsewhere), the file the link leads to, so
// that a save reaches that card and the link stays. Links are followed as
// the system does (at most 40), also to a file that does not exist yet.
std::string card_target(const std::string& path) {
  std::filesystem::path at(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at.string();
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return at.string();
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at.string();
}

// Reads up to n bytes; the count, or -1 on a read error.
ssize_t read_full(int fd, uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool write_full(int fd, const uint8_t* buf, std::size_t n) {
  std::size_t put = 0;
  while (put < n) {
    const ssize_t w = ::write(fd, buf + put, n - put);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    put += static_cast<std::size_t>(w);
  }
  return true;
}

// Opens a card file for reading. Only regular files count: a FIFO, device or
// folder under a card's name is not a card (and must not block the read).
// -1 with errno set when it does not open; -2 when it is not a regular file.
int open_card_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -2;
  }
  return fd;
}

// The size of an open card file, or 0.
uint64_t file_size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int codec_load(int slot, const uint8_t* ext, uint32_t len) {
  return extension_load ? extension_load(slot, cards[slot].image, ext, len) : 0;
}

// Loads the slot's image (and any extension bytes) from an open card file.
// The file is read to at most 131,072 + 131,073 bytes, whatever its size.
int load_card_image(int slot, int fd) {
  MemcardSlot& c = cards[slot];
  free_extension(c);
  c.extension_overflow = 0;
  c.codec_rejected = 0;
  c.refusals = 0;
  c.file_size = file_size_of(fd);
  if (read_full(fd, c.image, kMemcardBytes) != static_cast<ssize_t>(kMemcardBytes)) {
    tell(card_name(slot) + " (" + c.path + ") is " + std::to_string(c.file_size) +
             " bytes, not a card image of " + std::to_string(kMemcardBytes) + "; the slot stays empty",
         "Memory card " + std::to_string(slot + 1) + ": wrong file size, no card inserted");
    return -1;
  }
  uint8_t first = 0;
  const ssize_t one = read_full(fd, &first, 1);
  if (one < 0) {
    c.extension_overflow = 1;
  } else if (one == 1) {
    uint8_t* ext = static_cast<uint8_t*>(std::malloc(kMemcardMaxExtension + 1));
    if (!ext) {
      c.extension_overflow = 1;
    } else {
      ext[0] = first;
      const ssize_t more = read_full(fd, ext + 1, kMemcardMaxExtension);
      if (more < 0 || 1 + static_cast<std::size_t>(more) > kMemcardMaxExtension) {
        std::free(ext);
        c.extension_overflow = 1;
      } else {
        c.extension = ext;
        c.extension_len = static_cast<uint32_t>(1 + more);
      }
    }
  }
  if (c.extension_overflow)
    tell(card_name(slot) + " (" + c.path + ") is " + std::to_string(c.file_size) +
             " bytes, more than a card image of " + std::to_string(kMemcardBytes) + " and " +
             std::to_string(kMemcardMaxExtension) + " bytes after it; saves to it are refused so that "
             "nothing in it is lost",
         "Memory card " + std::to_string(slot + 1) + ": wrong file size, saves are refused");
  if (codec_load(slot, c.extension, c.extension_len) < 0) c.codec_rejected = 1;
  return 0;
}

// Creates a folder and its parents (mode 0755); failures are left to the
// file operations that follow.
void create_folder(const char* path) {
  std::string buf = path;
  while (buf.size() > 1 && (buf.back() == '/' || buf.back() == '\\')) buf.pop_back();
  for (std::size_t i = 1; i < buf.size(); ++i) {
    if (buf[i] != '/' && buf[i] != '\\') continue;
    buf[i] = '\0';
    ::mkdir(buf.c_str(), 0755);
    buf[i] = '/';
  }
  ::mkdir(buf.c_str(), 0755);
}

void create_parent_folder(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  if (!last || last == path) return;
  create_folder(std::string(path, static_cast<std::size_t>(last - path)).c_str());
}

// Makes a published file and its folder durable.
void sync_file_and_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  std::string folder = ".";
  if (const char* slash = std::strrchr(path, '/')) folder = slash == path ? "/" : std::string(path, slash);
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Writes the image and the extension bytes to a fresh temporary file beside
// the card file (the file a link leads to, so a linked card kept elsewhere
// gets the save), with the card file's own mode, then renames it over the
// card file. A read-only card is not written (-2, said once in a while). The
// old file stays intact on any failure; the temporary never remains.
// Durability comes later (see memcard_sync_pending), so a game's write costs
// no disk flush.
int publish_card(int slot, const uint8_t* ext, uint32_t ext_len) {
  MemcardSlot& c = cards[slot];
  const std::string target = card_target(c.path);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    tell_refusal(slot, card_name(slot) + " (" + target + ") is read-only; the save was not written",
                 "Memory card " + std::to_string(slot + 1) + " is read-only: save not written");
    return -2;
  }
  std::string tmp;
  const int fd = psx::create_temp_beside(target, &tmp, nullptr);
  if (fd < 0) return -1;
  bool ok = write_full(fd, c.image, kMemcardBytes);
  if (ok && ext && ext_len) ok = write_full(fd, ext, ext_len);
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return -1;
  }
  if (!psx::publish_temp(tmp, target, true, false, nullptr)) return -1;
  s_unsynced_path[slot] = target;
  s_idle_frames = 0;
  return 0;
}

bool netplay_active() { return g_psx_links.netplay->psx_netplay_active() != 0; }

std::string normal_folder(const std::string& folder) {
  std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The slot's file lies directly in netplay's private card folder, and so
// does the file a save would reach (a link there may not lead out).
bool in_sandbox(const MemcardSlot& c) {
  if (s_sandbox_dir.empty() || c.path.empty()) return false;
  for (const std::string& path : {c.path, card_target(c.path)}) {
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    if (normal_folder(file.parent_path().string()) != s_sandbox_dir) return false;
  }
  return true;
}

void bind_slot(int slot, const char* folder, const MemcardBind* bind) {
  MemcardSlot& c = cards[slot];
  if (bind && !bind->enabled) return;
  if (bind && bind->path && bind->path[0]) {
    set_path(c, bind->path);
  } else if (folder && folder[0]) {
    set_path(c, (std::string(folder) + "/card" + std::to_string(slot + 1) + ".mcd").c_str());
  } else {
    return;
  }
  const int fd = open_card_file(c.path.c_str());
  if (fd >= 0) {
    c.present = load_card_image(slot, fd) == 0 ? 1 : 0;
    ::close(fd);
    return;
  }
  // Only a card that does not exist is created: one that exists but cannot
  // be read (permissions, not a regular file) is somebody's data and stays
  // as it is, with the slot empty.
  if (fd == -2 || errno != ENOENT) {
    std::fprintf(stderr, "kestralon: memory card %d at %s cannot be read; the slot stays empty\n", slot + 1,
                 c.path.c_str());
    return;
  }
  // A link to a card that does not exist yet: the card is made where the
  // link leads, and the link stays.
  memcard_format(c.image);
  if (!psx::atomic_write_file(card_target(c.path), c.image, kMemcardBytes, nullptr)) return;
  c.file_size = kMemcardBytes;
  c.present = 1;
  if (codec_load(slot, nullptr, 0) < 0) c.codec_rejected = 1;
}

void format_sector(uint8_t* s, const uint8_t* head, std::size_t head_len) {
  std::memset(s, 0, kMemcardSectorBytes);
  std::memcpy(s, head, head_len);
  uint8_t x = 0;
  for (uint32_t i = 0; i < kMemcardSectorBytes - 1; ++i) x ^= s[i];
  s[kMemcardSectorBytes - 1] = x;
}

}  // namespace

// ---- Binding ------------------------------------------------------------------------

void memcard_init_slots(const char* folder, const MemcardSlotPaths* binds) {
  if (replay_cards_in) return;
  memcard_sync_pending();
  clear_slot(cards[0]);
  clear_slot(cards[1]);
  if (folder && folder[0]) create_folder(folder);
  for (int s = 0; s < 2; ++s) bind_slot(s, folder, binds ? &binds->card[s] : nullptr);
  // Publishes killed between writing and renaming left their temporaries
  // beside the cards; their processes are gone.
  if (folder && folder[0]) psx::remove_stale_temporaries(folder);
  for (const MemcardSlot& c : cards)
    if (!c.path.empty()) psx::remove_stale_temporaries(std::filesystem::path(card_target(c.path)).parent_path());
}

void memcard_init(const char* folder) { memcard_init_slots(folder, nullptr); }

int memcard_is_present(int slot) { return valid(slot) && cards[slot].present ? 1 : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]) {
  if (!valid(slot) || !cards[slot].present || sector >= kMemcardSectors || !out) return -1;
  std::memcpy(out, cards[slot].image + sector * kMemcardSectorBytes, kMemcardSectorBytes);
  return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t data[128]) {
  if (!valid(slot) || !cards[slot].present || sector >= kMemcardSectors || !data) return -1;
  std::memcpy(cards[slot].image + sector * kMemcardSectorBytes, data, kMemcardSectorBytes);
  cards[slot].dirty = 1;
  return 0;
}

// ---- Publishing -----------------------------------------------------------------------

int memcard_flush(int slot) {
  if (!valid(slot)) return -1;
  MemcardSlot& c = cards[slot];
  if (replay_cards_in || !c.dirty || c.path.empty()) return c.last_flush;
  if (c.extension_overflow || c.codec_rejected) {
    if (c.extension_overflow)
      tell_refusal(slot, card_name(slot) + " (" + c.path + ") is " + std::to_string(c.file_size) +
                             " bytes, more than a card image and the bytes kept after it; the save was not written",
                   "Memory card " + std::to_string(slot + 1) + ": wrong file size, save not written");
    c.last_flush = -2;
    return c.last_flush;
  }
  if (extension_save) {
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kMemcardMaxExtension));
    if (!buf) {
      c.last_flush = -1;
      return c.last_flush;
    }
    const int64_t n = extension_save(slot, c.image, buf, kMemcardMaxExtension);
    if (n < 0 || n > static_cast<int64_t>(kMemcardMaxExtension)) {
      std::free(buf);
      c.last_flush = -2;
      return c.last_flush;
    }
    c.last_flush = publish_card(slot, buf, static_cast<uint32_t>(n));
    if (c.last_flush == 0) {
      c.dirty = 0;
      free_extension(c);
      c.extension = buf;
      c.extension_len = static_cast<uint32_t>(n);
    } else {
      std::free(buf);
    }
    return c.last_flush;
  }
  c.last_flush = publish_card(slot, c.extension, c.extension_len);
  if (c.last_flush == 0) c.dirty = 0;
  return c.last_flush;
}

void memcard_flush_all() {
  memcard_flush(0);
  memcard_flush(1);
  memcard_sync_pending();
}

int memcard_last_flush_result(int slot) { return valid(slot) ? cards[slot].last_flush : -1; }

void memcard_sync_pending() {
  for (int s = 0; s < 2; ++s) {
    if (s_unsynced_path[s].empty()) continue;
    sync_file_and_folder(s_unsynced_path[s].c_str());
    s_unsynced_path[s].clear();
  }
  s_idle_frames = 0;
}

int memcard_sync_pending_count() { return (s_unsynced_path[0].empty() ? 0 : 1) + (s_unsynced_path[1].empty() ? 0 : 1); }

void memcard_idle_sync_tick() {
  if (s_unsynced_path[0].empty() && s_unsynced_path[1].empty()) return;
  if (++s_idle_frames >= kIdleFramesBeforeSync) memcard_sync_pending();
}

// ---- Format -----------------------------------------------------------------------------

void memcard_format(uint8_t* image) {
  if (!image) return;
  uint8_t* s = image;
  const uint8_t header[2] = {0x4D, 0x43};  // "MC"
  format_sector(s, header, sizeof header);
  const uint8_t entry[10] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  for (int i = 1; i <= 15; ++i) format_sector(s + i * kMemcardSectorBytes, entry, sizeof entry);
  const uint8_t spare[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
  for (int i = 16; i <= 35; ++i) format_sector(s + i * kMemcardSectorBytes, spare, sizeof spare);
  std::memset(s + 36 * kMemcardSectorBytes, 0, 27 * kMemcardSectorBytes);
  std::memcpy(s + 63 * kMemcardSectorBytes, s, kMemcardSectorBytes);
  std::memset(s + 64 * kMemcardSectorBytes, 0xFF, kMemcardBytes - 64 * kMemcardSectorBytes);
}

int memcard_format_file(const char* path) {
  if (!path || !path[0]) return -1;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(kMemcardBytes));
  if (!image) return -1;
  memcard_format(image);
  const bool ok = psx::atomic_write_file(path, image, kMemcardBytes, nullptr);
  std::free(image);
  return ok ? 0 : -1;
}

// ---- Extension codec ------------------------------------------------------------------

void memcard_set_extension_codec(MemcardExtensionLoadFn load, MemcardExtensionSaveFn save) {
  if (load && save) {
    extension_load = load;
    extension_save = save;
    for (MemcardSlot& c : cards) c.codec_rejected = c.present ? 1 : 0;
    return;
  }
  extension_load = nullptr;
  extension_save = nullptr;
  for (MemcardSlot& c : cards) c.codec_rejected = 0;
}

int memcard_extension_codec_active() { return extension_load && extension_save ? 1 : 0; }

// ---- Netplay transfer -------------------------------------------------------------------

int memcard_export_raw(int slot, uint8_t* out) {
  if (!valid(slot) || !out || !cards[slot].present) return -1;
  std::memcpy(out, cards[slot].image, kMemcardBytes);
  return 0;
}

int memcard_import_raw(int slot, const uint8_t* image) {
  if (!valid(slot) || !image) return -1;
  MemcardSlot& c = cards[slot];
  if (c.path.empty()) return -1;
  // A peer's card may only land in the match's private card folder, never
  // over the player's own cards.
  if (netplay_active() && !in_sandbox(c)) return -1;
  std::memcpy(c.image, image, kMemcardBytes);
  free_extension(c);
  c.extension_overflow = 0;
  c.codec_rejected = codec_load(slot, nullptr, 0) < 0 ? 1 : 0;
  c.present = 1;
  c.dirty = 1;
  if (!replay_cards_in) memcard_flush(slot);
  return c.last_flush;
}

// ---- Replay cards -------------------------------------------------------------------------

int memcard_replay_supported() {
  if (memcard_extension_codec_active()) return 0;
  for (const MemcardSlot& c : cards)
    if (c.extension_len || c.extension_overflow || c.codec_rejected) return 0;
  return 1;
}

int memcard_replay_begin(const uint8_t* images, uint32_t presence) {
  if (!images || presence > 3 || !memcard_replay_supported()) return -1;
  if (replay_cards_in) {
    clear_slot(cards[0]);
    clear_slot(cards[1]);
  } else {
    for (int s = 0; s < 2; ++s)
      if (cards[s].dirty && !cards[s].path.empty()) memcard_flush(s);
    for (const MemcardSlot& c : cards)
      if (c.dirty && !c.path.empty()) return -1;
    memcard_sync_pending();
    for (int s = 0; s < 2; ++s) move_slot(replay_saved_cards[s], cards[s]);
    replay_cards_in = 1;
  }
  for (int s = 0; s < 2; ++s) {
    std::memcpy(cards[s].image, images + s * kMemcardBytes, kMemcardBytes);
    cards[s].present = (presence >> s) & 1u;
  }
  return 0;
}

void memcard_replay_end() {
  if (!replay_cards_in) return;
  for (int s = 0; s < 2; ++s) {
    clear_slot(cards[s]);
    move_slot(cards[s], replay_saved_cards[s]);
  }
  replay_cards_in = 0;
}

// ---- Rebinding ----------------------------------------------------------------------------

int memcard_rebind_dir(const char* folder) {
  if (replay_cards_in || !folder || !folder[0]) return -1;
  memcard_sync_pending();
  create_folder(folder);
  s_sandbox_dir = normal_folder(folder);
  int result = 0;
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    if (!c.present && c.path.empty()) continue;
    set_path(c, (std::string(folder) + "/card" + std::to_string(s + 1) + ".mcd").c_str());
    // Only a card that holds an image is written; an absent one has nothing
    // but zeros, which must never become a card file.
    if (!c.present) continue;
    c.dirty = 1;
    if (memcard_flush(s) != 0) result = -1;
  }
  memcard_sync_pending();
  return result;
}

void memcard_set_sandbox_dir(const char* folder) {
  if (!folder || !folder[0]) {
    s_sandbox_dir.clear();
    return;
  }
  create_folder(folder);
  s_sandbox_dir = normal_folder(folder);
}

int memcard_rebind_path(int slot, const char* path) {
  if (replay_cards_in || !valid(slot)) return -1;
  memcard_sync_pending();
  MemcardSlot& c = cards[slot];
  if (!path || !path[0]) {
    c.path.clear();
    c.present = 0;
    c.dirty = 0;
    return 0;
  }
  set_path(c, path);
  create_parent_folder(c.path.c_str());
  return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
  int result = 0;
  if (path1 && path1[0] && memcard_rebind_path(0, path1) != 0) result = -1;
  if (path2 && path2[0] && memcard_rebind_path(1, path2) != 0) result = -1;
  return result;
}

void memcard_reload_bound() {
  if (replay_cards_in) return;
  memcard_sync_pending();
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    const int fd = c.path.empty() ? -1 : open_card_file(c.path.c_str());
    if (fd >= 0) {
      c.present = load_card_image(s, fd) == 0 ? 1 : 0;
      c.dirty = 0;
      ::close(fd);
      continue;
    }
    free_extension(c);
    c.extension_overflow = 0;
    c.codec_rejected = 0;
    c.present = 0;
    c.dirty = 0;
  }
}

// ---- Launcher and debug views ---------------------------------------------------------------

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  *out = MemcardSummary{};
  out->total_entries = 15;
  if (!path || !path[0]) return 0;
  const int fd = open_card_file(path);
  if (fd < 0) return 0;
  out->exists = 1;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(kMemcardBytes));
  ssize_t got = 0;
  if (image) {
    got = read_full(fd, image, kMemcardBytes);
    if (got == static_cast<ssize_t>(kMemcardBytes) && image[0] == 'M' && image[1] == 'C') {
      out->valid_header = 1;
      for (int e = 0; e < 15; ++e) {
        const uint8_t first = image[(e + 1) * kMemcardSectorBytes];
        out->used[e] = (first >> 4) == 5 ? 1 : 0;
        out->used_entries += out->used[e];
      }
    }
    std::free(image);
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<uint64_t>(st.st_size);
  } else {
    out->size = got > 0 ? static_cast<uint64_t>(got) : 0;
  }
  ::close(fd);
  return 0;
}

int memcard_debug_info(int slot, const char** path, uint8_t header[2], int* present, int* dirty) {
  if (!valid(slot)) return -1;
  const MemcardSlot& c = cards[slot];
  if (path) *path = c.path.c_str();
  if (header) {
    header[0] = c.image[0];
    header[1] = c.image[1];
  }
  if (present) *present = c.present;
  if (dirty) *dirty = c.dirty;
  return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
  if (!valid(slot) || !cards[slot].present || !out || length == 0 || offset >= kMemcardBytes) return 0;
  const uint32_t n = length < kMemcardBytes - offset ? length : kMemcardBytes - offset;
  std::memcpy(out, cards[slot].image + offset, n);
  return n;
}
