#pragma once
// What the disc reader interface of the drive and the launch checks ask of
// the mod runtime: the disc changes of the active mod plan (data extents and
// CD audio tracks appended after the image, sector patches, a private patched
// disc image). Every service answers 0 or does nothing until program entry
// has enabled the mod runtime's disc changes (mod_runtime_enable_disc_patches).

#include <cstdint>
#include <string>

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

namespace KestralonV4 {

// The private patched disc image the plan built for this session; empty when
// the stock disc is mounted.
const std::string& mod_runtime_effective_disc_path();

}  // namespace KestralonV4
