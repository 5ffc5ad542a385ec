// Read streams: the seek before the first sector, one sector per sector time
// with its data-ready interrupt, the hand-off through the sector ring and the
// data FIFO, holding back a data-ready interrupt while the previous one is
// unacknowledged, feeding a running DMA, the speed settings that make
// loading faster than real time with the stalls that keep a fast drive from
// overrunning the game, the post-savestate boost, and the drive's advance
// step and next-event query.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

int32_t read_min = 0, read_sec = 0, read_sect = 0;
int32_t reading = 0;
uint8_t read_cmd = 0;
int32_t read_delay = 0;
uint8_t read_has_sector = 0;
uint64_t s_stream_generation = 1;
uint8_t seek_min = 0, seek_sec = 0, seek_sect = 0;
int32_t s_setloc_lba = -1;
int32_t setloc_pending = 0;
int32_t setloc_seek_far = 0;

uint8_t last_sector_buffer[kWholeSectorBytes] = {};
int32_t last_sector_lba = -1;
int32_t last_sector_size = 0;
uint32_t last_sector_frame = 0;
uint8_t last_sector_mode = 0;
uint8_t last_sector_have_raw = 0xFF;
uint8_t last_sector_raw_mode = 0;
uint8_t last_sector_xa_file = 0, last_sector_xa_channel = 0, last_sector_xa_submode = 0,
        last_sector_xa_coding = 0;

int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
int32_t s_accel_block_accum = 0;
uint64_t s_accel_consumer_waits = 0;
uint64_t s_accel_consumer_wait_cycles = 0;
uint64_t s_int1_pended = 0;
uint64_t s_int1_lost = 0;
uint64_t s_dataready_fires = 0;
int32_t s_savestate_cd_boost_vblanks = 0;

namespace {

constexpr uint32_t kEvEnq = 9;
constexpr uint32_t kEvReadStart = 18;
constexpr int32_t kBoostVblanks = 180;
constexpr int32_t kBoostCap = 4096;
// The warm route's step when its index no longer names a route (32 sectors
// per frame).
constexpr int32_t kWarmRouteFallbackStep = 17640;

int32_t instant_step() { return std::max<int32_t>(500, kFrameCycles / g_instant_max_per_frame); }

bool warm_route_on() { return s_warm_route_active != 0; }

int32_t warm_route_step() {
  const int32_t i = s_warm_route_active_index;
  if (i < 0 || i >= s_warm_route_count) return kWarmRouteFallbackStep;
  return std::max<int32_t>(500, kFrameCycles / std::max<int32_t>(1, s_warm_routes[i].rate));
}

// The game has not taken the previous sector yet.
bool consumer_behind() { return pending_dataready || (irq_flag != 0 && !dma_transfer_active()); }

void zero_descriptor(uint8_t* desc) { std::memset(desc, 0, 5); }

// Copies `n` bytes to the last-sector buffer, zero-filling the rest.
void keep_last_sector(const uint8_t* data, int32_t n) {
  std::memcpy(last_sector_buffer, data, static_cast<size_t>(n));
  std::memset(last_sector_buffer + n, 0, static_cast<size_t>(kWholeSectorBytes - n));
}

void boost_caps(bool print) {
  const uint64_t t = now();
  if (pending.active && pending.due > t + kBoostCap) {
    if (print) {
      const uint64_t left = std::min<uint64_t>(pending.due - t, 0x7FFFFFFF);
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.cmd,
                   static_cast<int>(left), kBoostCap);
    }
    pending.due = t + kBoostCap;
  }
  if (reading && !xa_stream_active && read_delay > kBoostCap) {
    if (print) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kBoostCap);
    read_delay = kBoostCap;
    s_cd_timing_next_due = t + kBoostCap;
  }
  if (cdrom_irq_present_due > t + kBoostCap) cdrom_irq_present_due = t + kBoostCap;
}

uint32_t clamp_candidate(uint64_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(v); }

uint32_t time_left(uint64_t due) {
  const uint64_t t = now();
  return due == 0 || t >= due ? 0 : clamp_candidate(due - t);
}

}  // namespace

int32_t implicit_read_seek_cycles() {
  if (!setloc_pending) return 0;
  int64_t d, t;
  if (stat_reg & kStatMotor) {
    d = static_cast<int64_t>(s_setloc_lba) - std::max(0, read_position_lba());
    if (d < 0) d = -d;
    t = d * 1568 <= 299999 ? 20000 : d * 1568 / 15;
  } else {
    // The motor spins up for a second first.
    d = s_setloc_lba < 0 ? -static_cast<int64_t>(s_setloc_lba) : s_setloc_lba;
    t = d * 1568 <= 299999 ? 33888800 : d * 1568 / 15 + 33868800;
  }
  if (d > 2249)
    t += 10160640;
  else if (s_source_seek_paused)
    t += double_speed() ? 1237952 : 2475904;
  else if (s_refnext_drive && d >= 3 && d <= 11)
    t += double_speed() ? 903168 : 1806336;
  if (t > 0x7FFFFFFF) t = 0x7FFFFFFF;
  if (xa_stream_active) return static_cast<int32_t>(t);
  if (g_disc_speed_divisor > 0) return static_cast<int32_t>(std::max<int64_t>(500, t / g_disc_speed_divisor));
  return instant_step();
}

void drop_held_dataready() {
  pending_dataready = 0;
  pending_dataready_stat = 0;
  pending_present_due = 0;
  s_cd_timing_pending_seq = -1;
}

void stop_read_stream() {
  timing_stream_close();
  reading = 0;
  read_has_sector = 0;
  read_cmd = 0;
  read_delay = 0;
  s_cd_timing_next_due = 0;
  drop_held_dataready();
}

int32_t read_start_delay_scaled(int32_t base) {
  if (warm_route_on()) return warm_route_step();
  if (g_disc_speed_divisor > 0) return std::max<int32_t>(500, base / g_disc_speed_divisor);
  return instant_step();
}

void read_start_bisect_line(uint8_t cmd) {
  if (!psx::env_set("PSX_RB_CD_BISECT")) return;
  const uint64_t present_left = cdrom_irq_present_due > now() ? cdrom_irq_present_due - now() : 0;
  std::fprintf(stderr,
               "kestralon: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
               "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
               static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(), read_delay, mode_reg,
               g_disc_speed_divisor, cmd, read_position_lba(), read_min, read_sec, read_sect, irq_flag,
               static_cast<int>(std::min<uint64_t>(present_left, 0x7FFFFFFF)));
  std::fflush(stderr);
}

void read_start_from_setloc() {
  drop_held_dataready();
  if (mode_reg & kModeXa) {
    xa_decoder_reset();
    spu_cd_audio_reset();
  }
  if (setloc_pending) {
    read_min = seek_min;
    read_sec = seek_sec;
    read_sect = seek_sect;
  }
  setloc_pending = 0;
}

void start_read_stream(uint8_t cmd) {
  if (source_timing_facet()) {
    source_start_read_stream(cmd);
    return;
  }
  const int32_t seek = implicit_read_seek_cycles();
  last_sector_have_raw = 0xFF;
  timing_stream_open();
  ++s_cd_stream_starts;

  read_has_sector = 0;
  std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
  request_reg &= 0x7F;  // the game must ask for the buffer again
  stat_reg &= 0x7F;
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 0;
  for (CdromSectorSlot& slot : s_sector_ring) slot.size = slot.loaded = 0;
  s_ring_read = s_ring_write = 0;
  read_start_from_setloc();

  // Two sector times before the first sector, unless loading is sped up
  // (never for audio or filtered streams).
  int32_t first = double_speed() ? 451584 : 903168;
  if (!xa_stream_active && !(mode_reg & (kModeXa | kModeFilter))) first = read_start_delay_scaled(first);
  const int64_t delay = std::min<int64_t>(static_cast<int64_t>(seek) + first, 0x7FFFFFFF);
  read_delay = static_cast<int32_t>(delay);
  s_cd_timing_next_due = now() + static_cast<uint64_t>(read_delay);
  ++s_cd_probe_read_start_count;
  s_cd_probe_read_start_cycles += static_cast<uint64_t>(read_delay);
  s_source_seek_paused = 0;
  reading = 1;
  read_cmd = cmd;
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1F) | (seek > 0 ? 0x42 : 0x22));
  g_psx_links.debug->event_ring_record_aux(kEvEnq, kEvReadStart, static_cast<uint32_t>(read_delay));
  read_start_bisect_line(cmd);
}

int read_sector_at_with_raw(int32_t min, int32_t sec, int32_t frame, const uint8_t* raw_in) {
  const int32_t lba = msf_lba(min, sec, frame);
  uint8_t raw[kRawSectorBytes];
  uint8_t user[kUserBytes];
  uint8_t desc[5];
  bool have_raw = false;
  zero_descriptor(desc);
  if (raw_in) {
    std::memcpy(raw, raw_in, sizeof raw);
    have_raw = true;
  } else if (iso_handle && lba >= 0 &&
             iso_read_raw_sector(iso_handle, static_cast<uint32_t>(lba), raw, kRawSectorBytes)) {
    have_raw = true;
  } else if (!(iso_handle && lba >= 0 &&
               iso_read_sector(iso_handle, static_cast<uint32_t>(lba), user, kUserBytes))) {
    std::memset(user, 0, sizeof user);
  }
  if (have_raw) {
    // A Mode 1 sector keeps its user data right after the header; Mode 2
    // sectors after the 8-byte subheader.
    std::memcpy(user, raw + (raw[15] == 1 ? 16 : 24), kUserBytes);
    desc[0] = raw[15];
    if (raw[15] == 2) std::memcpy(desc + 1, raw + 16, 4);
  }

  const int played = maybe_deliver_xa_audio(have_raw ? raw : nullptr, lba, desc);
  const bool xa_shape = desc[0] == 2 && (desc[3] & 0x44) == 0x44;
  const bool filtered = !played && (mode_reg & kModeFilter) && xa_shape;
  const bool data = !played && !filtered;
  if (!s_source_xa_eof_model && !s_refnext_drive) xa_end_of_file_rule(desc);

  if (data) {
    const int32_t w = (s_ring_write + 1) & (kRingSlots - 1);
    CdromSectorSlot& slot = s_sector_ring[w];
    if (slot.size > 0 && slot.loaded < slot.size) ++s_ring_dropped;
    std::memset(slot.data, 0, sizeof slot.data);
    if (!(mode_reg & kModeWhole)) {
      std::memcpy(slot.data, user, kUserBytes);
      slot.size = kUserBytes;
    } else if (have_raw) {
      std::memcpy(slot.data, raw + 12, kWholeSectorBytes);
      slot.size = kWholeSectorBytes;
    } else {
      // No header on the image: one is made for the position read.
      slot.data[0] = bcd(min);
      slot.data[1] = bcd(sec);
      slot.data[2] = bcd(frame);
      slot.data[3] = 0x02;
      std::memcpy(slot.data + 12, user, kUserBytes);
      slot.size = 12 + kUserBytes;
    }
    slot.loaded = 0;
    s_ring_write = w;
    if (s_source_fifo_model) {
      std::memcpy(s_source_sector, slot.data, static_cast<size_t>(slot.size));
      s_source_sector_unloaded = slot.size;
    }
    keep_last_sector(slot.data, slot.size);
    last_sector_size = slot.size;
    burst_note_sector();
  } else {
    keep_last_sector(user, kUserBytes);
    last_sector_size = kUserBytes;
  }

  last_sector_lba = lba;
  if (reading) read_has_sector = 1;
  last_sector_mode = mode_reg;
  last_sector_have_raw = have_raw ? 1 : 0;
  last_sector_raw_mode = desc[0];
  last_sector_xa_file = desc[1];
  last_sector_xa_channel = desc[2];
  last_sector_xa_submode = desc[3];
  last_sector_xa_coding = desc[4];
  last_sector_frame = host_frame();
  const uint8_t history_desc[8] = {desc[0], desc[1], desc[2], desc[3], desc[4],
                                   static_cast<uint8_t>(data ? 1 : 0), static_cast<uint8_t>(played ? 1 : 0),
                                   static_cast<uint8_t>(filtered ? 1 : 0)};
  record_sector_history(lba, data ? last_sector_size : 0, mode_reg, have_raw ? 1 : 0, last_sector_buffer,
                        history_desc);
  trace_cdrom('S', 0, static_cast<uint32_t>(lba), 0);
  if (!data)
    trace_cdrom('s', 0,
                static_cast<uint32_t>(desc[1]) << 24 | static_cast<uint32_t>(desc[2]) << 16 |
                    static_cast<uint32_t>(desc[3]) << 8 | desc[4],
                0);
  return data ? 1 : 0;
}

int deliver_read_sector_with_raw(const uint8_t* raw, int64_t timing_seq) {
  const int data = read_sector_at_with_raw(read_min, read_sec, read_sect, raw);
  advance_read_position();
  if (xa_data_end_pending) {
    xa_data_end_pending = 0;
    clear_response();
    push_response(stat_reg);
    set_irq(4);
    fire_cdrom_irq();
    return 1;
  }
  if (!data) return 0;
  clear_response();
  push_response(stat_reg);
  s_ring_read = s_ring_write;
  load_fifo_from_slot_if_requested(s_ring_read);
  set_irq(1);
  if (CdromTimingRecord* r = timing_entry(timing_seq)) {
    r->flags |= 0x10;
    r->irq_raised = now();
  }
  s_cd_timing_irq_seq = timing_seq;
  fire_cdrom_irq();
  ++s_dataready_fires;
  return 1;
}

int deliver_read_sector_without_irq(int load) {
  const int data = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
  advance_read_position();
  if (data && (load & 1)) {
    s_ring_read = s_ring_write;
    load_fifo_from_slot_if_requested(s_ring_read);
  }
  return data;
}

int32_t next_sector_step() {
  const int32_t p = sector_cycles();
  if (warm_route_on()) return warm_route_step();
  if (g_disc_speed_divisor > 0) return std::max<int32_t>(500, p / g_disc_speed_divisor);
  return instant_step();
}

}  // namespace psx_cdrom

using namespace psx_cdrom;

namespace {

// A held-back data-ready interrupt is presented once the flag is free and its
// presentation time (2,000 cycles after the acknowledge) has come.
void present_held_dataready() {
  if (pending_present_due != 0) {
    if (now() < pending_present_due) return;
    pending_present_due = 0;
  }
  if (!pending_dataready || irq_flag != 0) return;
  if (s_source_clock && now() < s_source_ready_due) {
    pending_present_due = s_source_ready_due;
    return;
  }
  pending_dataready = 0;
  clear_response();
  push_response(pending_dataready_stat);
  s_ring_read = pending_dataready_slot;
  load_fifo_from_slot_if_requested(s_ring_read);
  set_irq(1);
  if (CdromTimingRecord* r = timing_entry(s_cd_timing_pending_seq)) {
    r->flags |= 0x10;
    r->irq_raised = now();
  }
  s_cd_timing_irq_seq = s_cd_timing_pending_seq;
  s_cd_timing_pending_seq = -1;
  fire_cdrom_irq();
  ++s_dataready_fires;
}

void advance_stream(uint32_t n) {
  const bool behind = consumer_behind();
  if (s_warm_route_active && behind) {
    ++s_warm_route_consumer_waits;
    s_warm_route_consumer_wait_cycles += n;
    return;
  }
  if (!xa_stream_active && !(mode_reg & (kModeXa | kModeWhole | kModeFilter)) && g_disc_speed_divisor != 1 &&
      behind && s_accel_block_accum < sector_cycles()) {
    // A fast drive waits (up to one sector time) for the game to take the
    // previous sector before it delivers the next.
    s_accel_block_accum = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(s_accel_block_accum) + n, 0x7FFFFFFF));
    ++s_accel_consumer_waits;
    s_accel_consumer_wait_cycles += n;
    return;
  }
  read_delay = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(read_delay) - n, INT32_MIN));
  if (read_delay > 0) return;

  const int64_t seq = timing_open_entry(read_position_lba());
  s_source_seek_paused = 0;
  stat_reg = static_cast<uint8_t>((stat_reg & 0x9F) | kStatReading);
  CdromTimingRecord* rec = timing_entry(seq);
  if (irq_flag != 0 && !s_source_clock && dma_transfer_active()) {
    const int data = deliver_read_sector_without_irq(1);
    if (rec && data) rec->flags |= 0x03;
  } else if (irq_flag != 0 || (s_source_clock && now() < s_source_ready_due)) {
    if (deliver_read_sector_without_irq(0)) {
      if (rec) rec->flags |= 0x05;
      if (pending_dataready) {
        ++s_int1_lost;
        trace_cdrom('P', 0, static_cast<uint32_t>(last_sector_lba), 0);
        if (CdromTimingRecord* old = timing_entry(s_cd_timing_pending_seq)) old->flags |= 0x08;
      }
      pending_dataready = 1;
      ++s_int1_pended;
      pending_dataready_stat = stat_reg;
      pending_dataready_slot = s_ring_write;
      s_cd_timing_pending_seq = seq;
      if (s_source_clock && irq_flag == 0) pending_present_due = s_source_ready_due;
    }
  } else {
    if (data_fifo_has_unread()) trace_cdrom('O', 0, static_cast<uint32_t>(s_data_fifo.pos), 0);
    if (deliver_read_sector_with_raw(nullptr, seq) && rec) rec->flags |= 0x01;
  }
  if (!reading) return;  // an auto-pause at an XA end of file ended the stream

  // The next sector: a late step is carried in read_delay (kept while the sum
  // stays positive), so the average rate stays exact without bursts.
  s_accel_block_accum = 0;
  int32_t step;
  if (xa_stream_active || (mode_reg & (kModeXa | kModeFilter)))
    step = sector_cycles();
  else
    step = next_sector_step();
  const int64_t next = static_cast<int64_t>(read_delay) + step;
  read_delay = next > 0 ? static_cast<int32_t>(std::min<int64_t>(next, 0x7FFFFFFF)) : step;
  s_cd_timing_next_due = now() + static_cast<uint64_t>(read_delay);
}

// Nothing in the drive waits on time: no flag raised, no answer, command,
// held sector, read, CD-DA play, lid stage or reset pending. Every step of
// an advance below then leaves the drive as it was, so it is skipped (the
// device service advances the drive several times per event).
// Nothing but a read waits on time: as at rest (below), with the read left out.
inline bool drive_idle_but_reading() {
  return (irq_flag | pending.active | queued_cmd.active | pending_dataready) == 0 &&
         (pending_present_due | s_source_reset_due | s_lid.due) == 0 &&
         (cdda_playing | cdda_data_end_pending | xa_data_end_pending | s_lid_irq_pending) == 0 &&
         (source_cdda.pending_irq | s_source_lid_notice_pending | s_lid.open) == 0;
}

inline bool drive_at_rest() { return reading == 0 && drive_idle_but_reading(); }

// A streaming read between two sectors: the drive otherwise idle (so the
// game is not behind: no flag raised, no sector held back), no reference
// clock or CD-DA model of its own, and the next sector more than n cycles
// away. An advance by n then only counts the read's delay down (every other
// step returns at once, and the stream neither waits on the game nor
// delivers), which the advance does directly: the drive streams through
// most of a game's frames.
inline bool streaming_between_sectors(uint32_t n) {
  return reading != 0 && (s_source_clock | source_cdda.enabled) == 0 && static_cast<int64_t>(read_delay) > n &&
         drive_idle_but_reading();
}

// The lid's stages: nothing to do (not even reading the clock) while the lid
// is shut, no stage is due and no lid interrupt waits. Asked twice per
// advance, so the test stays inline.
inline void lid_step() {
  if ((s_lid.due | s_lid_irq_pending | s_lid.open) != 0) process_lid_state();
}

// The other steps of an advance each return at once in the common case (a
// streaming read); their own first tests are repeated here, so that such a
// step costs no call.
inline void lid_hook_step() {
  if (s_cd_210_lid_model ? s_source_lid_notice_pending != 0 : s_lid_irq_pending != 0) lid_hook();
}

// A flag is presented only while one is raised and not yet latched.
inline void flag_step() {
  if (irq_flag != 0 && !cdrom_intc_request_latched) present_cdrom_irq();
}

// Every step of an advance, in order (out of line: the two common cases
// below then return without this body's register saves).
[[gnu::noinline]] void advance_steps(uint32_t n) {
  lid_hook_step();
  lid_step();
  flag_step();
  if (s_source_clock && s_source_reset_due != 0) source_reset_step();
  if (source_cdda.pending_irq) source_cdda_present();
  if (pending.active) process_pending();
  if (!s_source_clock && queued_cmd.active) try_execute_queued_command();
  present_held_dataready();
  if (reading) advance_stream(n);
  if (source_cdda.enabled || cdda_playing || cdda_data_end_pending) process_cdda_stream(n);
  if (xa_data_end_pending && irq_flag == 0) {
    xa_data_end_pending = 0;
    clear_response();
    push_response(stat_reg);
    set_irq(4);
    fire_cdrom_irq();
  }
  lid_step();
  if (s_source_clock) try_execute_queued_command();
  flag_step();
}

}  // namespace

void cdrom_advance(uint32_t n) {
  if (drive_at_rest()) return;
  if (streaming_between_sectors(n)) {
    read_delay -= static_cast<int32_t>(n);
    return;
  }
  advance_steps(n);
}

void cdrom_tick() { cdrom_advance(33868); }

namespace {

// The drive's next event with a flag, answer, held sector, CD-DA play or
// reference facet in play (out of line: the common answer below then
// returns without this body's register saves).
[[gnu::noinline]] uint32_t cycles_to_event_busy() {
  uint32_t next = 0xFFFFFFFFu;
  const uint64_t t = now();
  // A flag already raised has nothing left to present until it is
  // acknowledged (a port write, after which the deadline is asked again).
  if ((irq_flag & irq_enable & 7) && !cdrom_intc_request_latched) next = std::min(next, time_left(cdrom_irq_present_due));
  if (pending.active) {
    // Under the reference clock a due answer also waits for the ready time.
    const uint64_t due = s_source_clock ? std::max(pending.due, s_source_ready_due) : pending.due;
    if (due == 0 || t >= due) {
      if (irq_flag == 0) next = 0;
    } else {
      next = std::min(next, clamp_candidate(due - t));
    }
  }
  if (pending_present_due != 0) next = std::min(next, time_left(pending_present_due));
  if (reading && read_delay > 0 && !(s_warm_route_active && consumer_behind()))
    next = std::min(next, static_cast<uint32_t>(read_delay));
  // A CD-DA sector lands in the SPU's CD input at its own cycle: a drive
  // brought up to the clock later would push it after the mixer had already
  // run past that cycle (on an empty input), and what the SPU plays would
  // depend on when something happened to look at the drive.
  if (cdda_playing && !source_cdda.enabled) next = std::min(next, static_cast<uint32_t>(std::max(cdda_delay, 1)));
  // The reference model's own waits (command pipeline, reset, CD-DA play,
  // queued responses, lid notice), only while a facet is on.
  if (s_source_clock || source_cdda.enabled || s_cd_210_lid_model) next = std::min(next, source_cycles_to_event());
  return next;
}

}  // namespace

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
  if (!(mask & 4)) return 0xFFFFFFFFu;
  // No flag, answer, held sector or CD-DA play and no reference facet: only
  // a read's next sector can be ahead (the game is not behind, so the drive
  // does not wait on it). The device service asks this after nearly every
  // event while the drive streams.
  if ((irq_flag | pending.active | pending_dataready | cdda_playing) == 0 && pending_present_due == 0 &&
      (s_source_clock | source_cdda.enabled | s_cd_210_lid_model) == 0)
    return reading && read_delay > 0 ? static_cast<uint32_t>(read_delay) : 0xFFFFFFFFu;
  return cycles_to_event_busy();
}

// ---- Speed ----

int cdrom_get_speed() { return g_disc_speed_divisor; }
void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }
int cdrom_get_game_speed() { return g_game_divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int sectors) { g_instant_max_per_frame = sectors < 1 ? 1 : (sectors > 4096 ? 4096 : sectors); }
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }

// ---- Savestate boost and rollback ----

void cdrom_accelerate_after_savestate() {
  s_savestate_cd_boost_vblanks = kBoostVblanks;
  const bool print = psx::env_first("PSX_POST_LOAD_PROBE") == '1';
  boost_caps(print);
  if (print) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
}

void cdrom_savestate_boost_vblank() {
  if (s_savestate_cd_boost_vblanks <= 0) return;
  boost_caps(false);
  --s_savestate_cd_boost_vblanks;
}

int cdrom_savestate_cd_wait_active() {
  if (s_savestate_cd_boost_vblanks < 1) return 0;
  if (pending.active && pending.due > now()) return 1;
  return reading && !xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return s_savestate_cd_boost_vblanks; }

void cdrom_resync_deadlines_after_restore() {
  s_cd_timing_next_due = reading && read_delay > 0 ? now() + static_cast<uint64_t>(read_delay) : 0;
  s_lid = CdromLidState{};
  s_lid_irq_pending = 0;
  s_source_lid_notice_pending = 0;
  s_source_lid_response = 0;
}

// ---- Queries ----

int32_t cdrom_get_setloc_lba() { return s_setloc_lba; }
int32_t cdrom_get_stream_start_lba() { return s_setloc_lba; }
int32_t cdrom_get_delivered_lba() { return last_sector_lba; }
uint64_t cdrom_get_stream_generation() { return s_stream_generation; }
int cdrom_xa_stream_active() { return xa_stream_active ? 1 : 0; }
int cdrom_fmv_stream_pending() {
  return xa_stream_active || (reading && (mode_reg & (kModeXa | kModeWhole | kModeFilter))) ? 1 : 0;
}
int cdrom_load_in_progress() {
  if (xa_stream_active) return 0;
  return reading || burst_recent(30) ? 1 : 0;
}
int cdrom_data_load_read_now() { return reading && !(mode_reg & kModeXa) && !xa_stream_active && !cdda_playing ? 1 : 0; }
int cdrom_xa_mode_enabled() { return (mode_reg & kModeXa) ? 1 : 0; }
int cdrom_data_read_active() { return reading && !xa_stream_active ? 1 : 0; }
uint64_t cdrom_get_dataready_fires() { return s_dataready_fires; }
