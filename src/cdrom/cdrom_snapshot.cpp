// The CD-ROM drive's section of the machine snapshot: the own model's part
// (registers, FIFOs, the last sector, seek and read position, CD audio, the
// pending response and queued command, then the tagged blocks CDF2 to CDF6
// with the sector ring) and, when reference-model facets other than the
// explicit seek are on, the reference part "SCD2". Delays of the own part are
// stored relative to the current cycle, so a state restores at any cycle;
// the reference part keeps absolute cycles.
//
// Validation and restore share one parser. Beyond the tags, flags and ring
// bounds of the format, the parameter and response FIFOs' counts and
// positions are checked against their 16 bytes on load: the drive indexes
// those arrays with them. The
// reference part is staged whole (the clock and its tape position, the
// reference CD audio record, the later drive's head) and installed only once
// every field has passed.
#include "cdrom/cdrom_snapshot.h"

#include <algorithm>
#include <cstring>

#include "base/snapshot_cursor.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"

using namespace psx_cdrom;

namespace {

// The exact length cdrom_snap_emit writes, and decode gives the parser a reader of just this many
// bytes. Adding, dropping or widening a field there means changing this number, cdrom_snap_parse
// and CdromSnapshot together.
constexpr std::size_t kOwnBytes = 23770;
constexpr uint32_t kTagCdf2 = 0x32464443u;  // "CDF2"
constexpr uint32_t kTagCdf3 = 0x33464443u;
constexpr uint32_t kTagCdf4 = 0x34464443u;
constexpr uint32_t kTagCdf5 = 0x35464443u;
constexpr uint32_t kTagCdf6 = 0x36464443u;
constexpr uint32_t kTagScd2 = 0x32444353u;  // "SCD2"
// The facet masks name the bits that source_snapshot_flags sets by the same position. They are
// written into the state, so moving a bit changes the format.
constexpr uint32_t kExplicitSeekFacet = 1u << 3;
constexpr uint32_t kClockFacet = 1u << 5, kLaterDriveFacet = 1u << 6, kCddaFacet = 1u << 7,
                   kFifoFacet = 1u << 10, kTrayFacet = 1u << 14;
// 59 bytes up to and including the lid interrupt flag: tag 4, flags 4, paused 1, start sector 4,
// five due cycles 40, two lid bytes 2, lid interrupt 4. The other 2 are the notice and response
// bytes, which follow the optional blocks.
constexpr std::size_t kReferenceBase = 59 + 2;
// Sizes of the optional blocks as source_snapshot_emit writes them. The clock is three 8-byte
// cycles, a 32-byte identity and five 4-byte values: 24 + 32 + 20 = 76. The later drive is 12 + 8
// + 12 = 32.
constexpr std::size_t kClockBytes = 76, kCddaBytes = 4748, kLaterDriveBytes = 32,
                      kFifoBytes = 6448;
constexpr uint32_t kMaxRelativeDelay = 0x7FFFFFFFu;
// The presentation field holds the delay plus one, so this bound admits a sector due at most 2000
// cycles after the snapshot.
constexpr uint32_t kMaxPresentation = 2001;

// The reference-model facets the drive runs with.
uint32_t source_snapshot_flags() {
  uint32_t f = 0;
  if (s_source_firmware_model) f |= 1u << 0;
  if (s_source_cold_status_model) f |= 1u << 1;
  if (s_source_toc_seek_model) f |= 1u << 2;
  if (s_source_explicit_seek_model) f |= 1u << 3;
  if (s_source_read_pipeline) f |= 1u << 4;
  if (s_source_clock) f |= kClockFacet;
  if (s_refnext_drive) f |= kLaterDriveFacet;
  if (s_source_cdda_enabled) f |= kCddaFacet;
  if (s_cd_reset_seek_draw_first) f |= 1u << 8;  // Init draws the seek jitter first
  if (s_source_xa_eof_model) f |= 1u << 9;
  if (s_source_fifo_model) f |= kFifoFacet;
  if (s_cd_262_lid_status) f |= 1u << 11;
  if (s_cd_242_lid_model) f |= 1u << 12;
  if (s_cd_27_lid_model) f |= 1u << 13;
  if (s_cd_210_lid_model) f |= kTrayFacet;
  return f;
}

// Length of the reference part for a facet mask. The explicit seek alone needs none, because its
// paused byte is already in the CDF6 block. Another facet brings in at least the 61 base bytes,
// even one without a block of its own. Clock and CD audio together give 61 + 76 + 4748 = 4885, for
// a section of 28,655 bytes.
std::size_t reference_bytes(uint32_t flags) {
  if ((flags & ~kExplicitSeekFacet) == 0) return 0;
  std::size_t n = kReferenceBase;
  if (flags & kClockFacet) n += kClockBytes;
  if (flags & kCddaFacet) n += kCddaBytes;
  if (flags & kLaterDriveFacet) n += kLaterDriveBytes;
  if (flags & kFifoFacet) n += kFifoBytes;
  return n;
}

// Turns an absolute due cycle into a delay from now. At cycle 1000 a due cycle of 1500 gives 500.
// Zero covers both "nothing scheduled" and "already reached", so a caller that must tell them
// apart needs another field, such as pending.active. Longer delays saturate instead of wrapping in
// 32 bits.
uint32_t until(uint64_t due) {
  const uint64_t t = now();
  if (due == 0 || due <= t) return 0;
  const uint64_t d = due - t;
  return d > kMaxRelativeDelay ? kMaxRelativeDelay : static_cast<uint32_t>(d);
}

// Signed values travel as their 32-bit pattern, so -1 is written as 0xFFFFFFFF and r_i32 turns it
// back into -1.
void w_i32(PstWriter& w, int32_t v) { pst_w_u32(w, static_cast<uint32_t>(v)); }
// Leaves *v untouched when the read fails, so callers must test the result before using the value.
bool r_i32(PstReader& r, int32_t* v) {
  uint32_t u;
  if (!pst_r_u32(r, &u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

// ---- The own model's part ----

void cdrom_snap_emit(PstWriter& w) {
  for (uint8_t v : {index_reg, stat_reg, request_reg, irq_enable, irq_flag}) pst_w_u8(w, v);
  w_i32(w, cdrom_intc_request_latched);
  w_i32(w, cdrom_irq_generation);
  w_i32(w, cdrom_intc_latched_generation);
  // Stored as a delay, unlike the generation counters beside it, which are plain values.
  pst_w_u32(w, until(cdrom_irq_present_due));
  pst_w_bytes(w, param_fifo, sizeof param_fifo);
  w_i32(w, param_count);
  pst_w_bytes(w, response_fifo, sizeof response_fifo);
  w_i32(w, response_read);
  w_i32(w, response_count);
  pst_w_bytes(w, s_data_fifo.data, sizeof s_data_fifo.data);
  w_i32(w, s_data_fifo.pos);
  // Derived flag for "bytes are left to read": size 2048 with position 12 writes 1, position 2048
  // writes 0. The parser reads it only to step past it, as position and size already carry the
  // same information.
  pst_w_u32(w, s_data_fifo.size > 0 && s_data_fifo.pos < s_data_fifo.size ? 1u : 0u);
  w_i32(w, s_data_fifo.size);
  pst_w_bytes(w, last_sector_buffer, sizeof last_sector_buffer);
  w_i32(w, last_sector_lba);
  w_i32(w, last_sector_size);
  pst_w_bytes(w, last_valid_subq, sizeof last_valid_subq);
  w_i32(w, last_valid_subq_available);
  pst_w_u32(w, 0);  // the last sector's frame stamp is not kept
  for (uint8_t v : {last_sector_mode, last_sector_have_raw, last_sector_raw_mode, last_sector_xa_file,
                    last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding, seek_min,
                    seek_sec, seek_sect})
    pst_w_u8(w, v);
  w_i32(w, s_setloc_lba);
  w_i32(w, setloc_seek_far);
  w_i32(w, reading);
  w_i32(w, read_min);
  w_i32(w, read_sec);
  w_i32(w, read_sect);
  pst_w_u8(w, mode_reg);
  pst_w_u8(w, read_cmd);
  // Written as it stands. The own part has no field for s_cd_timing_next_due; install_own rebuilds
  // that cycle from this delay.
  w_i32(w, read_delay);
  pst_w_u8(w, filter_file);
  pst_w_u8(w, filter_channel);
  pst_w_u8(w, cd_muted);
  w_i32(w, cdda_playing);
  w_i32(w, cdda_track);
  w_i32(w, cdda_lba);
  w_i32(w, cdda_delay);
  w_i32(w, cdda_data_end_pending);
  w_i32(w, xa_data_end_pending);
  pst_w_u64(w, cdda_sectors_played);
  for (int32_t v : xa_hist_l) w_i32(w, v);
  for (int32_t v : xa_hist_r) w_i32(w, v);
  pst_w_u8(w, xa_stream_file);
  pst_w_u8(w, xa_stream_channel);
  pst_w_u8(w, xa_stream_coding);
  w_i32(w, xa_stream_active);
  w_i32(w, g_disc_speed_divisor);
  w_i32(w, g_game_divisor);
  w_i32(w, g_instant_max_per_frame);
  pst_w_u8(w, pending.cmd);
  w_i32(w, pending.active);
  // An inactive command writes 0, so a leftover due cycle never reaches the state.
  pst_w_u32(w, pending.active ? until(pending.due) : 0);
  w_i32(w, pending.phase);
  pst_w_u8(w, queued_cmd.cmd);
  pst_w_bytes(w, queued_cmd.params, sizeof queued_cmd.params);
  w_i32(w, queued_cmd.count);
  w_i32(w, queued_cmd.active);
  pst_w_u8(w, pending_dataready);
  pst_w_u8(w, pending_dataready_stat);

  pst_w_u32(w, kTagCdf2);
  w_i32(w, s_ring_read);
  w_i32(w, s_ring_write);
  w_i32(w, pending_dataready_slot);
  const uint64_t t = now();
  // Zero is taken by "no sector waiting", so a waiting one is stored as delay plus one. Due now or
  // overdue gives 1, and due in 500 cycles gives 501. The cap is one below the maximum delay to
  // leave room for the added one.
  const uint32_t presentation =
      pending_present_due == 0 ? 0u
      : pending_present_due <= t ? 1u
      : static_cast<uint32_t>(std::min<uint64_t>(pending_present_due - t, kMaxRelativeDelay - 1) + 1);
  pst_w_u32(w, presentation);
  // Slots go out in array order, not in read order. The ring positions written above therefore
  // stay valid as plain indexes.
  for (const CdromSectorSlot& slot : s_sector_ring) {
    pst_w_bytes(w, slot.data, sizeof slot.data);
    w_i32(w, slot.loaded);
    w_i32(w, slot.size);
  }
  pst_w_u32(w, kTagCdf3);
  pst_w_u8(w, setloc_pending ? 1 : 0);
  pst_w_u32(w, kTagCdf4);
  pst_w_u8(w, read_has_sector);
  pst_w_u32(w, kTagCdf5);
  pst_w_bytes(w, cd_pending_vol, 4);
  pst_w_bytes(w, cd_decode_vol, 4);
  pst_w_u32(w, kTagCdf6);
  // Stored in the own part too, so that a state without a reference part still says which facets
  // it was made with.
  pst_w_u32(w, source_snapshot_flags());
  pst_w_u8(w, s_source_seek_paused);
}

// Everything the section holds, staged before it is installed.
struct CdromSnapshot {
  uint8_t index, stat, request, irq_enable, irq_flag;
  int32_t intc_latched, irq_generation, intc_latched_generation;
  // Cycles from the moment of the snapshot, as is pending_in below; 0 restores as no interrupt
  // waiting.
  uint32_t irq_present_in;
  uint8_t params[16];
  int32_t param_count;
  uint8_t responses[16];
  int32_t response_read, response_count;
  uint8_t fifo[kWholeSectorBytes];
  int32_t fifo_pos, fifo_size;
  uint8_t last_buffer[kWholeSectorBytes];
  int32_t last_lba, last_size;
  uint8_t subq[12];
  int32_t subq_available;
  uint32_t last_frame;
  uint8_t last_bytes[7];  // mode, have raw, raw mode, XA file, channel, submode, coding
  uint8_t seek[3];
  int32_t setloc_lba, seek_far, reading, read_msf[3];
  uint8_t mode, read_cmd;
  int32_t read_delay;
  uint8_t filter_file, filter_channel, muted;
  int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_end, xa_end;
  uint64_t cdda_played;
  int32_t hist_l[2], hist_r[2];
  uint8_t xa_file, xa_channel, xa_coding;
  int32_t xa_active, speed, game_speed, instant_rate;
  uint8_t pending_cmd;
  int32_t pending_active;
  uint32_t pending_in;
  int32_t pending_phase;
  CdromQueuedCommand queued;
  uint8_t dataready, dataready_stat;
  int32_t ring_read, ring_write, dataready_slot;
  // Delay plus one; 0 means no sector is waiting to be presented.
  uint32_t presentation;
  CdromSectorSlot ring[kRingSlots];
  uint8_t setloc_pending, has_sector;
  uint8_t pending_vol[4], decode_vol[4];
  uint32_t flags;
  uint8_t paused;
};

// Reads and checks the own part without touching the drive. The result in *m is usable only when
// this returns true, since a refusal leaves it partly filled.
bool cdrom_snap_parse(PstReader& r, CdromSnapshot* m) {
  uint32_t available, tag;
  // The && chain evaluates left to right and stops at the first failed read, which is what keeps
  // the reads in stream order.
  bool ok = pst_r_u8(r, &m->index) && pst_r_u8(r, &m->stat) && pst_r_u8(r, &m->request) &&
            pst_r_u8(r, &m->irq_enable) && pst_r_u8(r, &m->irq_flag) && r_i32(r, &m->intc_latched) &&
            r_i32(r, &m->irq_generation) && r_i32(r, &m->intc_latched_generation) &&
            pst_r_u32(r, &m->irq_present_in) && pst_r_bytes(r, m->params, 16) &&
            r_i32(r, &m->param_count) && pst_r_bytes(r, m->responses, 16) &&
            r_i32(r, &m->response_read) && r_i32(r, &m->response_count) &&
            pst_r_bytes(r, m->fifo, sizeof m->fifo) && r_i32(r, &m->fifo_pos) &&
            pst_r_u32(r, &available) && r_i32(r, &m->fifo_size) &&
            pst_r_bytes(r, m->last_buffer, sizeof m->last_buffer) && r_i32(r, &m->last_lba) &&
            r_i32(r, &m->last_size) && pst_r_bytes(r, m->subq, sizeof m->subq) &&
            r_i32(r, &m->subq_available) && pst_r_u32(r, &m->last_frame) &&
            pst_r_bytes(r, m->last_bytes, 7) && pst_r_bytes(r, m->seek, 3) &&
            r_i32(r, &m->setloc_lba) && r_i32(r, &m->seek_far) && r_i32(r, &m->reading) &&
            r_i32(r, &m->read_msf[0]) && r_i32(r, &m->read_msf[1]) && r_i32(r, &m->read_msf[2]) &&
            pst_r_u8(r, &m->mode) && pst_r_u8(r, &m->read_cmd) && r_i32(r, &m->read_delay) &&
            pst_r_u8(r, &m->filter_file) && pst_r_u8(r, &m->filter_channel) &&
            pst_r_u8(r, &m->muted) && r_i32(r, &m->cdda_playing) && r_i32(r, &m->cdda_track) &&
            r_i32(r, &m->cdda_lba) && r_i32(r, &m->cdda_delay) && r_i32(r, &m->cdda_end) &&
            r_i32(r, &m->xa_end) && pst_r_u64(r, &m->cdda_played) && r_i32(r, &m->hist_l[0]) &&
            r_i32(r, &m->hist_l[1]) && r_i32(r, &m->hist_r[0]) && r_i32(r, &m->hist_r[1]) &&
            pst_r_u8(r, &m->xa_file) && pst_r_u8(r, &m->xa_channel) && pst_r_u8(r, &m->xa_coding) &&
            r_i32(r, &m->xa_active) && r_i32(r, &m->speed) && r_i32(r, &m->game_speed) &&
            r_i32(r, &m->instant_rate) && pst_r_u8(r, &m->pending_cmd) &&
            r_i32(r, &m->pending_active) && pst_r_u32(r, &m->pending_in) &&
            r_i32(r, &m->pending_phase) && pst_r_u8(r, &m->queued.cmd) &&
            pst_r_bytes(r, m->queued.params, 16) && r_i32(r, &m->queued.count) &&
            r_i32(r, &m->queued.active) && pst_r_u8(r, &m->dataready) &&
            pst_r_u8(r, &m->dataready_stat);
  if (!ok) return false;
  // The parameter and response FIFOs' counts and the queued command's index
  // the drive's 16-byte arrays unchecked. (The data FIFO is clamped on
  // install; the last sector's length is clamped wherever it is used.)
  if (m->param_count < 0 || m->param_count > 16 || m->response_count < 0 ||
      m->response_count > 16 || m->response_read < 0 || m->response_read > m->response_count ||
      m->queued.count < 0 || m->queued.count > 16)
    return false;

  if (!pst_r_u32(r, &tag) || tag != kTagCdf2 || !r_i32(r, &m->ring_read) ||
      !r_i32(r, &m->ring_write) || !r_i32(r, &m->dataready_slot) || !pst_r_u32(r, &m->presentation))
    return false;
  // Unlike the FIFO counts, these are array indexes, so kRingSlots itself is already out of range.
  const auto ring_index = [](int32_t i) { return i >= 0 && i < kRingSlots; };
  if (!ring_index(m->ring_read) || !ring_index(m->ring_write) || !ring_index(m->dataready_slot) ||
      m->presentation > kMaxPresentation)
    return false;
  for (CdromSectorSlot& slot : m->ring) {
    if (!pst_r_bytes(r, slot.data, sizeof slot.data) || !r_i32(r, &slot.loaded) ||
        !r_i32(r, &slot.size))
      return false;
    // The three tests together also exclude a negative size: loaded must be at least 0 and no
    // larger than size, so size -1 fails even with loaded 0.
    if (slot.loaded < 0 || slot.loaded > slot.size || slot.size > kWholeSectorBytes) return false;
  }
  if (!pst_r_u32(r, &tag) || tag != kTagCdf3 || !pst_r_u8(r, &m->setloc_pending) ||
      m->setloc_pending > 1)
    return false;
  if (!pst_r_u32(r, &tag) || tag != kTagCdf4 || !pst_r_u8(r, &m->has_sector) || m->has_sector > 1)
    return false;
  if (!pst_r_u32(r, &tag) || tag != kTagCdf5 || !pst_r_bytes(r, m->pending_vol, 4) ||
      !pst_r_bytes(r, m->decode_vol, 4))
    return false;
  if (!pst_r_u32(r, &tag) || tag != kTagCdf6 || !pst_r_u32(r, &m->flags) ||
      !pst_r_u8(r, &m->paused))
    return false;
  // Size alone can't tell facet sets apart: the firmware facet alone and the cold status facet
  // alone both give a 61-byte reference part. Comparing the masks refuses a state made under the
  // other one.
  return m->flags == source_snapshot_flags() && m->paused <= 1;
}

// Copies a parsed own part into the drive and turns its delays back into cycles. It can't fail, so
// it must only be given a snapshot that cdrom_snap_parse accepted. It has to run before
// install_source, which replaces several of the values set here.
void install_own(const CdromSnapshot& m) {
  read_has_sector = 0;
  index_reg = m.index;
  stat_reg = m.stat;
  request_reg = m.request;
  irq_enable = m.irq_enable;
  irq_flag = m.irq_flag;
  cdrom_intc_request_latched = m.intc_latched;
  cdrom_irq_generation = m.irq_generation;
  cdrom_intc_latched_generation = m.intc_latched_generation;
  std::memcpy(param_fifo, m.params, 16);
  param_count = m.param_count;
  std::memcpy(response_fifo, m.responses, 16);
  response_read = m.response_read;
  response_count = m.response_count;
  std::memcpy(s_data_fifo.data, m.fifo, sizeof m.fifo);
  // Bounds the data FIFO here because the parser doesn't check it. Size is set first, since the
  // position is tested against the installed size: a stored size of 3000 exceeds the buffer and
  // becomes 0, and a position of 100 then becomes 0 as well.
  s_data_fifo.size = m.fifo_size > kWholeSectorBytes ? 0 : m.fifo_size;
  s_data_fifo.pos = m.fifo_pos < 0 || m.fifo_pos > s_data_fifo.size ? 0 : m.fifo_pos;
  std::memcpy(last_sector_buffer, m.last_buffer, sizeof m.last_buffer);
  last_sector_lba = m.last_lba;
  last_sector_size = m.last_size;
  std::memcpy(last_valid_subq, m.subq, sizeof last_valid_subq);
  last_valid_subq_available = m.subq_available;
  last_sector_frame = m.last_frame;
  last_sector_mode = m.last_bytes[0];
  last_sector_have_raw = m.last_bytes[1];
  last_sector_raw_mode = m.last_bytes[2];
  last_sector_xa_file = m.last_bytes[3];
  last_sector_xa_channel = m.last_bytes[4];
  last_sector_xa_submode = m.last_bytes[5];
  last_sector_xa_coding = m.last_bytes[6];
  seek_min = m.seek[0];
  seek_sec = m.seek[1];
  seek_sect = m.seek[2];
  s_setloc_lba = m.setloc_lba;
  setloc_seek_far = m.seek_far;
  reading = m.reading;
  read_min = m.read_msf[0];
  read_sec = m.read_msf[1];
  read_sect = m.read_msf[2];
  mode_reg = m.mode;
  read_cmd = m.read_cmd;
  read_delay = m.read_delay;
  filter_file = m.filter_file;
  filter_channel = m.filter_channel;
  cd_muted = m.muted;
  cdda_playing = m.cdda_playing;
  cdda_track = m.cdda_track;
  cdda_lba = m.cdda_lba;
  cdda_delay = m.cdda_delay;
  cdda_data_end_pending = m.cdda_end;
  xa_data_end_pending = m.xa_end;
  cdda_sectors_played = m.cdda_played;
  std::memcpy(xa_hist_l, m.hist_l, sizeof xa_hist_l);
  std::memcpy(xa_hist_r, m.hist_r, sizeof xa_hist_r);
  xa_stream_file = m.xa_file;
  xa_stream_channel = m.xa_channel;
  xa_stream_coding = m.xa_coding;
  xa_stream_active = m.xa_active;
  g_disc_speed_divisor = m.speed;
  g_game_divisor = m.game_speed;
  g_instant_max_per_frame = m.instant_rate;
  pending.cmd = m.pending_cmd;
  // Must be installed before the due cycle is worked out further down, which tests pending.active.
  pending.active = m.pending_active;
  pending.phase = m.pending_phase;
  queued_cmd = m.queued;
  pending_dataready = m.dataready;
  pending_dataready_stat = m.dataready_stat;

  // Read once so that the restored delays share one base cycle and keep their distances from each
  // other.
  const uint64_t t = now();
  s_ring_read = m.ring_read;
  s_ring_write = m.ring_write;
  pending_dataready_slot = m.dataready_slot;
  // Undoes the plus one: 501 becomes t + 500, 1 becomes t, and 0 stays "none".
  pending_present_due = m.presentation > 0 ? t + m.presentation - 1 : 0;
  std::memcpy(s_sector_ring, m.ring, sizeof s_sector_ring);
  setloc_pending = m.setloc_pending;
  read_has_sector = m.has_sector;
  std::memcpy(cd_pending_vol, m.pending_vol, 4);
  std::memcpy(cd_decode_vol, m.decode_vol, 4);
  s_source_seek_paused = m.paused;

  // Delays come back relative to the restore cycle.
  cdrom_irq_present_due = m.irq_present_in > 0 ? t + m.irq_present_in : 0;
  // Here the active flag says whether a command is waiting, so a delay of 0 is valid and makes the
  // command due at once.
  pending.due = pending.active ? t + m.pending_in : 0;
  // The next sector's cycle is rebuilt from the drive's state: none while not reading, otherwise
  // read_delay cycles from now.
  if (!reading)
    s_cd_timing_next_due = 0;
  else if (read_delay > 0)
    s_cd_timing_next_due = t + static_cast<uint64_t>(read_delay);
  // The own part has no lid fields, so the lid starts from its default state. A reference part, or
  // the status bits tested in cdrom_snapshot_read, may then set it again.
  s_lid = CdromLidState{};
  s_lid_irq_pending = 0;
  s_source_lid_notice_pending = 0;
  s_source_lid_response = 0;
}

// ---- The reference part ----

void source_snapshot_emit(PstWriter& w) {
  const uint32_t flags = source_snapshot_flags();
  pst_w_u32(w, kTagScd2);
  pst_w_u32(w, flags);
  // Sits at offset 8 of the part, after the tag and the flags. decode reads it from that fixed
  // place.
  pst_w_u8(w, s_source_seek_paused);
  w_i32(w, s_source_read_start_lba);
  // These are absolute cycles, written without until(), so they only make sense if the machine's
  // cycle counter is restored along with them.
  pst_w_u64(w, pending_present_due);
  pst_w_u64(w, pending.active ? pending.due : 0);
  pst_w_u64(w, cdrom_irq_present_due);
  pst_w_u64(w, s_cd_timing_next_due);
  pst_w_u64(w, s_lid.due);
  pst_w_u8(w, s_lid.open);
  pst_w_u8(w, s_lid.shell_latched);
  w_i32(w, s_lid_irq_pending);
  if (flags & kClockFacet) {
    const CdClockTape& tape = s_source_clock_tape;
    pst_w_u64(w, s_source_command_due);
    pst_w_u64(w, s_source_ready_due);
    pst_w_u64(w, s_source_reset_due);
    // Only the tape's identity, length and position are stored, not its words. Loading therefore
    // needs a matching tape already in use.
    pst_w_bytes(w, tape.identity, sizeof tape.identity);
    pst_w_u32(w, tape.count);
    pst_w_u32(w, tape.position);
    pst_w_u32(w, s_source_clock_calls);
    w_i32(w, s_source_command_phase);
    w_i32(w, s_source_args_remaining);
  }
  if (flags & kCddaFacet) {
    // The record's `enabled` member is not written; install_source keeps the running drive's
    // value.
    const SourceCdda& c = source_cdda;
    w_i32(w, c.restart);
    w_i32(w, c.subq_seen);
    w_i32(w, c.track_match);
    pst_w_u32(w, c.sectors_played);
    pst_w_u32(w, c.warmup);
    pst_w_u32(w, c.slot);
    w_i32(w, c.report_tens);
    pst_w_bytes(w, c.slots, sizeof c.slots);
    pst_w_bytes(w, c.pending_response, sizeof c.pending_response);
    w_i32(w, c.pending_irq);
    w_i32(w, c.pending_count);
  }
  if (flags & kLaterDriveFacet) {
    w_i32(w, source_drive_head_valid);
    w_i32(w, source_drive_head_lba);
    w_i32(w, source_drive_head_target);
    pst_w_u64(w, source_drive_head_due);
    w_i32(w, source_drive_hold_logical);
    w_i32(w, source_reset_phase);
    w_i32(w, source_drive_subq_lba);
  }
  // Written for any facet set, between the drive head and the FIFO block; these are the 2 extra
  // bytes in kReferenceBase.
  pst_w_u8(w, s_source_lid_notice_pending);
  pst_w_u8(w, s_source_lid_response);
  if (flags & kFifoFacet) {
    pst_w_bytes(w, s_source_fifo, sizeof s_source_fifo);
    w_i32(w, s_source_fifo_pos);
    w_i32(w, s_source_fifo_end);
    pst_w_bytes(w, s_source_sector, sizeof s_source_sector);
    w_i32(w, s_source_sector_unloaded);
  }
}

// Everything the reference part holds, staged before it is installed.
struct SourceImage {
  uint8_t paused;
  int32_t read_start_lba;
  // second_due belongs to the pending command; it is installed into pending.due.
  uint64_t present_due, second_due, irq_due, next_due, lid_due;
  uint8_t lid_open, latch;
  uint32_t lid_irq;
  // The clock.
  uint64_t command_due, ready_due, reset_due;
  uint8_t tape_identity[32];
  uint32_t tape_count, tape_position, calls;
  int32_t command_phase, args_remaining;
  // The reference CD audio record (its `enabled` stays the running drive's).
  SourceCdda cdda;
  // The later drive's head.
  int32_t head_valid, head_lba, head_target;
  uint64_t head_due;
  int32_t hold_logical, reset_phase, subq_lba;
  uint8_t notice, response;
  // The reference data FIFO.
  uint8_t fifo[4096];
  int32_t fifo_pos, fifo_end;
  uint8_t sector[kWholeSectorBytes];
  int32_t unloaded;
};

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Checks the clock block against the tape in use as well as against itself.
bool parse_clock(PstReader& r, SourceImage* m) {
  if (!pst_r_u64(r, &m->command_due) || !pst_r_u64(r, &m->ready_due) || !pst_r_u64(r, &m->reset_due) ||
      !pst_r_bytes(r, m->tape_identity, sizeof m->tape_identity) || !pst_r_u32(r, &m->tape_count) ||
      !pst_r_u32(r, &m->tape_position) || !pst_r_u32(r, &m->calls) || !r_i32(r, &m->command_phase) ||
      !r_i32(r, &m->args_remaining))
    return false;
  // The values are nested: calls <= position <= stored count <= count of the tape in use. With 120
  // words in use, a state made on 100 words at position 40 with 40 calls passes these tests; one
  // made on 130 words is refused before the identity is compared.
  if (m->tape_count > s_source_clock_tape.count || m->tape_position > m->tape_count ||
      m->calls > m->tape_position || !in_range(m->command_phase, -1, 1) || !in_range(m->args_remaining, 0, 16))
    return false;
  // The tape in use must begin with the words the state was made on.
  return cd_tape_identity_matches(&s_source_clock_tape, m->tape_identity, m->tape_count, m->tape_position) == 1;
}

bool parse_cdda(PstReader& r, SourceCdda* c) {
  if (!r_i32(r, &c->restart) || !r_i32(r, &c->subq_seen) || !r_i32(r, &c->track_match) ||
      !pst_r_u32(r, &c->sectors_played) || !pst_r_u32(r, &c->warmup) || !pst_r_u32(r, &c->slot) ||
      !r_i32(r, &c->report_tens) || !pst_r_bytes(r, c->slots, sizeof c->slots) ||
      !pst_r_bytes(r, c->pending_response, sizeof c->pending_response) || !r_i32(r, &c->pending_irq) ||
      !r_i32(r, &c->pending_count))
    return false;
  // The play state must be in range before it is installed. track_match allows -1 besides 0 to
  // 255, and report_tens allows 255 besides 0 to 15. sectors_played is a running count and has no
  // limit here.
  return in_range(c->restart, 0, 1) && in_range(c->subq_seen, 0, 1) && in_range(c->track_match, -1, 255) &&
         c->warmup <= 2 && c->slot <= 1 && (in_range(c->report_tens, 0, 15) || c->report_tens == 255) &&
         in_range(c->pending_irq, 0, 5) && in_range(c->pending_count, 0, 8);
}

bool parse_head(PstReader& r, SourceImage* m) {
  if (!r_i32(r, &m->head_valid) || !r_i32(r, &m->head_lba) || !r_i32(r, &m->head_target) ||
      !pst_r_u64(r, &m->head_due) || !r_i32(r, &m->hold_logical) || !r_i32(r, &m->reset_phase) ||
      !r_i32(r, &m->subq_lba))
    return false;
  // A Pause can settle the head on a read position before the first
  // sector, so its target takes the same lower bound as the head itself.
  return in_range(m->head_valid, 0, 1) && in_range(m->head_lba, -150, 450000) &&
         in_range(m->head_target, -150, 450000) && (m->head_due != 0 || !m->head_valid) &&
         in_range(m->hold_logical, 0, 1) && in_range(m->reset_phase, 0, 3) && in_range(m->subq_lba, -150, 450000);
}

// Works through the part in stream order and stops at the first field that fails. Nothing but *m
// is written.
bool source_parse(PstReader& r, uint32_t flags, SourceImage* m) {
  uint32_t tag, stored_flags;
  // The flags are compared here too, because source_snapshot_parse can be called without the own
  // part's check.
  if (!pst_r_u32(r, &tag) || tag != kTagScd2 || !pst_r_u32(r, &stored_flags) || stored_flags != flags ||
      !pst_r_u8(r, &m->paused) || m->paused > 1 || !r_i32(r, &m->read_start_lba) ||
      !in_range(m->read_start_lba, -150, 450000) || !pst_r_u64(r, &m->present_due) ||
      !pst_r_u64(r, &m->second_due) || !pst_r_u64(r, &m->irq_due) || !pst_r_u64(r, &m->next_due) ||
      !pst_r_u64(r, &m->lid_due) || !pst_r_u8(r, &m->lid_open) || m->lid_open > 1 || !pst_r_u8(r, &m->latch) ||
      m->latch > 1 || !pst_r_u32(r, &m->lid_irq) || m->lid_irq > 1)
    return false;
  if ((flags & kClockFacet) && !parse_clock(r, m)) return false;
  if ((flags & kCddaFacet) && !parse_cdda(r, &m->cdda)) return false;
  if ((flags & kLaterDriveFacet) && !parse_head(r, m)) return false;
  // A pending lid notice is accepted only with the tray facet on. The response byte is taken with
  // any value.
  if (!pst_r_u8(r, &m->notice) || m->notice > 1 || (m->notice && !(flags & kTrayFacet)) ||
      !pst_r_u8(r, &m->response))
    return false;
  if (flags & kFifoFacet) {
    if (!pst_r_bytes(r, m->fifo, sizeof m->fifo) || !r_i32(r, &m->fifo_pos) || !r_i32(r, &m->fifo_end) ||
        !pst_r_bytes(r, m->sector, sizeof m->sector) || !r_i32(r, &m->unloaded))
      return false;
    // Requires 0 <= position <= end <= 4096, which also rules out a negative end. An end equal to
    // 4096 is a full FIFO.
    if (m->fifo_pos < 0 || m->fifo_pos > m->fifo_end || m->fifo_end > 4096 || m->unloaded < 0 ||
        m->unloaded > kWholeSectorBytes)
      return false;
  }
  // Bytes left over mean the layout and the flags disagree, so the part is refused.
  return pst_r_remaining(r) == 0;
}

// Runs after install_own in a full restore and replaces its relative due cycles and its default
// lid state with the stored absolute values.
void install_source(const SourceImage& m, uint32_t flags) {
  s_source_seek_paused = m.paused;
  s_source_read_start_lba = m.read_start_lba;
  pending_present_due = m.present_due;
  // The flag comes from the own part, or from the running drive when the reference part is applied
  // alone. An idle command keeps its due cycle.
  if (pending.active) pending.due = m.second_due;
  cdrom_irq_present_due = m.irq_due;
  s_cd_timing_next_due = m.next_due;
  s_lid.due = m.lid_due;
  s_lid.open = m.lid_open;
  s_lid.shell_latched = m.latch;
  s_lid_irq_pending = static_cast<int32_t>(m.lid_irq);
  if (flags & kClockFacet) {
    // The words stay those of the tape in use, which begins with the
    // state's; only the place on it comes back.
    s_source_command_due = m.command_due;
    s_source_ready_due = m.ready_due;
    s_source_reset_due = m.reset_due;
    s_source_clock_tape.position = m.tape_position;
    s_source_clock_calls = m.calls;
    s_source_command_phase = m.command_phase;
    s_source_args_remaining = m.args_remaining;
  }
  if (flags & kCddaFacet) {
    // The whole record is assigned from the staged copy, whose `enabled` was never read from the
    // state, so the running value is saved and put back around the copy.
    const int32_t enabled = source_cdda.enabled;
    source_cdda = m.cdda;
    source_cdda.enabled = enabled;
  }
  if (flags & kLaterDriveFacet) {
    source_drive_head_valid = m.head_valid;
    source_drive_head_lba = m.head_lba;
    source_drive_head_target = m.head_target;
    source_drive_head_due = m.head_due;
    source_drive_hold_logical = m.hold_logical;
    source_reset_phase = m.reset_phase;
    source_drive_subq_lba = m.subq_lba;
  }
  s_source_lid_notice_pending = m.notice;
  s_source_lid_response = m.response;
  if (flags & kFifoFacet) {
    std::memcpy(s_source_fifo, m.fifo, sizeof m.fifo);
    s_source_fifo_pos = m.fifo_pos;
    s_source_fifo_end = m.fifo_end;
    std::memcpy(s_source_sector, m.sector, sizeof m.sector);
    s_source_sector_unloaded = m.unloaded;
  }
}

}  // namespace

// The reference part: checked (tag, the running facets, every range, the
// clock tape, the exact end) and, with `apply`, restored.
int source_snapshot_parse(const void* data, uint32_t size, int apply) {
  if (!data) return 0;
  const uint32_t flags = source_snapshot_flags();
  // The size test comes from the running facets. The zero test matters when no reference part
  // exists: an empty part would match the expected length of 0, but there is nothing to parse.
  if (size != reference_bytes(flags) || size == 0) return 0;
  // Static to keep the large image off the stack. Calls share it, so this must not run on two
  // threads at once.
  static SourceImage m;
  PstReader r = pst_reader(data, size);
  if (!source_parse(r, flags, &m)) return 0;
  if (apply) install_source(m, flags);
  return 1;
}

// Depends on the facets that are on now. Changing one between sizing the buffer and writing it can
// make the buffer too small.
uint32_t cdrom_snapshot_bytes() {
  return static_cast<uint32_t>(kOwnBytes + reference_bytes(source_snapshot_flags()));
}

void cdrom_snapshot_write(void* buf) {
  if (!buf) return;
  const uint32_t size = cdrom_snapshot_bytes();
  PstWriter w = pst_writer(buf, size);
  cdrom_snap_emit(w);
  // The same writer continues, so the reference part starts exactly at offset kOwnBytes, where
  // decode and cdrom_snapshot_read look for it.
  if (size > kOwnBytes) source_snapshot_emit(w);
}

namespace {

// The check shared by validate and read: exact size, own part, reference part, then agreement
// between the two. It fills *m and leaves the drive alone.
bool decode(const void* data, uint32_t size, CdromSnapshot* m) {
  if (!data || size != cdrom_snapshot_bytes()) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The reader ends at the own part, so a long own part can't run into the reference bytes, and a
  // short one is caught by the remaining count.
  PstReader r = pst_reader(bytes, kOwnBytes);
  if (!cdrom_snap_parse(r, m) || pst_r_remaining(r) != 0) return false;
  if (size == kOwnBytes) return true;
  // The reference part's paused byte repeats the CDF6 one.
  if (!source_snapshot_parse(bytes + kOwnBytes, size - static_cast<uint32_t>(kOwnBytes), 0))
    return false;
  // Offset 8 skips the 4-byte tag and 4-byte flags. install_source overwrites the value
  // install_own set, so the two copies must agree.
  return bytes[kOwnBytes + 8] == m->paused;
}

}  // namespace

int cdrom_snapshot_validate(const void* data, uint32_t size) {
  static CdromSnapshot m;
  return decode(data, size, &m) ? 1 : 0;
}

int cdrom_snapshot_read(const void* data, uint32_t size) {
  static CdromSnapshot m;
  if (!decode(data, size, &m)) return 0;
  install_own(m);
  // Parses the reference part again, this time with apply set. decode has already accepted the
  // same bytes, and install_own changes neither the facets nor the tape that the checks depend on.
  if (size > kOwnBytes &&
      !source_snapshot_parse(static_cast<const uint8_t*>(data) + kOwnBytes,
                             size - static_cast<uint32_t>(kOwnBytes), 1))
    return 0;
  if (!iso_handle) return 1;  // without a disc nothing more is restored
  // Needs both bits, with the status register just installed. This comes after both parts because
  // it overrides the lid state they left, including a stored lid due cycle.
  if ((stat_reg & (kStatError | kStatShellOpen)) == (kStatError | kStatShellOpen)) {
    // A state taken with the lid open after a swap opens it again.
    s_lid.open = 1;
    s_lid.shell_latched = 1;
    s_lid.due = now() + kLidOpenCycles;
  } else if (stat_reg & kStatShellOpen) {
    // The shell bit without the error bit only latches the shell; the lid's open flag and due
    // cycle stay as installed.
    s_lid.shell_latched = 1;
  }
  return 1;
}
