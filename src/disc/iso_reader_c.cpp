/*
 * Wraps a heap-allocated PS1::ISOReader in an opaque pointer and merges mod content into what the
 * image supplies. Data sector reads ask the mod runtime first, fall back to the image, then have
 * patches applied in place. Q records come from the reader or are encoded here by write_q for mod
 * tracks. Track queries form two families: the data view adds one track for the extents, while the
 * CD-audio view switches to the mod layout once its track count is nonzero. The mod and debug
 * links in g_disc_links must be set before the first read, because the accessors dereference them
 * directly.
 */
#include "disc/iso_reader_c.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "disc/disc_links.h"
#include "disc/iso_reader.h"

namespace {

constexpr int kSpanDiscRead = 16;  // host span kind "disc_read"

PS1::ISOReader* reader(void* handle) { return static_cast<PS1::ISOReader*>(handle); }

// The mod plan's disc changes and the debug spans, through the disc links.
const DiscModLink& mods() { return *g_disc_links.mod; }
const DiscDebugLink& debug() { return *g_disc_links.debug; }

// Tens go in the high nibble and units in the low one, so 59 becomes 0x59. The tens digit wraps at
// 16 to stay inside its nibble.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((((v / 10) % 16) << 4) | (v % 10)); }

// Splits a sector count at 75 per second and 4,500 per minute: 150 gives 00 02 00.
void put_msf(uint64_t t, uint8_t* out) {
  out[0] = bcd(static_cast<uint32_t>(t / 4500));
  out[1] = bcd(static_cast<uint32_t>((t / 75) % 60));
  out[2] = bcd(static_cast<uint32_t>(t % 75));
}

void write_q(uint8_t* q, uint8_t control, uint32_t track, uint8_t index, uint32_t relative, uint32_t lba) {
  q[0] = control;
  q[1] = bcd(track);
  q[2] = index;
  put_msf(relative, q + 3);
  q[6] = 0;
  // Absolute time runs 150 sectors ahead of the LBA, so LBA 16 is written as 00 02 16. The sum is
  // 64-bit so that an LBA near the top of its range does not wrap.
  put_msf(uint64_t{lba} + 150, q + 7);
  const uint16_t crc = PS1::subq_crc16(q, 10);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// The first LBA of the mod data extents when the LBA lies among them, else 0.
uint32_t extent_holding(uint32_t lba) {
  // Feeding the extent start in as the sector count yields the exclusive end of the extents. A
  // start of 0 means there are none, which is why 0 can serve as the "not found" answer.
  const uint32_t e = mods().mod_runtime_disc_extent_start();
  if (e != 0 && lba >= e && lba < mods().mod_runtime_disc_sector_count(e)) return e;
  return 0;
}

// The extent range reads as one more data track after the image's tracks.
void write_extent_q(PS1::ISOReader* r, uint32_t lba, uint32_t extent_start, uint8_t* q) {
  // The subtraction cannot wrap, because callers pass a start from extent_holding, which is at or
  // below the LBA.
  write_q(q, 0x41, static_cast<uint32_t>(r->TrackCount() + 1), 1, lba - extent_start, lba);
}

int read_common(void* handle, uint32_t lba, uint8_t* buffer, int length, int raw) {
  const int need = raw ? 2352 : 2048;
  if (!buffer || length < need || !handle) return 0;
  const uint64_t t = debug().host_span_begin();
  const bool ok = mods().mod_runtime_read_disc_extent(lba, raw, buffer, static_cast<uint32_t>(length)) == 1 ||
                  (raw ? reader(handle)->ReadRawSector(lba, buffer) : reader(handle)->ReadSector(lba, buffer));
  // The span ends before the result is tested, so a failed read closes it too.
  debug().host_span_end(kSpanDiscRead, t, static_cast<int>(lba));
  if (!ok) return 0;
  // Gets the sector size rather than the caller's length, which may be larger than what was
  // filled.
  mods().mod_runtime_patch_disc_sector(lba, raw, buffer, static_cast<uint32_t>(need));
  return 1;
}

}  // namespace

namespace {
// Why the last iso_open failed (the reader's refusal), for the start refusal
// that tells the player.
std::string s_open_error;
}  // namespace

void* iso_open(const char* path) {
  s_open_error.clear();
  if (!path) return nullptr;
  PS1::ISOReader* r = new (std::nothrow) PS1::ISOReader;
  if (!r) {
    s_open_error = "out of memory";
    return nullptr;
  }
  if (!r->Open(std::string(path))) {
    // Copied before the delete, since OpenError returns a reference into the reader.
    s_open_error = r->OpenError();
    delete r;
    return nullptr;
  }
  // Lines of the cue sheet that were skipped are said once per mount.
  for (const std::string& note : r->OpenNotes())
    std::fprintf(stderr, "kestralon: cue sheet %s, %s\n", path, note.c_str());
  if (!r->OpenNotes().empty()) std::fflush(stderr);
  return r;
}

// The pointer refers to shared storage that the next iso_open changes, so a caller that keeps the
// text must copy it.
const char* iso_open_error() { return s_open_error.c_str(); }

void iso_close(void* handle) {
  if (!handle) return;
  reader(handle)->Close();
  delete reader(handle);
}

int iso_read_sector(void* handle, uint32_t lba, uint8_t* buffer, int length) {
  return read_common(handle, lba, buffer, length, 0);
}

int iso_read_raw_sector(void* handle, uint32_t lba, uint8_t* buffer, int length) {
  return read_common(handle, lba, buffer, length, 1);
}

int iso_read_cdda_sector(void* handle, uint32_t lba, uint8_t* buffer, int length) {
  if (!buffer || length < 2352 || !handle) return 0;
  if (mods().mod_runtime_cdda_track_count() != 0) {
    int source = 0;
    const int r = mods().mod_runtime_read_cdda_sector(lba, buffer, static_cast<uint32_t>(length), &source);
    if (r == 1) return 1;
    // Result 2 redirects to the image sector named by `source`. It is read straight from the
    // reader, without the extent lookup and patches of read_common.
    if (r == 2) return reader(handle)->ReadRawSector(static_cast<uint32_t>(source), buffer) ? 1 : 0;
    return 0;
  }
  return iso_read_raw_sector(handle, lba, buffer, length);
}

int iso_read_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* valid) {
  if (!handle || !buffer || !valid || length < 12) return 0;
  PS1::ISOReader* r = reader(handle);
  bool ok = false;
  // The reference drive model's clock tape reads Q through the source entry;
  // both entries give the same bytes.
  const char* tape = std::getenv("PSX_CD_SOURCE_CLOCK_TAPE");
  // An empty variable counts as unset.
  if (tape && *tape) {
    if (!r->ReadSourceSubChannelQ(lba, buffer, &ok)) return 0;
    if (const uint32_t e = extent_holding(lba)) write_extent_q(r, lba, e, buffer);
  } else if (const uint32_t e = extent_holding(lba)) {
    write_extent_q(r, lba, e, buffer);
  } else if (!r->ReadSubChannelQ(lba, buffer, &ok)) {
    return 0;
  }
  *valid = 1;
  return 1;
}

int iso_read_cdda_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* valid) {
  if (!handle || !buffer || !valid || length < 12) return 0;
  PS1::ISOReader* r = reader(handle);
  bool ok = false;
  if (!r->ReadSourceSubChannelQ(lba, buffer, &ok)) return 0;
  const int c = mods().mod_runtime_cdda_track_count();
  if (c == 0) {
    if (const uint32_t e = extent_holding(lba)) write_extent_q(r, lba, e, buffer);
    *valid = 1;
    return 1;
  }
  // The mod runtime's layout: track 1 is the data track at LBA 0, tracks 2..c
  // the appended audio tracks.
  int h = 1;
  uint32_t start = 0;
  // The scan stops at the first track starting after the LBA, so starts must ascend. With track 2
  // at 1000, LBA 1075 gives track 2, relative time 00 01 00 and absolute time 00 16 25.
  for (int k = 1; k <= c; ++k) {
    const uint32_t s = k == 1 ? 0 : mods().mod_runtime_cdda_track_start(k);
    if (s > lba) break;
    h = k;
    start = s;
  }
  const bool audio = h >= 2 && h <= c;
  const bool after = lba >= start;
  write_q(buffer, audio ? 0x01 : 0x41, static_cast<uint32_t>(h), after ? 1 : 0, after ? lba - start : start - lba,
          lba);
  *valid = 1;
  return 1;
}

uint32_t iso_sector_count(void* handle) {
  if (!handle) return 0;
  return mods().mod_runtime_disc_sector_count(reader(handle)->GetSectorCount());
}

int iso_track_count(void* handle) {
  if (!handle) return 1;
  return reader(handle)->TrackCount() + (mods().mod_runtime_disc_extent_start() != 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(void* handle, int n) {
  if (!handle) return 0;
  const uint32_t e = mods().mod_runtime_disc_extent_start();
  // The extents take the number after the image's last track: with three image tracks, n = 4
  // answers with the extent start.
  if (e != 0 && n == reader(handle)->TrackCount() + 1) return e;
  return reader(handle)->TrackStartLBA(n);
}

uint32_t iso_track_pregap_lba(void* handle, int n) {
  if (!handle) return 0;
  const uint32_t e = mods().mod_runtime_disc_extent_start();
  // Same value as the track's start, so the extents track has no pregap.
  if (e != 0 && n == reader(handle)->TrackCount() + 1) return e;
  return reader(handle)->TrackPregapLBA(n);
}

int iso_track_is_audio(void* handle, int n) {
  if (!handle) return 0;
  return reader(handle)->TrackIsAudio(n) ? 1 : 0;
}

int iso_cdda_track_count(void* handle) {
  const int c = mods().mod_runtime_cdda_track_count();
  // A nonzero mod count replaces the image's count instead of adding to it.
  return c != 0 ? c : iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(void* handle, int n) {
  if (mods().mod_runtime_cdda_track_count() != 0) return mods().mod_runtime_cdda_track_start(n);
  return iso_track_start_lba(handle, n);
}

uint32_t iso_cdda_track_pregap_lba(void* handle, int n) {
  // Pregap and start coincide for the mod layout's tracks.
  if (mods().mod_runtime_cdda_track_count() != 0) return mods().mod_runtime_cdda_track_start(n);
  return iso_track_pregap_lba(handle, n);
}

int iso_cdda_track_is_audio(void* handle, int n) {
  const int c = mods().mod_runtime_cdda_track_count();
  if (c != 0) return n >= 2 && n <= c ? 1 : 0;
  return iso_track_is_audio(handle, n);
}

uint32_t iso_cdda_sector_count(void* handle) {
  // In the mod layout, the start reported for track number 0 serves as the total sector count.
  if (mods().mod_runtime_cdda_track_count() != 0) return mods().mod_runtime_cdda_track_start(0);
  return iso_sector_count(handle);
}

int iso_source_bin_path(void* handle, char* buffer, uint32_t size) {
  if (!buffer || size == 0 || !handle) return 0;
  const std::string path = reader(handle)->GetBinPath();
  // Equality is refused as well, to leave room for the terminating zero: a 10-character path needs
  // a size of 11.
  if (path.empty() || path.size() >= size) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}
