/*
 * Establishes what a replay was made with: build pin, disc serial and digest, BIOS, boot mode and
 * executable hash. A session start or disc change first stops the worker thread, then stores the
 * new names under the identity mutex, then starts the worker again to hash ahead of need. The
 * worker holds that mutex for its whole run, so whoever takes it waits for the hashes, and nobody
 * may join the worker while holding it. Results are cached until the disc or BIOS path changes.
 */
#include "state/replay_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "core/psx_sha256.h"
#include "state/disc_digest_cache.h"
#include "state/input_route_v3.h"
#include "state/session_state.h"

const char* replay_build_pin_raw();

namespace {

std::mutex s_replay_identity_mutex;

// Product identity.
char s_serial[128];
char s_disc[4096];
char s_bios_stem[128];
uint32_t s_digest_kind = 0;
uint8_t s_digest[32];
// True only while s_digest and s_digest_kind belong to the disc in s_disc.
bool s_digest_cached = false;

// Product facts.
std::string s_exe_path;
std::string s_bios_path;
std::string s_exe_sha256;
uint32_t s_bios_crc = 0;
bool s_bios_crc_valid = false;
// Means an attempt was made, not that it succeeded: an unreadable file is not tried again until
// the BIOS path changes.
bool s_product_hashed = false;
// Set while the program ends: the product hash (tens of megabytes of
// SHA-256 on the prefetch thread) stops at its next piece instead of
// holding the exit, and is taken again if anything still asks for it.
std::atomic<bool> s_product_cancel{false};

std::thread s_prefetch;
bool s_join_registered = false;
std::string s_replay_disc_serial;

// Cuts text that is too long, ends it with a null and treats a null pointer as empty.
void copy_text(char* out, std::size_t capacity, const char* text) {
  std::snprintf(out, capacity, "%s", text ? text : "");
}

// Both slash kinds separate folders, and only the last extension goes: "bios/foo.v2.bin" gives
// "foo.v2". A leading dot is kept, so ".bin" stays whole.
std::string stem_of(const char* path) {
  std::string name = path ? path : "";
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

// Reads a file in 1 MiB pieces; true only when the read reached its end
// (false also when `cancel` is set before a piece).
template <typename Fn>
bool read_pieces(const std::string& path, Fn&& fn, const std::atomic<bool>* cancel = nullptr) {
  // Without O_NONBLOCK, opening a FIFO could hang before the regular-file check below gets to
  // refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::vector<uint8_t> piece(1u << 20);
  bool ok = true;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      ok = false;
      break;
    }
    const ssize_t r = ::read(fd, piece.data(), piece.size());
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    // Pieces are handed over before the outcome is known, so callers must keep their result only
    // when this function returns true.
    fn(piece.data(), static_cast<std::size_t>(r));
  }
  ::close(fd);
  return ok;
}

}  // namespace

const char* replay_build_pin() {
  static char s_pin[41];
  // An empty first character marks the pin as not yet checked. Anything but 40 lowercase hex
  // digits, even uppercase ones, is replaced by 40 zeros, so the result keeps its length.
  if (!s_pin[0]) {
    const char* raw = replay_build_pin_raw();
    bool ok = raw && std::strlen(raw) == 40;
    for (int i = 0; ok && i < 40; ++i) ok = (raw[i] >= '0' && raw[i] <= '9') || (raw[i] >= 'a' && raw[i] <= 'f');
    copy_text(s_pin, sizeof s_pin, ok ? raw : "0000000000000000000000000000000000000000");
  }
  return s_pin;
}

std::mutex& replay_identity_mutex() { return s_replay_identity_mutex; }

const char* replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path) {
  copy_text(s_serial, sizeof s_serial, serial);
  copy_text(s_disc, sizeof s_disc, disc_path);
  copy_text(s_bios_stem, sizeof s_bios_stem, stem_of(bios_path).c_str());
  // The old digest may belong to another disc, so the next request has to take it again.
  s_digest_cached = false;
  return s_bios_stem;
}

void replay_identity_set_bios_stem(const char* stem) { copy_text(s_bios_stem, sizeof s_bios_stem, stem); }

void replay_identity_set_disc(const char* serial, const char* disc_path) {
  copy_text(s_serial, sizeof s_serial, serial);
  copy_text(s_disc, sizeof s_disc, disc_path);
  s_digest_cached = false;
}

bool replay_identity_prefetch_disc_digest() {
  if (s_digest_cached) return true;
  uint8_t kind = 0;
  // The digest is marked cached only after success, so a cancelled or failed attempt is repeated
  // by the next request.
  if (disc_digest_path(s_disc, &kind, s_digest, true) != nullptr) return false;
  s_digest_kind = kind;
  s_digest_cached = true;
  return true;
}

// Takes no lock itself, yet it shares the digest fields with the worker, so the caller must hold
// the identity mutex. It can be slow when the digest is not cached, and on refusal meta is left
// untouched.
bool replay_identity_identity(InputRouteDescription* meta, bool bios_hle, bool boot_skip, char* reason,
                              std::size_t capacity) {
  const auto refuse = [&](const char* why) {
    if (reason && capacity) std::snprintf(reason, capacity, "%s", why);
    return false;
  };
  if (!meta) return refuse("out of memory");
  if (!s_serial[0] || !s_bios_stem[0]) return refuse("a disc with a boot serial and a BIOS file are required");
  if (!s_digest_cached) {
    uint8_t kind = 0;
    if (const char* why = disc_digest_path(s_disc, &kind, s_digest, true)) return refuse(why);
    s_digest_kind = kind;
    s_digest_cached = true;
  }
  meta->identity_present = 1;
  copy_text(meta->pin, sizeof meta->pin, replay_build_pin());
  copy_text(meta->disc_serial, sizeof meta->disc_serial, s_serial);
  copy_text(meta->bios, sizeof meta->bios, s_bios_stem);
  // With the HLE BIOS, a skipped boot gives "hle" and a full one "hle-calls"; without it the same
  // two cases give "hle-boot" and "lle".
  const char* mode = bios_hle ? (boot_skip ? "hle" : "hle-calls") : (boot_skip ? "hle-boot" : "lle");
  copy_text(meta->boot_mode, sizeof meta->boot_mode, mode);
  meta->disc_digest_kind = static_cast<uint8_t>(s_digest_kind);
  std::memcpy(meta->disc_digest, s_digest, 32);
  return true;
}

void replay_digest_thread_join() {
  // Cancelling first keeps the join short. The caller must not hold the identity mutex, or a
  // worker waiting for it would never finish.
  disc_digest_cache_cancel(1);
  if (s_prefetch.joinable()) s_prefetch.join();
  // The flag only stops the prefetch: a digest asked for afterwards (a replay
  // saved by a later exit handler, a rematch) is taken, not refused.
  disc_digest_cache_cancel(0);
}

void replay_digest_thread_stop() {
  // Also stops the executable hash, which a plain join would wait for; the flag is cleared so that
  // later requests can hash.
  s_product_cancel.store(true);
  replay_digest_thread_join();
  s_product_cancel.store(false);
}

void replay_digest_prefetch_start() {
  // Assigning to a std::thread that is still joinable ends the program, as does destroying one,
  // hence this join and the exit handler below.
  if (s_prefetch.joinable()) s_prefetch.join();
  if (!s_join_registered) {
    s_join_registered = true;
    std::atexit(replay_digest_thread_stop);
  }
  s_prefetch = std::thread([] {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_prefetch_disc_digest();
    replay_product_hash_locked();
  });
}

void replay_identity_follow_disc(const char* serial, const char* disc_path) {
  // The worker must be finished before the lock is taken; otherwise this call would wait for a
  // digest of the disc being replaced.
  replay_digest_thread_join();
  disc_digest_cache_cancel(0);
  {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_set_disc(serial, disc_path);
    input_route_session_set_disc(serial ? serial : "", disc_path ? disc_path : "");
  }
  // Kept apart from s_serial so that replay_disc_serial can read it without the mutex, and so
  // without waiting for the hashes.
  s_replay_disc_serial = serial ? serial : "";
  replay_digest_prefetch_start();
}

// Does not clear s_product_hashed, so the path counts only for a hash not yet taken.
void replay_product_set_exe_path(const char* path) { s_exe_path = path ? path : ""; }

void replay_product_set_bios_path(const char* path) {
  const std::string next = path ? path : "";
  if (next == s_bios_path) return;
  s_bios_path = next;
  // One flag covers both files, so a new BIOS path makes the executable be hashed again too.
  s_product_hashed = false;
  s_bios_crc_valid = false;
}

void replay_product_hash_locked() {
  if (s_product_hashed) return;
  s_product_hashed = true;
  if (!s_exe_path.empty()) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    if (read_pieces(
            s_exe_path, [&](const uint8_t* p, std::size_t n) { psx_sha256_update(&ctx, p, n); }, &s_product_cancel)) {
      uint8_t digest[32];
      psx_sha256_final(&ctx, digest);
      s_exe_sha256 = disc_digest_hex(digest, 32);
    } else if (s_product_cancel.load()) {
      // Stopped at exit: not hashed (the next ask hashes it whole).
      s_product_hashed = false;
      return;
    }
  }
  s_bios_crc_valid = false;
  if (!s_bios_path.empty()) {
    // The usual CRC-32 form: start from all ones, carry the value across pieces and invert it at
    // the end.
    uint32_t crc = 0xFFFFFFFFu;
    if (read_pieces(s_bios_path, [&](const uint8_t* p, std::size_t n) { crc = crc32_update(crc, p, n); })) {
      s_bios_crc = ~crc;
      s_bios_crc_valid = true;
    }
  }
}

const std::string& replay_product_exe_sha256_locked() { return s_exe_sha256; }

bool replay_product_bios_crc_locked(uint32_t* crc) {
  // The output stays as it was when no valid CRC exists.
  if (s_bios_crc_valid && crc) *crc = s_bios_crc;
  return s_bios_crc_valid;
}

std::string replay_disc_serial() { return s_replay_disc_serial; }

void replay_identity_session_start(const char* serial, const char* disc_path, const char* bios_path,
                                   const char* bios_stem_override, const char* cache_path) {
  static bool s_exe_set = false;
  replay_digest_thread_join();
  disc_digest_cache_cancel(0);
  {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    replay_identity_set_product(serial, disc_path, bios_path);
    // Must follow replay_identity_set_product, which has just derived the stem from the path and
    // would overwrite the override.
    if (bios_stem_override && *bios_stem_override) replay_identity_set_bios_stem(bios_stem_override);
    disc_digest_cache_set_path(cache_path);
    if (!s_exe_set) {
      s_exe_set = true;
      char exe[4096];
      // readlink adds no terminating null, so one byte is held back for it.
      const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
      if (n > 0) {
        exe[n] = '\0';
        replay_product_set_exe_path(exe);
      }
    }
    replay_product_set_bios_path(bios_path);
  }
  s_replay_disc_serial = serial ? serial : "";
  replay_digest_prefetch_start();
}
