// The effective disc: the stock image as the committed plan and the plugins
// change it. Plugins append data extents (Mode 2 sectors after the image's
// last sector, one more data track) and CD audio tracks (a separate audio
// view) while they are being activated; the plan's disc writes and overlays
// are applied to every sector as it is read. The CD-ROM sees all of it only
// once program entry has enabled disc patches (after the boot executable was
// read from the unchanged disc). Everything runs on the main thread.
#include "mods/runtime/mod_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "disc/cd_ecc.h"
#include "disc/iso_reader.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"

using namespace KestralonV4;

namespace {

// A raw sector without its 12 sync and 4 header bytes: 2352 - 16 = 2336. Reads in raw form rebuild
// those 16 bytes.
constexpr uint32_t kStoredSector = 2336;
constexpr uint32_t kRawSector = 2352;
// Track 1 is the data track, so 98 more reach 99, the highest number two decimal digits can hold.
constexpr uint32_t kMaxAudioTracks = 98;

// Valid for 0 to 99 only: 74 gives 0x74, while 100 would give 0xA0.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// Testing lba >= e.start first keeps the unsigned subtraction from wrapping. The pointer refers
// into s.extents, so a later append can invalidate it.
const ModDiscExtent* extent_for(const RuntimeMods& s, uint32_t lba) {
  for (const ModDiscExtent& e : s.extents)
    if (lba >= e.start && lba - e.start < e.count) return &e;
  return nullptr;
}

const ModCddaTrack* track_for(const RuntimeMods& s, uint32_t lba) {
  for (const ModCddaTrack& t : s.cdda_tracks)
    if (lba >= t.start && lba - t.start < t.count) return &t;
  return nullptr;
}

// Extents are appended during activation but stay hidden from the drive until the patch switch is
// on.
bool extents_visible(const RuntimeMods& s) { return s.disc_patches_enabled && !s.extents.empty(); }

// The committed writes of one LBA's index entry that lie inside the window and
// concern this kind of sector.
bool write_in_window(const ModResolution::Write& w, ModPatchTarget kind, uint64_t window, uint64_t length) {
  // Window and address are byte positions in the view. The first test ensures that the subtraction
  // in the second cannot wrap. A write that runs past the sector end is skipped, not clipped: with
  // a 2048-byte sector at LBA 10 (window 20480), a write at 22520 may guard 8 bytes but not 9.
  if (w.target != kind || w.address < window || w.address - window >= length) return false;
  return w.expected.size() <= length - (w.address - window);
}

// Applies the patches of one view of a sector. False when a guard failed (the
// disc overlay is disabled from then on).
bool patch_view(RuntimeMods& s, uint32_t lba, bool raw, uint8_t* buffer, uint64_t length) {
  // The user and raw views have separate address spaces, LBA times 2048 and LBA times 2352. The
  // length must therefore be the exact sector size of the view, or the window lands on the wrong
  // bytes.
  const uint64_t window = static_cast<uint64_t>(lba) * length;
  if (!raw) {
    // Replaced ranges go in first, so the write guards below compare against the new content. Each
    // range is clipped to the sector: for window 20480 to 22528, a 1000-byte range at 20000 copies
    // its bytes 480 to 999 to the start of the buffer.
    for (const ModReplacedRange& r : s.replaced_ranges) {
      const uint64_t end = r.offset + r.bytes.size();
      if (end <= window || r.offset >= window + length) continue;
      const uint64_t from = std::max(r.offset, window);
      const uint64_t to = std::min(end, window + length);
      std::memcpy(buffer + (from - window), r.bytes.data() + (from - r.offset), to - from);
    }
  }
  const ModPatchTarget kind = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
  const auto& writes = raw ? s.raw_write_index : s.user_write_index;
  const auto& overlays = raw ? s.raw_overlay_index : s.user_overlay_index;
  const auto w = writes.find(lba);
  if (w != writes.end()) {
    // The guards are checked in a pass of their own, before any of these writes lands. Otherwise
    // one write could change bytes that the guard of a later one expects.
    for (uint64_t k : w->second) {
      const ModResolution::Write& write = s.committed.writes[k];
      if (!write_in_window(write, kind, window, length)) continue;
      const uint64_t at = write.address - window;
      if (std::memcmp(buffer + at, write.expected.data(), write.expected.size()) != 0) {
        std::fprintf(stderr,
                     "kestralon: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                     "disabled)\n",
                     s.committed.fingerprint.c_str(), lba, static_cast<size_t>(at));
        std::fflush(stderr);
        // Nothing in this file clears the flag again, so later calls to
        // mod_runtime_patch_effective_sector return false at once.
        s.disc_overlay_disabled = true;
        return false;
      }
    }
    for (uint64_t k : w->second) {
      const ModResolution::Write& write = s.committed.writes[k];
      if (!write_in_window(write, kind, window, length)) continue;
      const uint64_t at = write.address - window;
      // Without fields the replacement is one block. With fields only the listed pieces are copied
      // and the bytes between them stay as they were. A piece reaching past the guarded bytes is
      // dropped, which keeps it inside the sector.
      if (write.fields.empty()) {
        std::memcpy(buffer + at, write.replacement.data(), write.replacement.size());
        continue;
      }
      for (const ModResolution::Write::Field& f : write.fields)
        if (f.offset + f.bytes.size() <= write.expected.size())
          std::memcpy(buffer + at + f.offset, f.bytes.data(), f.bytes.size());
    }
  }
  const auto o = overlays.find(lba);
  if (o != overlays.end()) {
    // Overlays come last and carry no guard, so they win where they overlap a write. Clipping lets
    // one payload span several sectors, each read taking its own part.
    for (uint64_t k : o->second) {
      const ModResolution::Overlay& overlay = s.committed.overlays[k];
      const uint64_t end = overlay.offset + overlay.payload.size();
      if (end <= window || overlay.offset >= window + length) continue;
      const uint64_t from = std::max(overlay.offset, window);
      const uint64_t to = std::min(end, window + length);
      std::memcpy(buffer + (from - window), overlay.payload.data() + (from - overlay.offset), to - from);
    }
  }
  return true;
}

// The session's disc opened for the append services: the derived image when
// the plan built one, else the measured stock disc.
std::unique_ptr<PS1::ISOReader> open_session_disc(const RuntimeMods& s) {
  const std::string path = !s.effective_disc.empty() ? s.effective_disc : s.measured_disc_path.string();
  if (path.empty()) return nullptr;
  auto reader = std::make_unique<PS1::ISOReader>();
  if (!reader->Open(path)) return nullptr;
  return reader;
}

// Appends one audio track; false (nothing appended) when refused.
bool append_audio_track(RuntimeMods& s, uint32_t count, uint32_t source_lba, const uint8_t* data, uint32_t* start_out) {
  if (!s.activating || count == 0 || s.cdda_tracks.size() >= kMaxAudioTracks) return false;
  // Tracks lie end to end in the audio view, starting at 150: a first track of 1000 sectors puts
  // the second at 1150. The last track's end is therefore the end of the view.
  const uint32_t start = s.cdda_tracks.empty() ? 150 : s.cdda_tracks.back().start + s.cdda_tracks.back().count;
  // The end position itself, plus 150, must still fit in minutes, seconds and frames with
  // two-digit minutes, as 449999 is 99:59:74.
  if (static_cast<uint64_t>(start) + count + 150 > 449999) return false;
  // The pointer is stored without copying the samples, so the resource must outlive the track.
  // Null data marks a region of the image that begins at source_lba.
  s.cdda_tracks.push_back(ModCddaTrack{start, count, source_lba, data});
  *start_out = start;
  return true;
}

}  // namespace

uint32_t mod_runtime_disc_extent_start() {
  const RuntimeMods& s = state();
  return extents_visible(s) ? s.extent_base : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t base) {
  const RuntimeMods& s = state();
  if (!extents_visible(s) || s.extent_base == 0) return base;
  const ModDiscExtent& last = s.extents.back();
  // Extents follow one another without gaps, so the last one has the highest end.
  return std::max(base, last.start + last.count);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  const RuntimeMods& s = state();
  if (!buffer || length < (raw ? kRawSector : 2048u) || !extents_visible(s)) return 0;
  const ModDiscExtent* e = extent_for(s, lba);
  if (!e) return 0;
  const uint8_t* stored = e->data + static_cast<size_t>(lba - e->start) * kStoredSector;
  if (!raw) {
    // Skips the 4-byte subheader and its 4-byte copy.
    std::memcpy(buffer, stored + 8, 2048);
    return 1;
  }
  std::memcpy(buffer, PS1::kCdSyncPattern, 12);
  // Minutes, seconds and frames at 75 frames a second: LBA 200000 gives time 200150, which is
  // 44:28:50 and is stored as 0x44, 0x28, 0x50.
  const uint32_t time = lba + 150;
  buffer[12] = bcd(time / 4500);
  buffer[13] = bcd((time / 75) % 60);
  buffer[14] = bcd(time % 75);
  buffer[15] = 2;
  std::memcpy(buffer + 16, stored, kStoredSector);
  return 1;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  RuntimeMods& s = state();
  if (!s.disc_patches_enabled) return;
  // The result is dropped, so the drive is not told of a failed guard; only the message on stderr
  // shows it.
  KestralonV4::mod_runtime_patch_effective_sector(lba, raw, buffer, length);
}

int mod_runtime_cdda_track_count() {
  const RuntimeMods& s = state();
  if (!s.disc_patches_enabled || s.cdda_tracks.empty()) return 0;
  return 1 + static_cast<int>(s.cdda_tracks.size());
}

uint32_t mod_runtime_cdda_track_start(int track) {
  const RuntimeMods& s = state();
  if (!s.disc_patches_enabled || s.cdda_tracks.empty()) return 0;
  if (track == 0) return s.cdda_tracks.back().start + s.cdda_tracks.back().count;
  // The track >= 2 test must come first, because the cast would turn a negative index into a huge
  // one. Track 1, the data track, falls through to 0.
  if (track >= 2 && static_cast<size_t>(track - 2) < s.cdda_tracks.size()) return s.cdda_tracks[track - 2].start;
  return 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t length, int* source_lba) {
  const RuntimeMods& s = state();
  if (!buffer || !source_lba || length < kRawSector || !s.disc_patches_enabled) return 0;
  const ModCddaTrack* t = track_for(s, lba);
  if (!t) return 0;
  // With data of its own the track fills the buffer and leaves *source_lba alone. Otherwise the
  // buffer is untouched and the position is mapped: LBA 1160 in a track starting at 1150 with
  // source 30000 gives 30010.
  if (t->data) {
    std::memcpy(buffer, t->data + static_cast<size_t>(lba - t->start) * kRawSector, kRawSector);
    return 1;
  }
  *source_lba = static_cast<int>(lba - t->start + t->source_lba);
  return 2;
}

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* start_out) {
  if (!start_out) return 0;
  *start_out = 0;
  RuntimeMods& s = state();
  if (!s.activating || sectors == 0 || !resource || !*resource) return 0;
  try {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!psx_mod_current_resource_bytes(resource, &bytes, &size) || !bytes) return 0;
    const uint64_t need = static_cast<uint64_t>(sectors) * kStoredSector;
    // Comparing offset with size first keeps size - offset from wrapping. Ten sectors need 23360
    // bytes after the offset.
    if (offset > size || size - offset < need) return 0;
    uint32_t start = 0;
    if (!s.extents.empty()) {
      start = s.extents.back().start + s.extents.back().count;
    } else {
      const std::unique_ptr<PS1::ISOReader> disc = open_session_disc(s);
      // Only the first extent has to open the disc to find its end. At most 98 existing tracks are
      // accepted, which leaves a number for the added data track.
      if (!disc || disc->TrackCount() > static_cast<int>(kMaxAudioTracks) || disc->GetSectorCount() == 0) return 0;
      start = disc->GetSectorCount();
    }
    // The last sector's time may be at most 449999, or 99:59:74, so that its header minutes still
    // fit two BCD digits.
    if (static_cast<uint64_t>(start) + sectors + 150 > 450000) return 0;
    const uint8_t* slice = bytes + offset;
    for (uint32_t k = 0; k < sectors; ++k) {
      const uint8_t* sub = slice + static_cast<size_t>(k) * kStoredSector;
      // One sector whose subheader differs from its copy refuses the whole extent, before any
      // state has changed.
      if (std::memcmp(sub, sub + 4, 4) != 0) return 0;
    }
    // Set once, together with the first accepted extent; later extents leave the base where it is.
    if (s.extents.empty()) s.extent_base = start;
    // Keeps a pointer into the resource, not a copy, so those bytes must stay valid as long as the
    // extent is read.
    s.extents.push_back(ModDiscExtent{start, sectors, slice});
    *start_out = start;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int psx_mod_append_cdda_tracks(const ModCddaTrackSpec* specs, uint32_t count, uint32_t* starts, uint32_t* lengths) {
  // The count is checked before the arrays are cleared, since it is also their length.
  if (count == 0 || count > kMaxAudioTracks || !starts || !lengths) return 0;
  std::fill(starts, starts + count, 0u);
  std::fill(lengths, lengths + count, 0u);
  RuntimeMods& s = state();
  if (!s.activating || !specs || s.cdda_tracks.size() + count > kMaxAudioTracks) return 0;
  const size_t before = s.cdda_tracks.size();
  // Makes the batch all or nothing: tracks added by earlier specs are cut off again and their
  // reported starts and lengths return to 0.
  const auto refuse = [&] {
    s.cdda_tracks.resize(before);
    std::fill(starts, starts + count, 0u);
    std::fill(lengths, lengths + count, 0u);
    return 0;
  };
  try {
    std::unique_ptr<PS1::ISOReader> disc;
    for (uint32_t k = 0; k < count; ++k) {
      const ModCddaTrackSpec& spec = specs[k];
      uint32_t start = 0;
      if (spec.resource) {
        if (spec.source_track != 0 || spec.sectors == 0 || !*spec.resource) return refuse();
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        if (!psx_mod_current_resource_bytes(spec.resource, &bytes, &size) || !bytes) return refuse();
        if (spec.offset > size || size - spec.offset < static_cast<uint64_t>(spec.sectors) * kRawSector)
          return refuse();
        if (!append_audio_track(s, spec.sectors, 0, bytes + spec.offset, &start)) return refuse();
        starts[k] = start;
        lengths[k] = spec.sectors;
        continue;
      }
      const int t = static_cast<int>(spec.source_track);
      if (spec.offset != 0 || spec.sectors != 0 || spec.source_track == 0 || spec.source_track > 99) return refuse();
      // Opened at the first stock track and reused for the rest of the batch; a batch made only of
      // resources never opens the disc.
      if (!disc) disc = open_session_disc(s);
      if (!disc || t > disc->TrackCount() || !disc->TrackIsAudio(t)) return refuse();
      const uint32_t from = disc->TrackStartLBA(t);
      // A track ends where the next one's pregap begins, so that pregap is not taken along. A
      // track starting at 1000 with the next pregap at 5000 yields 4000 sectors.
      const uint32_t to = t == disc->TrackCount() ? disc->GetSectorCount() : disc->TrackPregapLBA(t + 1);
      if (to <= from) return refuse();
      if (!append_audio_track(s, to - from, from, nullptr, &start)) return refuse();
      starts[k] = start;
      lengths[k] = to - from;
    }
    return 1;
  } catch (const std::exception&) {
    return refuse();
  }
}

namespace KestralonV4 {

const std::string& mod_runtime_effective_disc_path() { return state().effective_disc; }

bool mod_runtime_patch_effective_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length) {
  RuntimeMods& s = state();
  // False is kept for a failed guard: an uninitialized runtime changes nothing and still returns
  // true.
  if (!s.initialized || s.disc_overlay_disabled) return !s.disc_overlay_disabled;
  if (!buffer || length == 0) return true;
  // Decided before patching, since a raw patch could change the mode byte or the submode's Form 2
  // bit (0x20). User data fills bytes 24 to 2071, hence the length test.
  const bool form1 = raw && length > 2071 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
  if (!patch_view(s, lba, raw != 0, buffer, length)) return false;
  // A raw Form 1 sector also gets the user-view patches, on top of the raw ones, so both read
  // forms show the same changes to user data. Other raw sectors get raw patches only.
  if (form1 && !patch_view(s, lba, false, buffer + 24, 2048)) return false;
  return true;
}

// Provider and owner are cleared as a pair, because the owner is the plugin whose context the
// provider runs in.
void clear_disc_request_provider() {
  state().disc_request_provider = nullptr;
  state().disc_request_owner = nullptr;
}

}  // namespace KestralonV4

void psx_mod_set_disc_request_provider(int (*provider)(int*)) {
  RuntimeMods& s = state();
  if (!provider) {
    clear_disc_request_provider();
    return;
  }
  // A refused request is silent and leaves any earlier provider in place. An accepted one replaces
  // it and records the plugin being activated as owner.
  if (!s.initialized || !s.committed.ok || !s.activating || !s.hook_plugin || s.own_view_plan ||
      psx_mod_netplay_is_active())
    return;
  s.disc_request_provider = provider;
  s.disc_request_owner = s.hook_plugin;
}

int mod_runtime_disc_request(int* requested) {
  if (!requested) return 0;
  *requested = 0;
  RuntimeMods& s = state();
  if (!s.disc_request_provider || !s.initialized || !s.committed.ok || s.own_view_plan ||
      psx_mod_netplay_is_active() || !mod_runtime_game_started())
    return 0;
  // The provider runs under its owner's plugin context with no guest CPU. The caller's context is
  // saved first, as the request may arrive while another hook is running.
  ModHookContext saved;
  mod_runtime_function_entry_context_save(&saved);
  s.hook_plugin = s.disc_request_owner;
  s.hook_cpu = nullptr;
  s.hook_finish = false;
  try {
    const int disc = s.disc_request_provider(requested);
    mod_runtime_function_entry_context_restore(&saved);
    return disc;
  } catch (...) {
    // Restored on this path too, so an exception that travels on does not leave the owner's
    // context active.
    mod_runtime_function_entry_context_restore(&saved);
    throw;
  }
}
