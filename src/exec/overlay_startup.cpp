// The overlay loader's start-up, rescans, BIOS-resident preload, publication
// of freshly compiled libraries, and the candidate dumps of the debug server.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/env_switch.h"
#include "core/data_shards.h"
#include "core/memory.h"
#include "exec/exec_links.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"

// Brings the overlay loader up in a fixed order, then lets libraries in by two later routes. A
// rescan reads the cache directory again and preloads from its index, while a publication is
// opened first and admitted second, with this struct carrying the open library between the two
// steps. Whoever holds the struct owns the library until it goes to exactly one of commit or
// discard. Both routes stay shut until start-up sets s_active, and both give way to a tier hold, a
// load freeze or a netplay resimulation. The dumps only read the candidate table and format it as
// JSON into the caller's buffer.
struct OverlayPublication {
  void* lib;
  char path[kCachePathMax];
};

namespace {

// The canonical cache root, computed at the first publication and kept once
// that succeeds. A preparation may run on a worker thread.
std::mutex s_root_mutex;
std::string s_canonical_root;
// Set only after the root resolved, so a failed attempt leaves it false and the next publication
// tries again. Guarded by s_root_mutex together with the string.
bool s_root_computed = false;

bool canonical_root(std::string* out) {
  std::lock_guard<std::mutex> lock(s_root_mutex);
  if (!s_root_computed) {
    char buf[kCachePathMax];
    if (!overlay_path_canonicalize(overlay_loader_cache_dir(), buf, sizeof buf)) return false;
    s_canonical_root = buf;
    // Trailing separators go so that published_path can expect a separator right after the root's
    // length. A root of "/" becomes empty, and then the first character of an absolute path is
    // that separator.
    while (s_canonical_root.size() > 0 &&
           (s_canonical_root.back() == '/' || s_canonical_root.back() == '\\'))
      s_canonical_root.pop_back();
    s_root_computed = true;
  }
  *out = s_canonical_root;
  return true;
}


// The canonical path of a published library when it lies below the
// canonical cache root and has a library file name; empty otherwise (with
// the loader's message for a root that does not resolve).
std::string published_path(const char* path) {
  if (!path || !*path) return {};
  std::string root;
  if (!canonical_root(&root)) {
    ovl::set_last_msg("publication rejected: cache root %s does not canonicalize", overlay_loader_cache_dir());
    return {};
  }
  char canon[kCachePathMax];
  if (!overlay_path_canonicalize(path, canon, sizeof canon)) return {};
  const std::size_t n = root.size();
  // The prefix alone is not enough: with root /a/cache, the path /a/cache2/x matches all the
  // root's characters, but the next one is '2' and not a separator, so it is refused. A path
  // shorter than the root already fails the comparison.
  if (std::strncmp(canon, root.c_str(), n) != 0 || (canon[n] != '/' && canon[n] != '\\')) return {};
  const char* name = std::strrchr(canon, '/');
  name = name ? name + 1 : canon;
  // Null outputs: only whether the name parses matters here, not the parts it yields.
  if (!psx_overlay_cache_name_parse(name, nullptr, nullptr)) return {};
  return canon;
}

// Compares text exactly, so the caller has to pass the same spelling that s_loaded_paths holds.
bool path_loaded(const char* path) {
  for (const std::string& p : ovl::s_loaded_paths)
    if (p == path) return true;
  return false;
}

// An unsigned number with the usual prefixes (0x hexadecimal, a leading 0
// octal, else decimal).
uint32_t number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

// Reads a list of numbers separated by spaces, tabs or commas. "0x80010000,12" becomes two tokens
// and adds two entries. Zero is dropped, and text that does not start a number is skipped up to
// the next space.
void apply_native_block_switch() {
  const char* v = psx::env_get("PSX_NATIVE_BLOCK");
  if (!v || !*v) return;
  // Separators are rewritten in a copy, which leaves the environment's string intact for the
  // message at the end.
  std::string list(v);
  for (char& c : list)
    if (c == ',' || c == '\t') c = ' ';
  const char* p = list.c_str();
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char* end = nullptr;
    const unsigned long n = std::strtoul(p, &end, 0);
    if (end == p) {
      while (*p && *p != ' ') ++p;  // not a number: skipped
      continue;
    }
    if (n != 0) overlay_loader_native_block_add(static_cast<uint32_t>(n));
    // Parsing resumes where the number stopped, not at the next space: "12abc" adds 12, then "abc"
    // is skipped as a token that is no number.
    p = end;
  }
  // This is the size of the whole table after seeding, not a tally of the tokens read.
  const int count = ovl::s_native_block_count;
  ovl::set_last_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", count,
                    count == 1 ? "y" : "ies", v);
}

void apply_switches() {
  if (psx::env_set("PSX_OVERLAY_NATIVE_OFF")) {
    // A tier hold saves this value when it begins and restores it at the last release, so a 0 set
    // here stays in force after holds come and go.
    ovl::s_native_exec = 0;
    ovl::set_last_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  if (psx::env_set("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_set_irq_suppress(1, 0);
    ovl::set_last_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char* v = psx::env_get("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
    uint32_t n = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    // A value of 0, or text that is no number, becomes 1 here, because passing 0 would select full
    // suppression instead of an interval.
    if (n == 0) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    ovl::set_last_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (const char* v = psx::env_get("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
    const uint32_t n = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    overlay_loader_set_irq_budget(n);
    ovl::set_last_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
  }
  const bool no_cdrom = psx::env_set("PSX_OVERLAY_IRQ_NO_CDROM");
  const bool defer_cdrom = psx::env_set("PSX_OVERLAY_IRQ_DEFER_CDROM");
  // Both flags travel in one call, so either switch alone also passes the other's current value.
  if (no_cdrom || defer_cdrom) overlay_loader_set_irq_cdrom(no_cdrom, defer_cdrom);
  if (no_cdrom) ovl::set_last_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  if (defer_cdrom) ovl::set_last_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  if (psx::env_set("PSX_OVERLAY_IRQ_POST_PUMP")) {
    overlay_loader_set_irq_post_pump(1);
    ovl::set_last_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
  if (psx::env_set("PSX_OVERLAY_DIFF")) {
    overlay_loader_set_diff_mode(1);
    ovl::set_last_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char* v = psx::env_get("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
    const uint32_t addr = number(v);
    overlay_loader_set_diff_addr(addr);
    ovl::set_last_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", addr);
  }
}

// ---- Dumps -----------------------------------------------------------------------------

struct Json {
  char* buf;
  int size;
  int len = 0;
  // A null buffer is treated as size 0, which turns every add into a no-op and keeps len at 0.
  Json(char* b, int s) : buf(b), size(b ? s : 0) {
    if (size > 0) buf[0] = '\0';
  }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // One byte stays reserved for the terminator, so len never goes past size - 1.
    if (size <= 0 || len >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, static_cast<std::size_t>(size - len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text needed, not what it wrote. With size 10 and len 4
    // there are 6 bytes left: a result of 5 gives len 9, while a result of 8 was cut short and len
    // is set to 9 as well.
    if (n > 0) len = n >= size - len ? size - 1 : len + n;
  }
};

struct LiveCrc {
  uint32_t crc;
  int match;
};

// Recomputes the checksum of the candidate's ranges as they are now and compares it with the
// stored one. When the ranges cannot be read, it reports a live value of 0 and no match, even if
// the stored checksum is 0.
LiveCrc live_of(const ovl::OverlayCandidate& c) {
  uint32_t live = 0;
  const bool ok = ovl::ranges_live_crc(c.starts, c.sizes, c.nranges, &live);
  return LiveCrc{ok ? live : 0u, ok && live == c.crc ? 1 : 0};
}

}  // namespace

// Takes the lock because a preparation on a worker thread may be reading the root at the same
// moment.
void ovl::forget_canonical_root() {
  std::lock_guard<std::mutex> lock(s_root_mutex);
  s_canonical_root.clear();
  s_root_computed = false;
}

using namespace ovl;

// ---- Start-up ------------------------------------------------------------------------------

void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash) {
  native_hot_table_on();
  overlay_loader_set_cache_identity(cache_dir, game_id, config_hash);
  // The root is derived from the cache directory, so one kept from an earlier identity must go
  // once the identity has been set above.
  forget_canonical_root();
  ds_init(overlay_loader_cache_dir(), overlay_loader_game_id());
  overlay_loader_callbacks();
  scan_cache_dir();
  load_bios_resident_shards();
  apply_native_block_switch();
  apply_switches();
  // Set last: rescans, preparations and commits return early while it is 0, so none of them acts
  // on a half-built loader.
  s_active = 1;
}

// Loads the BIOS-resident libraries of the index that are not loaded yet and returns the number of
// candidates they added, not the number of libraries. Repeated calls are harmless to what is
// loaded, since known paths are skipped, which is why a rescan can call it again.
int load_bios_resident_shards() {
  int libraries = 0;
  int candidates = 0;
  const int count = overlay_cache_count();
  for (int i = 0; i < count; ++i) {
    CacheIndexEntry* e = overlay_cache_entry(i);
    // An entry qualifies only when its function count is nonzero and equals its indexed count: 12
    // of 12 loads, 11 of 12 is passed over.
    if (!e->bios_resident || e->funcs == 0 || e->funcs != e->indexed || e->shortfall_warned) continue;
    // Copied so that the path does not depend on the index entry while the load runs.
    const std::string path = e->path;
    if (path_loaded(path.c_str())) continue;
    const uint64_t t = g_exec_links.debug->host_span_begin();
    const int r = load_one_dll_impl(path.c_str(), nullptr);
    g_exec_links.debug->host_span_end(5, t, r > 0 ? r : 0);
    if (r > 0) {
      ++libraries;
      candidates += r;
    }
  }
  if (libraries > 0)
    set_last_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
  return candidates;
}

void overlay_loader_rescan() {
  if (!s_active) return;
  // The hold is tested before the freeze because overlay_loader_load_frozen also returns 1 during
  // a hold. In the other order the refusal would never be counted in the witness.
  if (overlay_tier_hold_active()) {
    overlay_tier_witness_admission_blocked();
    return;
  }
  if (overlay_loader_load_frozen() || overlay_loader_netplay_resimulating()) return;
  const uint64_t t = g_exec_links.debug->host_span_begin();
  scan_cache_dir();
  load_bios_resident_shards();
  // These two follow the scan and the preload, so the lazy loader starts its new generation with
  // the refreshed index in place.
  lazy_loader_gen_advance();
  lazy_forget_checked_regions();
  g_exec_links.debug->host_span_end(4, t, overlay_cache_count());
}

// ---- Publication ----------------------------------------------------------------------------

OverlayPublication* overlay_loader_prepare_published(const char* path) {
  if (!s_active) return nullptr;
  const std::string canon = published_path(path);
  if (canon.empty()) return nullptr;
  char err[256];
  void* lib = psx_overlay_posix_library_open(canon.c_str(), err, sizeof err);
  if (!lib) return nullptr;
  auto* h = new OverlayPublication{};
  h->lib = lib;
  // The text came out of a buffer of kCachePathMax bytes, so it fits here with its terminator.
  std::snprintf(h->path, sizeof h->path, "%s", canon.c_str());
  return h;
}

// Consumes the handle on every path and returns the load's result, or 0 when the publication is
// refused. The conditions are checked again because a hold, a freeze or another load of the same
// path may have arrived since the preparation.
int overlay_loader_commit_published(OverlayPublication* handle) {
  if (!handle) return 0;
  const uint64_t t = g_exec_links.debug->host_span_begin();
  int result = 0;
  void* lib = handle->lib;
  const std::string path = handle->path;
  delete handle;
  // Tested first so that a refusal caused by a hold reaches the witness; the freeze test below
  // would also catch it, but without counting it.
  if (overlay_tier_hold_active()) {
    overlay_tier_witness_admission_blocked();
    psx_overlay_posix_library_close(lib);
  } else if (overlay_loader_load_frozen() || overlay_loader_netplay_resimulating() || !s_active ||
             path.empty() || published_path(path.c_str()) != path || path_loaded(path.c_str())) {
    psx_overlay_posix_library_close(lib);
  } else {
    const uint64_t t5 = g_exec_links.debug->host_span_begin();
    // load_one_dll_impl owns the handle from here: it closes it on refusal.
    result = load_one_dll_impl(path.c_str(), lib);
    g_exec_links.debug->host_span_end(5, t5, result > 0 ? result : 0);
  }
  g_exec_links.debug->host_span_end(3, t, result > 0 ? result : 0);
  return result;
}

void overlay_loader_discard_prepared(OverlayPublication* handle) {
  if (!handle) return;
  psx_overlay_posix_library_close(handle->lib);
  delete handle;
}

// ---- Dumps -----------------------------------------------------------------------------------

int overlay_loader_dump_candidates(char* buf, int size) {
  Json j(buf, size);
  j.add("[");
  for (int32_t k = 0; k < s_cand_count; ++k) {
    // No entry is started within 160 bytes of the end: with a size of 1024 the list stops once the
    // length reaches 864.
    if (j.len + 160 >= size) break;
    const OverlayCandidate& c = s_cand[k];
    const LiveCrc live = live_of(c);
    j.add("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
          "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
          k ? "," : "", c.addr, c.state, c.nranges, c.crc, live.crc, live.match, c.val_gen,
          cand_pagegen_sum(c), c.dll, c.diff_passes);
  }
  j.add("]");
  return j.len;
}

int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, int size) {
  Json j(buf, size);
  // Drops the top three address bits, so 0x80012340 and 0xA0012340 both look up 0x00012340, the
  // form the candidates are compared in.
  const uint32_t phys = addr & 0x1FFFFFFFu;
  j.add("[");
  // The index k cannot decide the comma here, because the first matching candidate may sit
  // anywhere in the table.
  bool first = true;
  for (int32_t k = 0; k < s_cand_count; ++k) {
    const OverlayCandidate& c = s_cand[k];
    if (c.addr != phys) continue;
    if (j.len + 180 >= size) break;
    const LiveCrc live = live_of(c);
    j.add("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
          "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,"
          "\"diff_passes\":%u,\"device_touch\":%d}",
          first ? "" : ",", k, c.addr, c.seg, c.state, c.nranges, c.crc, live.crc, live.match, c.val_gen,
          cand_pagegen_sum(c), c.dll, c.diff_passes, c.device_touch);
    first = false;
  }
  j.add("]");
  return j.len;
}
