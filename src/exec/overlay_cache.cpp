// The overlay cache index: scans of the tag folders, the interface-tag sweep
// and the BIOS-resident markers. Nothing in the cache is ever deleted or
// rewritten here; the only file created is the empty interface-tag marker.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "overlay_codegen_hash.h"

namespace {

// Builds an in-memory index of the compiled overlay libraries found on disk and drops those whose
// interface tag differs from this build's. The identity set first fixes the folder names;
// scan_cache_dir then walks two back ends by three segment folders, adding files through
// add_scanned and checking each folder through sweep_one. Both work on the one shared vector, so
// adding or sweeping can move entries and leave earlier pointers into it stale. The first
// stale-cache message of the run is held for later queries.
std::vector<CacheIndexEntry> s_cache_idx;
std::string s_cache_dir;
std::string s_game_id;
uint32_t s_config_hash = 0;
std::string s_stale_cache_msg;
uint64_t s_abi_rejected = 0;

constexpr char kResidentText[] = "kestralon bios resident shard v1";

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string file_name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

struct ScanContext {
  uint32_t seg;
  uint8_t tier;
  bool full;
};

int add_scanned(const OverlayScanRecord* rec, void* user) {
  auto* ctx = static_cast<ScanContext*>(user);
  if (overlay_cache_find(rec->path)) return 0;  // existing entries keep their state
  if (s_cache_idx.size() >= static_cast<std::size_t>(kCacheIdxCap)) {
    ovl::set_last_msg(
        "*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their regions "
        "will run interpreted. Raise CACHE_IDX_CAP.",
        kCacheIdxCap, rec->path);
    ctx->full = true;
    return 1;
  }
  // Value-initialised so that the fields not set here, such as failed, loaded and funcs, start at
  // zero.
  CacheIndexEntry e{};
  e.region = rec->region;
  e.region_key = rec->region_key;
  e.seg = ctx->seg;
  e.mtime = rec->mtime;
  e.tier = ctx->tier;
  e.loaded_seen = -1;
  std::snprintf(e.path, sizeof e.path, "%s", rec->path);
  e.bios_resident = overlay_cache_resident_marker(e.path);
  s_cache_idx.push_back(e);
  return 0;
}

struct SweepContext {
  int rejected = 0;
  int kept = 0;
};

// Opens the library just long enough to ask for its interface tag. The result is always 0, so one
// bad file does not stop the sweep from testing the rest.
int sweep_one(const OverlayScanRecord* rec, void* user) {
  auto* ctx = static_cast<SweepContext*>(user);
  char err[256];
  void* lib = psx_overlay_posix_library_open(rec->path, err, sizeof err);
  bool rejected = false;
  if (!lib) {
    // A library that fails to open is dropped and counted for the folder, but not in the run's ABI
    // count, which overlay_cache_note_abi_rejected keeps for wrong tags.
    ovl::set_last_msg("ABI preflight rejecting unloadable %s: %s", rec->path, err);
    rejected = true;
  } else {
    auto abi = reinterpret_cast<PsxOverlayAbiFn>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
    // A library without the overlay_abi symbol is treated as having tag 0.
    const uint32_t tag = abi ? abi() : 0;
    // The tag is already copied, so the library can be closed before the comparison and stays
    // closed on both outcomes.
    psx_overlay_posix_library_close(lib);
    if (tag != PSX_OVERLAY_ABI_TAG) {
      char text[1024];
      std::snprintf(text, sizeof text,
                    "ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname "
                    "deletion: %s",
                    PSX_OVERLAY_ABI_TAG, tag, PSX_OVERLAY_ABI_TAG, rec->path);
      // Passed through %s because the text holds a file path, whose percent signs would otherwise
      // be read as format directives.
      ovl::set_last_msg("%s", text);
      overlay_cache_note_abi_rejected(text);
      rejected = true;
    }
  }
  if (!rejected) {
    ++ctx->kept;
    return 0;
  }
  ++ctx->rejected;
  // The last entry takes the rejected one's place; the file stays on disk.
  for (std::size_t i = 0; i < s_cache_idx.size(); ++i) {
    if (std::strcmp(s_cache_idx[i].path, rec->path) != 0) continue;
    // Rejecting B in A, B, C, D leaves A, D, C, so positions are not stable across a sweep. When
    // the match is itself last, it is assigned to itself and popped.
    s_cache_idx[i] = s_cache_idx.back();
    s_cache_idx.pop_back();
    break;
  }
  return 0;
}

}  // namespace

// ---- Identity --------------------------------------------------------------------------

void overlay_loader_set_cache_identity(const char* cache_dir, const char* game_id,
                                       uint32_t config_hash) {
  s_cache_dir.assign(cache_dir ? cache_dir : "");
  if (s_cache_dir.size() > 511) s_cache_dir.resize(511);
  s_game_id.assign(game_id ? game_id : "");
  if (s_game_id.size() > 63) s_game_id.resize(63);
  s_config_hash = config_hash;
}

const char* overlay_loader_cache_dir() { return s_cache_dir.c_str(); }
const char* overlay_loader_game_id() { return s_game_id.c_str(); }
uint32_t overlay_loader_config_hash() { return s_config_hash; }

std::string overlay_cache_tag_name() {
  char name[64];
  std::snprintf(name, sizeof name, "cg%d_%08x_gc%08x_f%u", PSX_OVERLAY_CODEGEN_VER,
                static_cast<unsigned>(PSX_OVERLAY_CODEGEN_HASH), s_config_hash,
                static_cast<unsigned>(PSX_OVERLAY_FLAVOR));
  return name;
}

bool overlay_cache_tag_folder(const char* backend, std::string* out) {
  char path[1024];
  const int n = std::snprintf(path, sizeof path, "%s/%s/%s/%s/%s", s_cache_dir.c_str(),
                              s_game_id.c_str(), backend, PSX_OVERLAY_ARCH_ABI,
                              overlay_cache_tag_name().c_str());
  // A cut or overlong path is refused here: n is the full length needed, so 767 characters pass
  // and 768 fail, leaving room for the terminator in a kCachePathMax buffer.
  if (n < 0 || n > kCachePathMax - 1) return false;
  if (out) *out = path;
  return true;
}

// ---- The index --------------------------------------------------------------------------

const std::vector<CacheIndexEntry>& overlay_cache_index() { return s_cache_idx; }

CacheIndexEntry* overlay_cache_entry(int i) {
  return i >= 0 && static_cast<std::size_t>(i) < s_cache_idx.size() ? &s_cache_idx[static_cast<std::size_t>(i)]
                                                                     : nullptr;
}

int overlay_cache_count() { return static_cast<int>(s_cache_idx.size()); }

CacheIndexEntry* overlay_cache_find(const char* path) {
  if (!path) return nullptr;
  for (CacheIndexEntry& e : s_cache_idx)
    if (std::strcmp(e.path, path) == 0) return &e;
  return nullptr;
}

void overlay_cache_reset_for_tests() {
  s_cache_idx.clear();
  s_stale_cache_msg.clear();
  s_abi_rejected = 0;
}

int overlay_cache_resident_marker(const char* library_path) {
  if (!library_path) return 0;
  // The marker sits beside the library: a.so gives a.resident. Names shorter than three characters
  // are refused first, since n - 3 would wrap round below zero.
  const std::size_t n = std::strlen(library_path);
  if (n < 3 || std::strcmp(library_path + n - 3, ".so") != 0) return 0;
  const std::string marker = std::string(library_path, n - 3) + ".resident";
  // Only the first 255 bytes count; a larger marker is read no further.
  std::string text;
  if (!overlay_read_regular_prefix(marker.c_str(), 255, &text)) return 0;
  return text.find(kResidentText) != std::string::npos ? 1 : 0;
}

void overlay_cache_note_abi_rejected(const char* message) {
  ++s_abi_rejected;
  if (s_stale_cache_msg.empty() && message) s_stale_cache_msg = message;
}

const char* overlay_loader_stale_cache_msg() { return s_stale_cache_msg.c_str(); }
uint64_t overlay_loader_abi_rejected() { return s_abi_rejected; }

void overlay_cache_sweep_folder(const std::string& folder) {
  if (!is_directory(folder)) return;
  char marker[kCachePathMax + 32];
  std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder.c_str(),
                static_cast<unsigned>(PSX_OVERLAY_ABI_TAG));
  // The marker's name carries the interface tag, so one left by a build with another tag does not
  // match and the folder is swept again.
  if (file_exists(marker)) return;
  SweepContext ctx;
  psx_overlay_posix_scan_cache_dir(folder.c_str(), sweep_one, &ctx);
  if (ctx.rejected > 0) {
    ovl::set_last_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", ctx.rejected,
                      ctx.kept, folder.c_str());
    // No marker is written after a rejection, so the next scan sweeps this folder again; it has
    // to, because add_scanned will have put the dropped files back into the index.
    return;
  }
  std::string error;
  psx::atomic_write_file(marker, std::string_view(), &error);
}

void scan_cache_dir() {
  static const char* const kBackends[2] = {"gcc", "tcc"};
  // Parallel to kBackends, as kSegs is to kSubs: index 0 is gcc with tier 2, index 1 tcc with tier
  // 1.
  static const uint8_t kTiers[2] = {2, 1};
  static const char* const kSubs[3] = {"", "/seg-kuseg", "/seg-kseg1"};
  static const uint32_t kSegs[3] = {0x80000000u, 0x00000000u, 0xA0000000u};
  for (int b = 0; b < 2; ++b) {
    std::string tag;
    if (!overlay_cache_tag_folder(kBackends[b], &tag)) continue;
    for (int s = 0; s < 3; ++s) {
      const std::string folder = tag + kSubs[s];
      ScanContext ctx{kSegs[s], kTiers[b], false};
      psx_overlay_posix_scan_cache_dir(folder.c_str(), add_scanned, &ctx);
      // The sweep must follow the scan of the same folder, because it removes entries that the
      // scan has just added.
      overlay_cache_sweep_folder(folder);
    }
  }
  // add_scanned leaves known entries alone, so a marker added or removed since an earlier scan is
  // picked up only here.
  for (CacheIndexEntry& e : s_cache_idx) e.bios_resident = overlay_cache_resident_marker(e.path);
  ovl::rebuild_lazy_manifest_index();

  // An empty index may mean that the libraries were built under another tag, so each back end's
  // folder is searched for one.
  if (s_cache_idx.empty()) {
    const std::string own = overlay_cache_tag_name();
    for (const char* backend : kBackends) {
      const std::string arch =
          s_cache_dir + "/" + s_game_id + "/" + backend + "/" + PSX_OVERLAY_ARCH_ABI;
      char other[256];
      if (!psx_overlay_posix_find_other_cache_tag(arch.c_str(), own.c_str(), other, sizeof other))
        continue;
      char text[1024];
      std::snprintf(text, sizeof text,
                    "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under "
                    "%s/%s. The autocompile is writing to a DIFFERENT codegen/config hash than this "
                    "runtime reads -> ALL overlays run INTERPRETED (slow). Fix "
                    "overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's "
                    "framework.",
                    backend, own.c_str(), backend, other);
      ovl::set_last_msg("%s", text);
      // A message from the sweep, which ran earlier, keeps its place.
      if (s_stale_cache_msg.empty()) s_stale_cache_msg = text;
    }
  }

  if (psx::env_set("PSX_OVERLAY_CACHE_INVENTORY")) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                 static_cast<int>(s_cache_idx.size()), PSX_OVERLAY_ARCH_ABI);
    for (std::size_t i = 0; i < s_cache_idx.size(); ++i) {
      const CacheIndexEntry& e = s_cache_idx[i];
      std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", static_cast<int>(i),
                   file_name_of(e.path).c_str(), e.region, e.indexed,
                   e.bios_resident ? ", BIOS-resident" : "");
    }
  }
}
