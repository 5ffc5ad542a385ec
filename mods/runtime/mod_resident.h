#pragma once
// Resident packs: chosen files of the effective disc held in host memory,
// verified against the disc's directory (and optionally the original disc's
// digests), with the blobs a title plugin derives from them; deduplicated by
// SHA-256 and cached in a ".pack" file keyed by the committed plan, so a later
// run loads and verifies instead of rebuilding. Queries, the CD feed that
// lets a plugin complete the guest's reads from a pack, the ring of read
// events and the two JSON reports of the debug server. Main thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PSXResidentSink;
struct PSXResidentPack;

using PSXResidentDeriveFn = int (*)(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t size,
                                    int stock, void* user);

struct PSXResidentFileSpec {
  const char* path;
  uint32_t expected_size;  // 0: any
  const char* sha256;      // null, or 64 lower-case hex digits of the original file's sectors
};

struct PSXResidentSpec {
  uint32_t struct_size;
  const char* title;   // one path component: no '.', '/', ':' or '\'
  const char* format;  // letters, digits, '_', '-', '.'
  const PSXResidentFileSpec* files;
  uint32_t file_count;
  uint32_t strict;          // 1: a digest mismatch fails the build
  uint32_t max_file_bytes;  // 0: 737,280,000
  PSXResidentDeriveFn derive;
  void* derive_user;
  uint32_t keep_packs;
};

// The prepared pack, or null (the reason is in the status report). The
// pointer stays valid until the next preparation of the same title and format.
const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
// Inside a derive callback: adds a derived blob of file `file` (tag: 16 bytes
// or null). 1 when added.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t* tag, const void* data,
                      uint32_t size);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* padded);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t* tag, uint32_t* size);
struct PSXResidentGuestRange {
  uint32_t start;
  uint32_t end;  // exclusive
};
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected);

// Records one read event (`op` is kept by pointer: pass a literal).
void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);

// The status array (one object per registered pack, "[]" for none): 1 when
// the text and its NUL fit into `size` bytes (then copied), else 0 with the
// buffer untouched.
int psx_resident_status_json(char* out, size_t size);
// The event report object {"total","capacity","entries"} for the events of
// frames frame_lo..frame_hi (a negative frame_hi: no upper bound), at most
// `count` of them: 1 or 0 as above.
int psx_resident_events_json(char* out, size_t size, uint64_t frame_lo, int64_t frame_hi, int count);

// Completes the guest's running read of `count` sectors at `lba` from `data`
// (2,048 bytes a sector) into guest RAM at `address`; feeds one sector into
// the running read. 1 when the drive took it.
int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, uint32_t lba, uint32_t count);
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data);

namespace KestralonV4 {
// The .pack reader on its own (the fuzz target's entry): the pack, or null
// when any check fails. `key` is the 32-byte cache key the file must carry.
PSXResidentPack* resident_load_pack_file(const std::filesystem::path& path, uint32_t file_count, const uint8_t key[32]);
void resident_free_pack(PSXResidentPack* pack);
}  // namespace KestralonV4
