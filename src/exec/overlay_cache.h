#pragma once
// The on-disk overlay cache: where the loader looks, which files it accepts,
// the cache index built from a scan, the interface-tag sweep that keeps
// stale libraries out, the BIOS-resident marker, and the `.ranges` manifest
// that describes every compiled entry of a library.
//
// Cache folder of one build (the tag folder):
//   <root>/<game>/<gcc|tcc>/linux-x64/cg<ver>_<codegen hash>_gc<config hash>_f<flavor>
// with KUSEG libraries in its "seg-kuseg" and KSEG1 libraries in its
// "seg-kseg1" sub-folder. Library names: XXXXXXXX_YYYYYYYY.so or
// XXXXXXXX_YYYYYYYY_ZZZZZZZZ.so (region, region key, an ignored group).
//
// Manifests are outside input: read as regular files only, at most
// kManifestMaxBytes, lines at most 128 characters.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

inline constexpr int kManifestMaxRanges = 16;
// A manifest larger than this is refused as a whole: far more entries than
// the candidate table could ever take.
inline constexpr std::size_t kManifestMaxBytes = 8u << 20;
inline constexpr int kCacheIdxCap = 4096;
inline constexpr int kCachePathMax = 768;  // with the terminator

// One manifest entry as read: the guest entry address with its segment bits,
// the CRC-32 its ranges must have, the valid flag and the ranges as written.
struct ManifestEntry {
  uint32_t entry;
  uint32_t crc;
  uint32_t valid;
  uint32_t starts[kManifestMaxRanges];
  uint32_t sizes[kManifestMaxRanges];
  int32_t count;
};

// A parsed manifest. Provenance kind: 0 no header, 1 "hosted-v1",
// 2 "orphan-v1", -1 anything else or a second header line.
struct OverlayManifest {
  std::vector<ManifestEntry> entries;
  uint64_t pair_id = 0;
  int has_pair = 0;
  int provenance = 0;
  uint32_t seg = 0x80000000u;
};

// Parses manifest text; false (and no entries) for an empty, erroneous or
// invalid manifest.
bool parse_manifest_text(const char* data, std::size_t size, OverlayManifest* out);
// Reads a whole regular file of at most limit bytes (no folders, devices or
// pipes); false when it cannot be opened, is not regular or is too large.
bool overlay_read_regular_file(const char* path, std::size_t limit, std::string* out);
// Reads at most max bytes from the start of a regular file (never waiting on
// a FIFO or device); false when it cannot be opened or is not regular.
bool overlay_read_regular_prefix(const char* path, std::size_t max, std::string* out);
// Reads and parses the manifest file (regular files only, size-limited).
bool parse_manifest(const char* path, OverlayManifest* out);
// The manifest path of a library: its final ".so" replaced by ".ranges";
// empty when the path does not end in ".so".
std::string manifest_path_for(const char* library_path);

// Structural validity of one entry (whether it may be trusted at all).
int man_structurally_valid(const ManifestEntry& e);
// Whether every delay slot of the ranges' code (as guest RAM holds it now)
// lies inside the ranges and no word is a branch-likely, a coprocessor branch
// or an unknown REGIMM form.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* sizes, int count);

// 1 when name is a library file name, with region and key stored (null
// outputs skipped); 0 otherwise (also for null).
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* region_key);
// The segment of the folder that directly holds the file: "seg-kuseg"
// 0x00000000, "seg-kseg1" 0xA0000000, anything else 0x80000000.
uint32_t cache_seg_from_path(const char* path);
// 1 when some component of path (separated by "/" or "\") equals name
// without regard to case.
int path_component_eq(const char* path, const char* name);
// The canonical absolute path of an existing path; 0 on any failure.
int overlay_path_canonicalize(const char* path, char* out, std::size_t out_size);

// ---- Directory scans ---------------------------------------------------------------

struct OverlayScanRecord {
  char name[41];
  char path[kCachePathMax];
  uint32_t region;
  uint32_t region_key;
  int64_t mtime;
};
using OverlayScanCallback = int (*)(const OverlayScanRecord* record, void* user);
// Lists dir and passes every regular library file (name form, path fitting
// 767 characters) to callback; a nonzero result stops. The number passed.
int psx_overlay_posix_scan_cache_dir(const char* dir, OverlayScanCallback callback, void* user);
// A scan callback that sets *(int*)user and stops at the first library file.
int note_first_cache_file(const OverlayScanRecord* record, void* user);
// A sub-folder of dir (a back end's "linux-x64" folder) named "cg..." other
// than own_tag that directly holds a library; its name into out. 1 found.
int psx_overlay_posix_find_other_cache_tag(const char* dir, const char* own_tag, char* out,
                                           std::size_t out_size);

// ---- The shared-library layer (also for BIOS modules) -------------------------------

// Opens with immediate binding, after overlay_library_path_trusted; on
// failure the reason (the loader's error text, "unknown dlopen error", or
// "refused before opening: ...") goes to err.
void* psx_overlay_posix_library_open(const char* path, char* err, std::size_t err_size);
void* psx_overlay_posix_library_symbol(void* lib, const char* name);
// The symbol "func_%08X" of addr.
void* psx_overlay_posix_library_entry(void* lib, uint32_t addr);
void psx_overlay_posix_library_close(void* lib);
// Opening a library runs its constructors, so only files and folders that
// nobody else could have planted are opened: the library must be a regular
// file owned by this user (or root) and writable by nobody else, and so must
// the folder that holds it. 1 when safe; otherwise 0 with the reason in why.
int overlay_library_path_trusted(const char* path, char* why, std::size_t why_size);

// ---- The cache index ----------------------------------------------------------------

// The loader's cache root (at most 511 characters), game id (at most 63) and
// codegen configuration hash, from which the tag folders are made.
void overlay_loader_set_cache_identity(const char* cache_dir, const char* game_id,
                                       uint32_t config_hash);
const char* overlay_loader_cache_dir();
const char* overlay_loader_game_id();
uint32_t overlay_loader_config_hash();

struct CacheIndexEntry {
  uint32_t region;
  uint32_t region_key;
  uint32_t seg;
  int64_t mtime;
  int32_t funcs;
  int32_t indexed;
  uint8_t tier;
  uint8_t has_manifest;
  uint8_t failed;
  int32_t bios_resident;
  int32_t shortfall_warned;
  int32_t loaded_seen;
  int32_t loaded;
  char path[kCachePathMax];
};

// The index in scan order (at most kCacheIdxCap entries).
const std::vector<CacheIndexEntry>& overlay_cache_index();
// Entry i of the index (null outside it), and the number of entries.
CacheIndexEntry* overlay_cache_entry(int i);
int overlay_cache_count();
// The index entry for a library path, null when it is not indexed.
CacheIndexEntry* overlay_cache_find(const char* path);
// The tag folder of a back end ("gcc" or "tcc") for the loader's cache root,
// game id and configuration hash; false when the path would not fit.
bool overlay_cache_tag_folder(const char* backend, std::string* out);
// The tag folder's last component: cg%d_%08x_gc%08x_f%u.
std::string overlay_cache_tag_name();
// Scans gcc then tcc (tag folder, seg-kuseg, seg-kseg1), sweeping each folder,
// refreshes the resident flags and rebuilds the lazy index.
void scan_cache_dir();
// The interface-tag sweep of one folder.
void overlay_cache_sweep_folder(const std::string& folder);
// Whether the BIOS-resident marker of a library is present.
int overlay_cache_resident_marker(const char* library_path);
// Forgets the cache index, the stale-cache message and the rejected count
// (tests only).
void overlay_cache_reset_for_tests();

// The first stale-cache message of the run ("" when none) and the number of
// libraries rejected for a wrong interface tag.
const char* overlay_loader_stale_cache_msg();
uint64_t overlay_loader_abi_rejected();
// Counts a rejected library and sets the stale-cache message once.
void overlay_cache_note_abi_rejected(const char* message);
