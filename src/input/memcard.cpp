#include "input/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/lock_file.h"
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
  // Saves that failed (a full disk, an I/O error) since the last one that
  // reached the file, why the last one failed, and host frames since the
  // last try: a failed save is kept in memory and tried again.
  uint32_t failures = 0;
  std::string failure;
  int retry_frames = 0;
  // The other file the unsaved image was written to when it could not
  // reach its own (empty: none since the image last changed).
  std::string kept_at;
  // Whether the player was told of the unsaved image since it last changed
  // (the end of a run may ask to keep it more than once: said once).
  bool unsaved_told = false;
  // The lock on the card file while the slot is bound to it (-1: none).
  int lock_fd = -1;
};

MemcardSlot cards[2];
MemcardSlot replay_saved_cards[2];
int32_t replay_cards_in = 0;
MemcardExtensionLoadFn extension_load = nullptr;
MemcardExtensionSaveFn extension_save = nullptr;

// The folder of the last memcard_rebind_dir: netplay's private card folder.
std::string s_sandbox_dir;

// Published files whose rename is not yet durable, by slot (the file written
// at publish time), and host frames since the last publish.
std::string s_unsynced_path[2];
int s_idle_frames = 0;
constexpr int kIdleFramesBeforeSync = 30;
// Host frames between the tries of a save that failed.
constexpr int kRetryFrames = 120;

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
  c.failures = 0;
  c.failure.clear();
  c.retry_frames = 0;
  c.kept_at.clear();
  c.unsaved_told = false;
  if (c.lock_fd >= 0) ::close(c.lock_fd);
  c.lock_fd = -1;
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
  to.failures = from.failures;
  to.failure = from.failure;
  to.retry_frames = from.retry_frames;
  to.kept_at = from.kept_at;
  to.unsaved_told = from.unsaved_told;
  if (to.lock_fd >= 0 && to.lock_fd != from.lock_fd) ::close(to.lock_fd);
  to.lock_fd = from.lock_fd;
  from.lock_fd = -1;
  from.extension = nullptr;
  from.extension_len = 0;
  clear_slot(from);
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

void tell_failure(int slot, const std::string& line, const std::string& osd) {
  MemcardSlot& c = cards[slot];
  if (c.failures++ % 600 != 0) return;
  tell(line + (c.failures > 1 ? " (" + std::to_string(c.failures) + " saves failed)" : std::string()), osd);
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

// ---- One program per card file ----
//
// Two programs bound to one card file would each rewrite the whole image
// from their own copy, and the last writer would wipe the other's saves. A
// slot holds an exclusive lock on its card file (".<name>.lock" beside the
// file a link leads to, since every save replaces the card file itself) for
// as long as it is bound to it; a card file another program holds is not
// bound, and the player is told why.

std::string lock_path_of(const std::string& path) {
  const std::filesystem::path target(card_target(path));
  return (target.parent_path() / ("." + target.filename().string() + ".lock")).string();
}

bool same_file(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Binds the slot to `path` (its lock moves with it). False, with the slot
// as it was and the player told, when the card file is in use by another
// program or by the other slot.
bool set_path(int slot, const std::string& path) {
  MemcardSlot& c = cards[slot];
  const std::string lock = lock_path_of(path);
  if (c.lock_fd >= 0 && same_file(c.lock_fd, lock)) {
    c.path = path;
    c.refusals = 0;
    return true;
  }
  const MemcardSlot& other = cards[1 - slot];
  if (other.lock_fd >= 0 && same_file(other.lock_fd, lock)) {
    tell(card_name(slot) + " (" + path + ") is the same file as " + card_name(1 - slot) + " (" + other.path +
             "); the slot stays empty so that one card's saves do not overwrite the other's",
         "Memory card " + std::to_string(slot + 1) + " is the same file as card " + std::to_string(2 - slot) +
             ": no card inserted");
    return false;
  }
  const psx::LockFileResult taken = psx::take_lock_file(lock);
  if (taken.state == psx::LockFileState::held_elsewhere) {
    const std::string who = taken.holder > 0 ? "another Kestralon (process " + std::to_string(taken.holder) + ")"
                                             : std::string("another Kestralon");
    tell(card_name(slot) + " (" + path + ") is in use by " + who +
             "; the slot stays empty so that neither overwrites the other's saves",
         "Memory card " + std::to_string(slot + 1) + " is in use by another program: no card inserted");
    return false;
  }
  // A folder that takes no lock file (read-only, or the card does not exist
  // and cannot be made there) still has its card; a second program on it
  // would go unnoticed, and the player hears of it.
  if (taken.state == psx::LockFileState::error)
    std::fprintf(stderr, "kestralon: %s (%s) not locked (%s); a second program on it would go unnoticed\n",
                 card_name(slot).c_str(), path.c_str(), taken.error.c_str());
  if (c.lock_fd >= 0) ::close(c.lock_fd);
  c.lock_fd = taken.fd;
  c.path = path;
  c.refusals = 0;
  return true;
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

// The bytes a card file holds after its image, read to at most
// kMemcardMaxExtension (a malloc'd copy, null when there are none); false
// when there are more, or they cannot be read.
bool read_extension(int fd, uint8_t** out, uint32_t* len) {
  *out = nullptr;
  *len = 0;
  uint8_t first = 0;
  const ssize_t one = read_full(fd, &first, 1);
  if (one < 0) return false;
  if (one == 0) return true;
  uint8_t* ext = static_cast<uint8_t*>(std::malloc(kMemcardMaxExtension + 1));
  if (!ext) return false;
  ext[0] = first;
  const ssize_t more = read_full(fd, ext + 1, kMemcardMaxExtension);
  if (more < 0 || 1 + static_cast<std::size_t>(more) > kMemcardMaxExtension) {
    std::free(ext);
    return false;
  }
  *out = ext;
  *len = static_cast<uint32_t>(1 + more);
  return true;
}

// A card file of another format: a header in front of a whole card image
// (the file is the header and then 131,072 bytes). Its first bytes are not a
// card's "MC" frame, and the frame that follows the header is one, with its
// check byte. The header's length, or 0 for a raw card (extension bytes
// after the image are this format's own).
uint32_t header_in_front(const uint8_t* image, const uint8_t* extension, uint32_t extension_len) {
  if (image[0] == 'M' && image[1] == 'C') return 0;
  if (!extension || extension_len == 0) return 0;
  const uint32_t front = extension_len;
  uint8_t frame[kMemcardSectorBytes];
  for (uint32_t i = 0; i < kMemcardSectorBytes; ++i) {
    const uint32_t at = front + i;
    frame[i] = at < kMemcardBytes ? image[at] : extension[at - kMemcardBytes];
  }
  if (frame[0] != 'M' || frame[1] != 'C') return 0;
  uint8_t x = 0;
  for (uint32_t i = 0; i + 1 < kMemcardSectorBytes; ++i) x ^= frame[i];
  return x == frame[kMemcardSectorBytes - 1] ? front : 0;
}

// Why a card file is not put in its slot, in the words that follow the
// card's name and path: one too short to hold an image (`whole` false), or a
// card behind another format's header of `front` bytes. "" when neither.
std::string refusal_words(uint64_t file_size, bool whole, uint32_t front) {
  if (!whole)
    return "is " + std::to_string(file_size) + " bytes, not a card image of " + std::to_string(kMemcardBytes) +
           "; the slot stays empty";
  if (front)
    return "is " + std::to_string(file_size) + " bytes: a card image with " + std::to_string(front) +
           " bytes of another card format's header in front of it, not a raw card; the slot stays empty so that "
           "the card inside is not overwritten (a raw card image of " + std::to_string(kMemcardBytes) +
           " bytes made from it can be used)";
  return std::string();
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
    tell(card_name(slot) + " (" + c.path + ") " + refusal_words(c.file_size, false, 0),
         "Memory card " + std::to_string(slot + 1) + ": wrong file size, no card inserted");
    return -1;
  }
  if (!read_extension(fd, &c.extension, &c.extension_len)) c.extension_overflow = 1;
  if (const uint32_t front = c.extension_overflow ? 0 : header_in_front(c.image, c.extension, c.extension_len)) {
    tell(card_name(slot) + " (" + c.path + ") " + refusal_words(c.file_size, true, front),
         "Memory card " + std::to_string(slot + 1) + ": not a raw card image, no card inserted");
    free_extension(c);
    return -1;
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

// Makes a published file's rename durable (its bytes were synchronised
// before the rename).
void sync_folder_of(const char* path) {
  std::string folder = ".";
  if (const char* slash = std::strrchr(path, '/')) folder = slash == path ? "/" : std::string(path, slash);
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The counter in the temporary files' names.
uint32_t sequence = 0;

// A fresh temporary beside the card file, "<card>.tmp.<pid>.<n>", made
// exclusively with mode 0600 (a name that is taken is skipped, 32 tries);
// -1 with errno set when none could be made.
int create_card_temp(const std::string& target, std::string* tmp) {
  int err = EEXIST;
  for (int i = 0; i < 32; ++i) {
    const std::string name = target + ".tmp." + std::to_string(static_cast<unsigned long>(::getpid())) + "." +
                             std::to_string(++sequence);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *tmp = name;
      return fd;
    }
    err = errno;
  }
  errno = err;
  return -1;
}

// Writes the image and the extension bytes to a fresh temporary beside the
// card file (the file a link leads to, so a linked card kept elsewhere gets
// the save), synchronises it to disk, gives it the card file's own mode and
// renames it over the card file: what the rename puts in place is on the
// disk, so the status byte the game gets tells the truth even when the disk
// could not take the bytes until they were flushed. A read-only card is not
// written (-2, said once in a while). The old file stays intact on any
// failure; the temporary never remains.
int publish_card(int slot, const uint8_t* ext, uint32_t ext_len, bool quiet) {
  MemcardSlot& c = cards[slot];
  const std::string target = card_target(c.path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (exists && ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    if (!quiet)
      tell_refusal(slot, card_name(slot) + " (" + target + ") is read-only; the save was not written",
                   "Memory card " + std::to_string(slot + 1) + " is read-only: save not written");
    c.failure = "the card file is read-only";
    return -2;
  }
  // Why a save failed, in the system's words (a full disk says so).
  auto failed = [&](int err, const std::string& fallback) {
    c.failure = err != 0 ? std::string(std::strerror(err)) : fallback;
    return -1;
  };
  std::string tmp, why;
  const int fd = create_card_temp(target, &tmp);
  if (fd < 0) return failed(errno, "no temporary file could be made beside the card");
  errno = 0;
  bool ok = write_full(fd, c.image, kMemcardBytes);
  if (ok && ext && ext_len) ok = write_full(fd, ext, ext_len);
  if (ok) ok = ::fsync(fd) == 0;
  // A card shared with others keeps its permissions.
  if (ok && exists) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  int err = ok ? 0 : errno;
  if (::close(fd) != 0) {
    if (ok) err = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return failed(err, "the card could not be written");
  }
  if (!psx::publish_temp(tmp, target, true, false, &why)) return failed(0, why);
  c.failure.clear();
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
  std::string path;
  if (bind && bind->path && bind->path[0]) {
    path = bind->path;
  } else if (folder && folder[0]) {
    path = std::string(folder) + "/card" + std::to_string(slot + 1) + ".mcd";
  } else {
    return;
  }
  if (!set_path(slot, path)) return;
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
  // The cards bound until now go; a change that never reached its file is
  // kept in another one first.
  memcard_keep_unsaved();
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
  cards[slot].kept_at.clear();
  cards[slot].unsaved_told = false;
  return 0;
}

// ---- Publishing -----------------------------------------------------------------------

namespace {

// Writes a card whose changes cannot reach its own file, whole, to another
// file, so that the save outlives the run: beside the card (a read-only
// card), else in the temporary folder, else in the home folder (a full
// disk). The player is told where, or that it could be kept nowhere.
void keep_unsaved(int slot) {
  MemcardSlot& c = cards[slot];
  if (c.kept_at.empty()) {
    std::string bytes(reinterpret_cast<const char*>(c.image), kMemcardBytes);
    if (c.extension && c.extension_len) bytes.append(reinterpret_cast<const char*>(c.extension), c.extension_len);
    const char* tmp = std::getenv("TMPDIR");
    const char* home = std::getenv("HOME");
    // A name of its own (the time, the process, a count), so that no file
    // kept before, by this run or an earlier one, is replaced.
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
    const std::string stem = "kestralon-unsaved-card" + std::to_string(slot + 1) + "-" + when + "-" +
                             std::to_string(::getpid());
    std::vector<std::filesystem::path> tried;
    for (const std::filesystem::path& folder :
         {std::filesystem::path(card_target(c.path)).parent_path(),
          std::filesystem::path(tmp && tmp[0] ? tmp : "/tmp"), std::filesystem::path(home ? home : "")}) {
      if (folder.empty() || std::find(tried.begin(), tried.end(), folder) != tried.end()) continue;
      tried.push_back(folder);
      std::filesystem::path file = folder / (stem + ".mcd");
      std::error_code ec;
      for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(file, ec)) && n < 100; ++n)
        file = folder / (stem + "-" + std::to_string(n) + ".mcd");
      if (psx::atomic_write_file(file, bytes, nullptr)) {
        c.kept_at = file.string();
        break;
      }
    }
  }
  if (c.unsaved_told) return;
  c.unsaved_told = true;
  const std::string why = c.failure.empty() ? std::string("the save was not written") : c.failure;
  const std::string n = std::to_string(slot + 1);
  if (!c.kept_at.empty())
    tell(card_name(slot) + " (" + c.path + ") was not saved (" + why + "); its unsaved contents are kept in " +
             c.kept_at + ": copy that file over the card to keep them",
         "Memory card " + n + " not saved: kept in " + c.kept_at);
  else
    tell(card_name(slot) + " (" + c.path + ") was not saved (" + why +
             ") and could not be kept in any other file; its changes since the last save are lost",
         "Memory card " + n + " not saved: its changes are lost");
}

// The slot lets go of its card file (and its lock); an unsaved change is
// kept in another file first.
void unbind(int slot) {
  MemcardSlot& c = cards[slot];
  if (c.dirty && !c.path.empty()) keep_unsaved(slot);
  c.path.clear();
  c.present = 0;
  c.dirty = 0;
  if (c.lock_fd >= 0) ::close(c.lock_fd);
  c.lock_fd = -1;
}

bool disk_full(const std::string& why) {
  return why == std::strerror(ENOSPC) || why == std::strerror(EDQUOT) || why == std::strerror(EFBIG);
}

// Records a publish's result. A failed save stays in memory (the slot stays
// dirty) and is tried again; the player hears of the failure (unless this was
// a quiet try: a try again, or the last one before the card is kept
// elsewhere, which says so itself) and of the save that reaches the file
// after it.
int settle_flush(int slot, int result, bool quiet) {
  MemcardSlot& c = cards[slot];
  c.last_flush = result;
  c.retry_frames = 0;
  if (result == 0) {
    c.dirty = 0;
    c.kept_at.clear();
    c.unsaved_told = false;
    if (c.failures) {
      c.failures = 0;
      tell(card_name(slot) + " (" + c.path + ") saved: the kept save reached the file",
           "Memory card " + std::to_string(slot + 1) + " saved");
    }
  } else if (result == -1 && !quiet) {
    const std::string n = std::to_string(slot + 1);
    tell_failure(slot, card_name(slot) + " (" + c.path + ") could not be saved: " + c.failure +
                           "; the save is kept and tried again",
                 disk_full(c.failure) ? "Memory card " + n + ": disk full, save not written"
                                      : "Memory card " + n + ": save not written (" + c.failure + ")");
  }
  return result;
}

int flush_slot(int slot, bool quiet) {
  MemcardSlot& c = cards[slot];
  if (c.extension_overflow || c.codec_rejected) {
    if (c.extension_overflow && !quiet)
      tell_refusal(slot, card_name(slot) + " (" + c.path + ") is " + std::to_string(c.file_size) +
                             " bytes, more than a card image and the bytes kept after it; the save was not written",
                   "Memory card " + std::to_string(slot + 1) + ": wrong file size, save not written");
    c.failure = c.extension_overflow ? "the card file is too long to be kept whole"
                                     : "the card codec refused the card";
    c.last_flush = -2;
    return c.last_flush;
  }
  if (extension_save) {
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kMemcardMaxExtension));
    if (!buf) {
      c.failure = std::strerror(ENOMEM);
      return settle_flush(slot, -1, quiet);
    }
    const int64_t n = extension_save(slot, c.image, buf, kMemcardMaxExtension);
    if (n < 0 || n > static_cast<int64_t>(kMemcardMaxExtension)) {
      std::free(buf);
      c.failure = "the card codec refused the save";
      c.last_flush = -2;
      return c.last_flush;
    }
    const int result = publish_card(slot, buf, static_cast<uint32_t>(n), quiet);
    if (result == 0) {
      free_extension(c);
      c.extension = buf;
      c.extension_len = static_cast<uint32_t>(n);
    } else {
      std::free(buf);
    }
    return settle_flush(slot, result, quiet);
  }
  return settle_flush(slot, publish_card(slot, c.extension, c.extension_len, quiet), quiet);
}

}  // namespace

int memcard_flush(int slot) {
  if (!valid(slot)) return -1;
  MemcardSlot& c = cards[slot];
  if (replay_cards_in || !c.dirty || c.path.empty()) return c.last_flush;
  return flush_slot(slot, false);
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
    sync_folder_of(s_unsynced_path[s].c_str());
    s_unsynced_path[s].clear();
  }
  s_idle_frames = 0;
}

int memcard_sync_pending_count() { return (s_unsynced_path[0].empty() ? 0 : 1) + (s_unsynced_path[1].empty() ? 0 : 1); }

void memcard_idle_sync_tick() {
  // A save that failed for want of room (or another I/O failure) is tried
  // again every couple of seconds, so it reaches the file once there is
  // room, even when the game writes nothing more.
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    if (replay_cards_in || !c.dirty || c.path.empty() || c.last_flush != -1) continue;
    if (++c.retry_frames >= kRetryFrames) flush_slot(s, true);
  }
  if (s_unsynced_path[0].empty() && s_unsynced_path[1].empty()) return;
  if (++s_idle_frames >= kIdleFramesBeforeSync) memcard_sync_pending();
}

int memcard_keep_unsaved() {
  int unsaved = 0;
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    if (replay_cards_in || !c.dirty || c.path.empty()) continue;
    if (flush_slot(s, true) == 0) continue;
    keep_unsaved(s);
    ++unsaved;
  }
  return unsaved;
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
    if (!set_path(s, std::string(folder) + "/card" + std::to_string(s + 1) + ".mcd")) {
      unbind(s);
      result = -1;
      continue;
    }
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
  if (!path || !path[0]) {
    unbind(slot);
    return 0;
  }
  create_parent_folder(path);
  if (!set_path(slot, path)) {
    unbind(slot);
    return -1;
  }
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
    // The image is replaced by the file's: a change that never reached a
    // file is kept in another one first.
    if (c.dirty && !c.path.empty()) keep_unsaved(s);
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
    const bool whole = got == static_cast<ssize_t>(kMemcardBytes);
    if (whole && image[0] == 'M' && image[1] == 'C') {
      out->valid_header = 1;
      for (int e = 0; e < 15; ++e) {
        const uint8_t first = image[(e + 1) * kMemcardSectorBytes];
        out->used[e] = (first >> 4) == 5 ? 1 : 0;
        out->used_entries += out->used[e];
      }
    }
    // What the start would say of this file, read as the start reads it.
    uint32_t front = 0;
    if (whole && !out->valid_header) {
      uint8_t* extension = nullptr;
      uint32_t extension_len = 0;
      if (read_extension(fd, &extension, &extension_len)) front = header_in_front(image, extension, extension_len);
      std::free(extension);
    }
    std::snprintf(out->refusal, sizeof out->refusal, "%s", refusal_words(file_size_of(fd), whole, front).c_str());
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
