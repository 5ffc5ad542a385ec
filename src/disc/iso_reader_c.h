#pragma once
// The disc interface of the CD-ROM drive: flat functions over a mounted
// PS1::ISOReader, which the drive holds as an opaque handle. This is the one
// place where mods change what the drive sees: every read and count goes
// through the mod runtime's disc services (data extents appended after the
// image, appended CD audio tracks, sector patches). Identity, validation and
// the mod runtime's installers use PS1::ISOReader directly and see the image
// as it is.
//
// Every function takes a null handle, a null buffer or a short buffer and
// answers with its null value without touching the buffer. Called from the
// emulation thread only.

#include <cstdint>

// Opens the image (null when it cannot be mounted, or for a null path).
void* iso_open(const char* path);
// Why the last iso_open returned null (the reader's refusal; empty after a
// success or a null path).
const char* iso_open_error();
void iso_close(void* handle);

// 1 with the 2,048 user bytes (length >= 2048) / the 2,352-byte sector (length
// >= 2352), else 0. Data-extent sectors come from the mod runtime; the plan's
// patches are applied after a successful read.
int iso_read_sector(void* handle, uint32_t lba, uint8_t* buffer, int length);
int iso_read_raw_sector(void* handle, uint32_t lba, uint8_t* buffer, int length);
// A 2,352-byte sector for CD audio play: from the mod's appended tracks when
// it has any, else as iso_read_raw_sector.
int iso_read_cdda_sector(void* handle, uint32_t lba, uint8_t* buffer, int length);

// The 12-byte Q record (length >= 12) of the data path and of the CD-audio
// path; 1 with *valid = 1, else 0.
int iso_read_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* valid);
int iso_read_cdda_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* valid);

// The disc as the drive sees it, mod data extents included (one more data
// track that starts at the first extent).
uint32_t iso_sector_count(void* handle);
int iso_track_count(void* handle);  // 1 for a null handle
uint32_t iso_track_start_lba(void* handle, int n);
uint32_t iso_track_pregap_lba(void* handle, int n);
int iso_track_is_audio(void* handle, int n);

// The CD-audio side: the mod runtime's tracks when it appends any (track 1 the
// data track at LBA 0, tracks 2.. the appended ones, even for a null handle),
// else as the functions above.
int iso_cdda_track_count(void* handle);
uint32_t iso_cdda_track_start_lba(void* handle, int n);
uint32_t iso_cdda_track_pregap_lba(void* handle, int n);
int iso_cdda_track_is_audio(void* handle, int n);
uint32_t iso_cdda_sector_count(void* handle);

// Copies the path of the image file holding the first track, with its
// terminating zero; 0 when it is empty or does not fit in `size` bytes.
int iso_source_bin_path(void* handle, char* buffer, uint32_t size);
