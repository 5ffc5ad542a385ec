/*
 * Serves data extents, audio tracks and sector patches from one shared set of tables, through the
 * functions gathered in kLink. reset() empties the tables and installs the link; a test then fills
 * tables(), and each call reads them afresh, so an edit shows in the very next answer. Sector
 * contents are computed from the LBA, which lets a test work out the bytes it must get.
 */
#include "fake_mod_disc.h"

#include <algorithm>
#include <cstring>

#include "disc/disc_links.h"

namespace fake_mod_disc {

Tables& tables() {
  static Tables t;
  return t;
}

std::vector<uint8_t> extent_stored(uint32_t lba) {
  std::vector<uint8_t> s(2336);
  // Bytes 2 and 6 are the submode in the two subheader copies. 0x08 marks data and leaves bit 0x20
  // clear, which means Form 1.
  s[2] = s[6] = 0x08;
  for (size_t i = 8; i < s.size(); ++i) s[i] = static_cast<uint8_t>(lba * 3 + i * 5);
  return s;
}

std::vector<uint8_t> track_samples(uint32_t lba) {
  std::vector<uint8_t> s(2352);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(lba + i * 11);
  return s;
}

namespace {

// Packs two decimal digits into one byte, so 25 becomes 0x25; v must stay below 100.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

const Extent* extent_for(uint32_t lba) {
  for (const Extent& e : tables().extents)
    if (lba >= e.start && lba - e.start < e.count) return &e;
  return nullptr;
}

}  // namespace

}  // namespace fake_mod_disc

namespace {

using fake_mod_disc::tables;

uint32_t mod_runtime_disc_extent_start() {
  // Zero means no extents, so an extent listed first must not start at LBA 0.
  return tables().enabled && !tables().extents.empty() ? tables().extents.front().start : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t base) {
  const uint32_t e = mod_runtime_disc_extent_start();
  if (e == 0) return base;
  // The last entry is taken as the end of the disc, so extents must be listed in ascending order.
  const auto& last = tables().extents.back();
  return std::max(base, last.start + last.count);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  if (!buffer || length < (raw ? 2352u : 2048u) || mod_runtime_disc_extent_start() == 0) return 0;
  if (!fake_mod_disc::extent_for(lba)) return 0;
  const std::vector<uint8_t> stored = fake_mod_disc::extent_stored(lba);
  if (!raw) {
    std::memcpy(buffer, stored.data() + 8, 2048);
    return 1;
  }
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(buffer, sync, 12);
  // Headers hold absolute time, which runs 150 sectors ahead of the LBA: LBA 60 gives 210, written
  // 00:02:60.
  const uint32_t t = lba + 150;
  buffer[12] = fake_mod_disc::bcd(t / 4500);
  buffer[13] = fake_mod_disc::bcd((t / 75) % 60);
  buffer[14] = fake_mod_disc::bcd(t % 75);
  buffer[15] = 2;
  std::memcpy(buffer + 16, stored.data(), stored.size());
  return 1;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  if (!tables().enabled || !buffer || length == 0) return;
  ++tables().patch_calls;
  const bool form1 = raw && length >= 2352 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
  for (const fake_mod_disc::Patch& p : tables().patches) {
    if (p.lba != lba) continue;
    if (p.raw == raw && p.offset < length) buffer[p.offset] = p.value;
    // User data starts at byte 24 of a raw sector, after 12 sync, 4 header and 8 subheader bytes.
    if (!p.raw && form1 && p.offset < 2048) buffer[24 + p.offset] = p.value;
  }
}

int mod_runtime_cdda_track_count() {
  return tables().enabled && !tables().tracks.empty() ? 1 + static_cast<int>(tables().tracks.size()) : 0;
}

uint32_t mod_runtime_cdda_track_start(int track) {
  const int c = mod_runtime_cdda_track_count();
  if (c == 0) return 0;
  // Track 0 asks for the end of the last track: one at 210 with 10 sectors gives 220. Track 1
  // falls through to 0.
  if (track == 0) return tables().tracks.back().start + tables().tracks.back().count;
  if (track >= 2 && track <= c) return tables().tracks[static_cast<size_t>(track - 2)].start;
  return 0;
}

// Returns 0 when no track covers the LBA, 1 when the buffer was filled, and 2 when the caller must
// read *source_lba from the image itself.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t length, int* source_lba) {
  if (!buffer || !source_lba || length < 2352 || mod_runtime_cdda_track_count() == 0) return 0;
  for (const fake_mod_disc::AudioTrack& t : tables().tracks) {
    if (lba < t.start || lba - t.start >= t.count) continue;
    if (t.image_region) {
      *source_lba = static_cast<int>(t.source_start + (lba - t.start));
      return 2;
    }
    const std::vector<uint8_t> s = fake_mod_disc::track_samples(lba);
    std::memcpy(buffer, s.data(), s.size());
    return 1;
  }
  return 0;
}

const std::string& mod_runtime_effective_disc_path() { return tables().effective_path; }

const DiscModLink kLink = {mod_runtime_disc_extent_start, mod_runtime_disc_sector_count,
                           mod_runtime_read_disc_extent,  mod_runtime_patch_disc_sector,
                           mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
                           mod_runtime_read_cdda_sector,  mod_runtime_effective_disc_path};

}  // namespace

void fake_mod_disc::reset() {
  // Assigning to the existing object keeps references from tables() valid.
  tables() = Tables{};
  disc_link_install_mod(&kLink);
}
