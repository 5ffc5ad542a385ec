#pragma once
// Which product a replay belongs to: the mounted disc's boot serial and
// image (proved by its disc digest), the BIOS file stem, the boot mode and
// the build pin, which fill a replay's five identity tags; and the figures
// that are slow to get (the disc digest, the executable's SHA-256, the BIOS
// CRC-32), computed ahead on one background thread.
//
// Everything the prefetch thread touches is guarded by
// replay_identity_mutex(); a replay action that starts while a prefetch
// hashes a disc waits for it (the digest cache makes that rare).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct InputRouteDescription;

// The build pin: 40 lower-case hex digits of the source revision, or forty
// '0' when the build had none.
const char* replay_build_pin();

// The product texts (none means empty); the BIOS is kept as its file stem
// (no folders, no last extension; a leading '.' is not an extension). Clears
// the cached disc digest. Returns the stored stem.
const char* replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path);
// A run on the bundled BIOS has no BIOS file: its save-state folder token
// stands in for the stem.
void replay_identity_set_bios_stem(const char* stem);
void replay_identity_set_disc(const char* serial, const char* disc_path);
// Computes the disc digest unless cached; true when one is cached afterwards.
bool replay_identity_prefetch_disc_digest();
// Fills the identity of a replay (pin, serial, BIOS stem, boot mode, disc
// digest); false with the reason.
bool replay_identity_identity(InputRouteDescription* meta, bool bios_hle, bool boot_skip, char* reason,
                              std::size_t capacity);
// A disc change during the session: the running prefetch is stopped, the
// identity follows the new disc and a new prefetch starts.
void replay_identity_follow_disc(const char* serial, const char* disc_path);

// The background prefetch of the disc digest and the product facts.
void replay_digest_prefetch_start();
void replay_digest_thread_join();
// At the program's end: as replay_digest_thread_join, but the product hash
// in progress stops at once instead of being finished (nothing left can
// use it; one still asked for is taken again, whole).
void replay_digest_thread_stop();
std::mutex& replay_identity_mutex();

// Product facts: the running executable and the BIOS image. Setting another
// BIOS path forgets the facts.
void replay_product_set_exe_path(const char* path);
void replay_product_set_bios_path(const char* path);
// Computes the facts once; the caller holds replay_identity_mutex().
void replay_product_hash_locked();
// 64 lower-case hex digits, or empty when unknown (caller holds the mutex).
const std::string& replay_product_exe_sha256_locked();
// The BIOS image's CRC-32; false when it is unknown (caller holds the mutex).
bool replay_product_bios_crc_locked(uint32_t* crc);

// The disc serial last set (for file names); empty when none.
std::string replay_disc_serial();

// Session start: the prefetch is stopped, the product, digest cache,
// executable and BIOS paths are set, and the prefetch starts again.
void replay_identity_session_start(const char* serial, const char* disc_path, const char* bios_path,
                                   const char* bios_stem_override, const char* cache_path);
