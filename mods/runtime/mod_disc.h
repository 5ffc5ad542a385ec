#pragma once
// What the disc reader interface of the drive and the launch checks ask of
// the mod runtime: the disc changes of the active mod plan (data extents and
// CD audio tracks appended after the image, sector patches, a private patched
// disc image). Every service answers 0 or does nothing until program entry
// has enabled the mod runtime's disc changes (mod_runtime_enable_disc_patches).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

// First LBA of the mod data extents appended to the disc; 0 when there are
// none (or disc changes are not enabled).
uint32_t mod_runtime_disc_extent_start();
// The disc's sector count with the data extents: the larger of `base` and the
// LBA just past the last extent; `base` when there are none.
uint32_t mod_runtime_disc_sector_count(uint32_t base);
// 1 when a data extent holds the LBA and the sector was written: raw = 1 gives
// a whole 2,352-byte Mode 2 sector (sync, BCD header of lba + 150, mode 2, the
// 2,336 stored bytes), raw = 0 the 2,048 user bytes after the subheader.
// 0 otherwise, also for a null buffer or a buffer shorter than the form needs.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// Applies the committed plan's patches of the LBA to a sector just read
// (2,048 user bytes with raw = 0, or the 2,352-byte sector with raw = 1).
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// 0 when the plan appends no CD audio track; else 1 + the appended tracks
// (track 1 stands for the data track, appended tracks are numbered from 2).
int mod_runtime_cdda_track_count();
// Track 0: the LBA past the last appended track; 2..count: a track's start;
// 0 otherwise.
uint32_t mod_runtime_cdda_track_start(int track);
// 1: the appended track's samples were copied (2,352 bytes); 2: the track is a
// region of the mounted image and *source_lba is the image LBA to read
// instead; 0: no appended track covers the LBA.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t length, int* source_lba);

// ---- Services for plugins (answer 1 for success, 0 for refusal) ----

// Appends `sectors` Mode 2 sectors (2,336 bytes each, subheader copy equal to
// the subheader) of the running plugin's verified resource from `offset`
// after the disc; only during plugin activation. *start_out: the first LBA.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* start_out);

// One appended audio track: a resource slice of 2,352-byte frames (`resource`
// set, `source_track` 0) or a stock audio track (`resource` null, `offset`
// and `sectors` 0).
struct ModCddaTrackSpec {
  const char* resource;
  uint64_t offset;
  uint32_t sectors;
  uint32_t source_track;
};
// Appends `count` audio tracks, all or none; only during plugin activation.
int psx_mod_append_cdda_tracks(const ModCddaTrackSpec* specs, uint32_t count, uint32_t* starts, uint32_t* lengths);

// ISO 9660 paths relative to the root ("/" or "\\"), matched without case and
// without the entries' version suffix, on the mounted disc as the game sees it.
// A null buffer with capacity 0 asks for the size only.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint64_t capacity, uint64_t* size_out);
int psx_mod_disc_file_extent(const char* path, uint32_t* start_lba, uint32_t* size);
// Replaces a file of the session's disc by new content appended to the disc
// (its directory record is patched); only during plugin activation.
int psx_mod_replace_disc_file(const char* path, const uint8_t* data, uint64_t size, uint32_t* start_lba);
// The disc-swap request provider (null forgets it); accepted only from a
// plan plugin during activation outside netplay.
void psx_mod_set_disc_request_provider(int (*provider)(int* requested));

namespace KestralonV4 {

// The private patched disc image the plan built for this session; empty when
// the stock disc is mounted.
const std::string& mod_runtime_effective_disc_path();

// Applies the committed patches (and replaced files) to a sector whatever the
// CD-ROM's switch says; false when a guard failure has switched disc
// patching off for the session (the buffer is then as read).
bool mod_runtime_patch_effective_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);

// The 2,048 user bytes of a sector of the effective disc: an appended extent
// or a Mode 1 / Mode 2 Form 1 sector of the image, patched.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out);
// Looks an ISO 9660 path up on the effective disc.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t* start, uint32_t* size,
                         bool* directory, uint64_t* record_offset);

// Keeps one disc reader open on this thread for a batch of lookups.
class ModDiscReadSession {
 public:
  ModDiscReadSession();
  ~ModDiscReadSession();
  ModDiscReadSession(const ModDiscReadSession&) = delete;
  ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};
// The reader for `path`: the session's cached one inside a read session,
// else `fallback` opened on the path. Null when the image cannot be opened.
PS1::ISOReader* mod_disc_read_reader(const std::string& path, PS1::ISOReader& fallback);

// Reads a whole file of the mounted disc as whole sectors (the vector is
// padded to a multiple of 2,048; *size is exact). max_size 0: no limit. On
// failure `error` gets "<path>: <why>".
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out,
                                        uint32_t* start, uint32_t* size, std::string* error);

}  // namespace KestralonV4
