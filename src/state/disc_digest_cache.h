#pragma once
// SHA-256 digests of disc image files, remembered across runs in a small
// text cache ("disc_digests.tsv"): one appended line per hashed file, keyed
// by its size, modification time and a quick digest of its first and last
// 64 KiB. Hashing a whole disc takes seconds; a cached one costs a stat, two
// small reads and a scan of the cache.
//
//   <size>\t<mtime>\t<quick key, 16 hex>\t<SHA-256, 64 hex>\t<path>\n
//
// Lines are appended, and the cache is best effort: a cache that cannot be
// read or written only costs speed. It is read only up to 16 MiB; before it
// would grow past that it is rewritten (atomically) with the newest line of
// each file alone. Only a regular file is read or appended to, and opening
// it never waits (a FIFO planted under its name is not a cache). A hash
// running on another thread can be cancelled (it then fails, and nothing is
// cached).

#include <cstdint>
#include <string>

inline constexpr const char* kDiscDigestCacheName = "disc_digests.tsv";

// The cache file (none or empty: no cache).
void disc_digest_cache_set_path(const char* path);
std::string disc_digest_cache_path();
// Sets or clears the cancel flag; returns the flag.
int disc_digest_cache_cancel(int cancel);
int disc_digest_cache_cancelled();

// Rewrites the cache with the newest well-formed line of each file (the
// oldest files dropped while it would fill more than half the bound); what
// the cache grows past its bound gets. False when there is no cache or it
// cannot be rewritten.
bool disc_digest_cache_compact();

// The SHA-256 of the whole file, without the cache.
bool disc_digest_full_sha256(const char* path, uint8_t out[32]);
// The same through the cache (a miss is hashed and appended).
bool disc_digest_cache_sha256(const char* path, uint8_t out[32]);

// The digest of a disc image: a cue sheet (kind 1) digests the sheet and
// each of its BINARY tracks in order; any other file (kind 2) is its own
// SHA-256. Every file hash goes through the cache when use_cache is set.
// Null on success (outputs written only then), else the reason: "no disc is
// mounted", "cannot read the disc image", "cannot read the cue sheet", "cue
// FILE line is not a quoted BINARY track", "cue track path too long",
// "cannot read a cue track", "cue sheet has no tracks".
const char* disc_digest_path(const char* path, uint8_t* kind, uint8_t digest[32], bool use_cache);

// Lower-case hex of n bytes.
std::string disc_digest_hex(const uint8_t* bytes, std::size_t n);
