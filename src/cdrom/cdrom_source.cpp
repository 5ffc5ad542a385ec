// The reference drive model: a second behaviour and timing model of the
// drive that reproduces a reference emulator core, so that input routes
// recorded against that core replay with the same interrupts on the same
// cycles. Off unless a facet switch names it (cdrom_init reads them). When a
// facet is on, every command is offered here first; what is not taken goes
// to the drive's own model.
//
// Here: the seek rule the commands share, the later drive's laser head (it
// creeps one sector per sector time towards its target and jumps back eight
// once past it), the read start, the Pause delay, Init's reset, the deferred
// lid notice of the later tray model, and the commands themselves. The
// clock and its tape are in cdrom_source_clock.cpp, reference CD-DA play in
// cdrom_source_cdda.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "core/model_switch_exit.h"
#include "core/psx_links.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

// The head position can be used only while this is 1. cmd_seek clears it, since the head is then
// in flight, and source_seek_complete_head sets it again on arrival. Code that needs a position
// falls back to the read position while it is 0.
int32_t source_drive_head_valid = 0;
int32_t source_drive_head_lba = 0;
int32_t source_drive_head_target = 0;
// Cycle at which the head takes its next step. The value kHeadStill parks the head:
// source_head_update then returns without moving it.
uint64_t source_drive_head_due = 0;
// Picks where head_step turns back: past target + 1 when set, at target - 1 when clear. Pause also
// takes two sectors off the head position when it is set.
int32_t source_drive_hold_logical = 0;
// Sector the head passed last, one step behind source_drive_head_lba. It stays readable during a
// seek; -1 means none yet, and GetlocP then looks elsewhere.
int32_t source_drive_subq_lba = -1;
// Nonzero from the later drive's Init until reset_finish. It counts the sector-long steps in
// source_reset_step, and a further Init sees by it that a reset is already running.
int32_t source_reset_phase = 0;
SourceCddaPlayDebug s_source_cdda_play_debug = {};

namespace {

constexpr uint32_t kEvEnq = 9;
constexpr uint32_t kEvReadStart = 18;
constexpr int64_t kMaxDelay = 0x7FFFFFFF;
// Random bounds of the reference core's delays.
constexpr uint32_t kSeekJitter = 25000;
constexpr uint32_t kPauseJitter = 100000;
constexpr uint32_t kResetFloor = 3250000;
// Seek extras (single speed; double speed halves them).
constexpr int64_t kFarSeekExtra = 10160640;
constexpr int64_t kPausedSeekExtra1x = 2475904, kPausedSeekExtra2x = 1237952;
constexpr int64_t kShortSeekExtra1x = 1806336, kShortSeekExtra2x = 903168;

bool later() { return s_refnext_drive != 0; }
int32_t clamp_delay(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kMaxDelay)); }

// Adds one delay to a pair of running totals; a negative delay counts as an event of zero cycles,
// so the unsigned sum cannot wrap.
void probe_add(uint64_t& count, uint64_t& cycles, int64_t delay) {
  ++count;
  cycles += static_cast<uint64_t>(delay < 0 ? 0 : delay);
}

void reply_status_int3() {
  push_response(stat_reg);
  set_irq(3);
}

// The error bit goes into the reply byte only, stat_reg keeps its value. A code of 0 leaves the
// second byte out.
void error_reply(uint8_t code) {
  push_response(stat_reg | kStatError);
  if (code) push_response(code);
  set_irq(5);
}

// One step of the head: towards the target (just past it when it holds the
// logical position), back eight sectors once there.
int32_t head_step(int32_t p) {
  // With target 100 and the logical hold, the head goes 93, 94 up to 101, then back to 93. Without
  // the hold it circles from 91 to 99. Either way a circle has nine positions, unless the floor of
  // -150 cuts the jump short.
  const bool forward = source_drive_hold_logical ? p < source_drive_head_target + 1 : p < source_drive_head_target - 1;
  return std::max(forward ? p + 1 : p - 8, -150);
}

// Puts the head on a sector and makes that sector its own target, so it circles there. The first
// step falls one sector time from now.
void head_place(int32_t lba) {
  source_drive_head_lba = lba;
  source_drive_head_target = lba;
  source_drive_head_valid = 1;
  source_drive_head_due = now() + static_cast<uint64_t>(sector_cycles());
}

void clear_sector_ring() {
  for (CdromSectorSlot& slot : s_sector_ring) slot.size = slot.loaded = 0;
  s_ring_read = s_ring_write = 0;
  s_source_sector_unloaded = 0;
}

void clear_data_fifo() { std::memset(&s_data_fifo, 0, sizeof s_data_fifo); }

// Play stops: the own model's CD-DA fields and the Play bit.
void stop_play() {
  stop_cdda();
  stat_reg &= static_cast<uint8_t>(~kStatPlaying);
}

// ---- The commands the reference model takes ----

bool lid_models_any() { return s_cd_262_lid_status || s_cd_242_lid_model || s_cd_27_lid_model; }

// Returns 0 without replying when neither model is on. The reply goes out before the shell-open
// bit is cleared, so a guest that polls after closing the lid sees the bit once more and finds it
// gone on the next GetStat.
int cmd_getstat() {
  if (!s_source_cold_status_model && !s_cd_262_lid_status) return 0;
  if (s_cd_262_lid_status) {
    if (s_lid.open) stat_reg |= kStatShellOpen;
  } else if (!iso_handle || s_lid.open) {
    stat_reg |= kStatShellOpen;
  } else if (!later()) {
    stat_reg |= kStatMotor;
  }
  reply_status_int3();
  if (s_source_cold_status_model && iso_handle && !s_lid.open) {
    stat_reg &= static_cast<uint8_t>(~kStatShellOpen);
  } else if (!s_lid.open && s_lid.shell_latched) {
    s_lid.shell_latched = 0;
    stat_reg &= static_cast<uint8_t>(~kStatShellOpen);
  }
  return 1;
}

int cmd_read(uint8_t cmd) {
  if (!has_disc()) {
    error_reply(0);
    return 1;
  }
  if (reject_audio_disc_data_read()) return 1;
  if (read_continues_current_stream()) return 1;
  // The status is pushed before the stream starts, because source_start_read_stream rewrites the
  // state bits of stat_reg. The guest gets the status from before the read.
  push_response(stat_reg);
  source_start_read_stream(cmd);
  set_irq(3);
  return 1;
}

// A motor that already runs is an error with code 0x20. Otherwise the first reply still shows the
// motor off, as its bit is set afterwards, and the second follows a tenth of a second later
// (3386880 of 33868800 cycles per second).
int cmd_motor_on() {
  if (stat_reg & kStatMotor) {
    error_reply(0x20);
    return 1;
  }
  reply_status_int3();
  stat_reg |= kStatMotor;
  s_source_seek_paused = 0;
  spu_cd_audio_reset();
  source_cdda.pending_irq = 0;
  constexpr int64_t kSpinUp = 3386880;
  probe_add(s_cd_probe_motor_count, s_cd_probe_motor_cycles, kSpinUp);
  arm_second_response(0x07, kSpinUp);
  return 1;
}

int cmd_stop() {
  if ((s_cd_262_lid_status || s_cd_242_lid_model || s_cd_27_lid_model) && !s_lid.open && s_lid.due != 0) {
    error_reply(0x80);
    return 1;
  }
  s_source_seek_paused = 0;
  // The steps due so far are taken first, then the head is parked; the other way round
  // source_head_update would return at once and lose them. This happens even when the command is
  // then left to the own model.
  source_head_update();
  source_drive_head_due = kHeadStill;
  if (!source_cdda.enabled) return 0;
  // Saved here because stop_play clears the Play bit, and the reply has to show the state the
  // command found.
  const uint8_t before = stat_reg;
  const bool motor = (stat_reg & kStatMotor) != 0;
  stop_read_stream();
  if (s_source_clock) source_cdda_stop();
  stop_play();
  s_source_seek_paused = 0;
  xa_decoder_reset();
  spu_cd_audio_reset();
  push_response(before);
  set_irq(3);
  stat_reg &= static_cast<uint8_t>(~(0xE0 | kStatMotor));
  const int64_t delay = motor ? 33868 : 5000;
  probe_add(s_cd_probe_stop_count, s_cd_probe_stop_cycles, delay);
  arm_second_response(0x08, delay);
  return 1;
}

int cmd_pause() {
  if (!s_source_clock) {
    s_source_seek_paused = 1;
    return 0;
  }
  const uint8_t before = stat_reg;
  const bool cdda = source_cdda.enabled && cdda_playing;
  // Must come before the stops below: the delay depends on reading and cdda_playing. The call also
  // moves the read position to where the drive comes to rest and may draw from the clock.
  const int32_t e = source_pause_complete_delay_cycles();
  stop_read_stream();
  source_cdda_stop();
  s_source_seek_paused = 1;
  stop_play();
  // Pausing CD-DA leaves the audio queue and the XA decoder alone; pausing anything else resets
  // both.
  if (!cdda) {
    xa_decoder_reset();
    spu_cd_audio_reset();
  }
  push_response(before);
  set_irq(3);
  stat_reg = before & 0x1F;
  probe_add(s_cd_probe_pause_count, s_cd_probe_pause_cycles, e);
  arm_second_response(0x09, std::max(e, 0));
  return 1;
}

// Takes one of three ways. Without the clock it just notes the pause and leaves the rest to the
// own model. The earlier drive acknowledges and lets source_reset_step do the reset 1136000 cycles
// later. The later drive resets most state at once and leaves the head's way to the disc start to
// source_reset_step.
int cmd_init() {
  if (!s_source_clock) {
    if (has_disc()) s_source_seek_paused = 1;
    return 0;
  }
  if (!later()) {
    reply_status_int3();
    // A second Init during a pending reset is acknowledged but does not push the due time back.
    if (s_source_reset_due != 0) return 1;
    stop_read_stream();
    stop_play();
    s_source_reset_due = now() + 1136000;
    stat_reg = has_disc() ? kStatMotor : kStatShellOpen;
    return 1;
  }
  if (cdda_playing || (reading && (stat_reg & kStatSeeking)))
    psx_exit_unsupported_model(
        "[CDROM] Init during CD-DA or an unfinished read seek is outside the qualified drive profile\n");
  // Kept for the seek cost further down, since the flag is overwritten before source_seek_cycles
  // is called.
  const uint8_t paused_before = s_source_seek_paused;
  reply_status_int3();
  cd_muted = 0;
  mode_reg = kModeWhole;
  setloc_pending = 0;
  s_setloc_lba = 0;
  // A reset is already under way, so its schedule stays as it is and this Init just gets a quick
  // second reply.
  if (source_reset_phase != 0 || s_source_reset_due != 0) {
    arm_second_response(0x0A, 256);
    return 1;
  }
  if (!has_disc()) {
    arm_second_response(0x0A, 70000);
    return 1;
  }
  int32_t h;
  // Where the head sets out from has to be settled before stop_read_stream ends the read. A
  // running read counts as two sectors ahead of the read position, as in cmd_seek.
  if (reading)
    h = read_position_lba() + 2;
  else if (source_drive_head_valid)
    h = source_drive_head_lba;
  else
    h = read_position_lba();
  stop_read_stream();
  source_cdda_stop();
  s_source_seek_paused = 1;
  request_reg &= 0x7F;
  stop_play();
  clear_data_fifo();
  clear_sector_ring();
  spu_cd_audio_reset();
  xa_decoder_reset();
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x42);
  s_source_seek_paused = 0;
  uint32_t d, e;
  // Both values come from the same sequence of draws, so the order decides which number each one
  // gets. Swapping them would change the reset time of a replay.
  if (s_cd_reset_seek_draw_first) {
    d = source_clock_random(kSeekJitter);
    e = source_clock_random(kResetFloor);
  } else {
    e = source_clock_random(kResetFloor);
    d = source_clock_random(kSeekJitter);
  }
  // The status set above already has the motor bit, so this seek is charged without spin-up.
  const int64_t f = source_seek_cycles(h, 0, paused_before != 0);
  source_reset_phase = 1;
  source_drive_head_valid = 1;
  source_drive_head_lba = 0;
  source_drive_head_target = 0;
  source_drive_head_due = kHeadStill;
  // The reset waits for the slower of the seek with its jitter and the random floor. With f
  // 2580437, d 10000 and e 3000000, the floor wins and the reset is due in 3000000 cycles.
  s_source_reset_due = now() + static_cast<uint64_t>(std::max<int64_t>(std::min<int64_t>(f, kMaxDelay) + d, e));
  // The second reply has a fixed time of its own. It does not wait for s_source_reset_due, which a
  // far seek (over 10160640 cycles) pushes well beyond it.
  arm_second_response(0x0A, 4100000);
  return 1;
}

// Taken only during reference CD-DA play; otherwise the own model sets the mode. Without a
// parameter the mode stays as it was and the reply still goes out.
int cmd_setmode() {
  if (!source_cdda.enabled || !cdda_playing) return 0;
  if (param_count >= 1) {
    if (param_fifo[0] & kModeDouble) psx_exit_unsupported_model("[CDROM] Source CDDA double speed unqualified\n");
    mode_reg = param_fifo[0];
  }
  reply_status_int3();
  return 1;
}

// Handles just the refusals: seeking, playing CD-DA or no raw sector header at hand. When a header
// can be read it returns 0 and the own model answers.
int cmd_getlocl() {
  if ((stat_reg & kStatSeeking) || cdda_playing || last_sector_have_raw != 1) {
    error_reply(0x80);
    return 1;
  }
  return 0;
}

void push_msf(int32_t sectors) {
  // Negative positions, such as a pregap's relative time, are held at 00:00:00. Otherwise 4650
  // sectors give 01:02:00.
  const int32_t t = std::max(sectors, 0);
  push_response(bcd(t / 4500));
  push_response(bcd(t / 75 % 60));
  push_response(bcd(t % 75));
}

int cmd_getlocp() {
  // A real subchannel Q is answered as stored. Byte 0 (control), byte 6 (the zero byte) and the
  // CRC are skipped, which leaves track, index, relative and absolute time.
  if (source_cdda.enabled && source_cdda.subq_seen) {
    for (int i = 1; i <= 5; ++i) push_response(last_valid_subq[i]);
    for (int i = 7; i <= 9; ++i) push_response(last_valid_subq[i]);
    set_irq(3);
    return 1;
  }
  int32_t e = 1, b = 0, d;
  if (cdda_playing) {
    e = cdda_track;
    d = cdda_lba;
    b = static_cast<int32_t>(iso_cdda_track_start_lba(iso_handle, cdda_track));
  } else if (reading) {
    // During a read d starts as the read position itself. It becomes the sector after it once the
    // seek is over or, with the clock on, once the remaining delay fits into one sector step.
    const int32_t r = read_position_lba() + 150;
    d = r - 150;
    if (s_source_read_pipeline || later()) {
      if (!(stat_reg & kStatSeeking)) {
        d = r - 149;
      } else if (s_source_clock) {
        int32_t p = sector_cycles();
        if (!xa_stream_active && !(mode_reg & (kModeXa | kModeFilter))) p = next_sector_step();
        if (read_delay <= p) d = r - 149;
      }
    }
  } else {
    d = -1;
    if (later()) {
      // The last sector the head passed, even while a seek has the head
      // in flight (not valid).
      if (source_drive_head_valid) source_head_update();
      d = source_drive_subq_lba;
    }
    // With no sector from the head, the last sector read with a raw header is used, and failing
    // that the read position.
    if (d < 0) {
      const bool header = last_sector_lba >= 0 && last_sector_have_raw == 1;
      d = header ? last_sector_lba : read_position_lba();
    }
  }
  push_response(bcd(e));
  push_response(0x01);
  // Relative time first, then absolute with the 150 sectors of lead. Sector 16 of a data track,
  // where b is 0, gives 00:00:16 and 00:02:16.
  push_msf(d - b);
  push_msf(d + 150);
  set_irq(3);
  return 1;
}

int cmd_seek(uint8_t cmd) {
  if (!has_disc()) {
    push_response(stat_reg | 0x05);
    set_irq(5);
    return 1;
  }
  ++s_stream_generation;
  const int32_t t = std::max(msf_lba(seek_min, seek_sec, seek_sect), 0);
  // The start of the seek, from weakest to strongest source: the read position, two sectors
  // further while reading, and on the later drive the modelled head if valid. It must be fixed
  // before the head is invalidated and the read stopped.
  int32_t h = std::max(read_position_lba(), 0);
  if (reading) h += 2;
  if (later() && source_drive_head_valid) h = source_drive_head_lba;
  source_drive_head_valid = 0;
  // Reads the motor bit and the pause flag, both of which are overwritten at the end of this
  // function, so the cost has to be worked out here.
  int64_t time = source_seek_cycles(h, t, s_source_seek_paused != 0);
  // The data seek 0x15 takes longer than 0x16: two sector times at the current speed on the later
  // drive, one on the earlier.
  if (cmd == 0x15) {
    if (later())
      time += double_speed() ? kSectorCycles1x : 2 * kSectorCycles1x;
    else
      time += sector_cycles();
  }
  reply_status_int3();
  int64_t delay = std::min<int64_t>(time, kMaxDelay);
  if (s_source_clock) delay = std::min<int64_t>(time + source_clock_random(kSeekJitter), kMaxDelay);
  probe_add(s_cd_probe_seek_count, s_cd_probe_seek_cycles, delay);
  arm_second_response(cmd, delay);
  stop_read_stream();
  xa_decoder_reset();
  spu_cd_audio_reset();
  if (s_source_clock) source_cdda_stop();
  stop_play();
  if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
  // The read position jumps to the target right away, although the second reply that reports the
  // arrival is still pending. The seek bit set below covers the time between.
  set_read_position_lba(t);
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x42);
  s_source_seek_paused = 0;
  return 1;
}

int cmd_test() {
  if (param_count >= 1 && param_fifo[0] == 0x20) {
    static const uint8_t kVersion[4] = {0x97, 0x01, 0x10, 0xC2};
    for (uint8_t b : kVersion) push_response(b);
    set_irq(3);
  } else {
    reply_status_int3();
  }
  return 1;
}

int cmd_read_toc() {
  reply_status_int3();
  if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
  // The start of the travel to sector 0. The last sector read serves unless the drive is paused
  // with the clock on, and a valid head on the later drive overrides both.
  int32_t h = last_sector_lba;
  if (s_source_clock && !reading && s_source_seek_paused) h = read_position_lba();
  h = std::max(h, 0);
  if (later() && source_drive_head_valid) h = source_drive_head_lba;
  int64_t time;
  // Same scale as source_seek_cycles towards sector 0, but the pause extra depends on an idle
  // drive (no read, no activity bits) instead of the pause flag.
  if (stat_reg & kStatMotor) {
    const int64_t f = std::abs(static_cast<int64_t>(h));
    time = f * 1568 < 300000 ? 20000 : f * 1568 / 15;
    if (f >= 2250)
      time += kFarSeekExtra;
    else if (!reading && !(stat_reg & 0xE0))
      time += double_speed() ? kPausedSeekExtra2x : kPausedSeekExtra1x;
    else if (later() && f >= 3 && f <= 11)
      time += double_speed() ? kShortSeekExtra2x : kShortSeekExtra1x;
  } else {
    time = 33888800;
  }
  time = std::min<int64_t>(time, kMaxDelay);
  if (s_source_clock) time += source_clock_random(kSeekJitter);
  // The table of contents read adds 30000000 cycles to the seek. From sector 0, idle at single
  // speed and without jitter, that is 20000 + 2475904 + 30000000 = 32495904. The limit is applied
  // again because the jitter came after the first one.
  arm_second_response(0x1E, std::min<int64_t>(time + 30000000, kMaxDelay));
  s_source_seek_paused = 1;
  if (later()) {
    source_drive_hold_logical = 0;
    source_drive_head_target = 0;
    drop_held_dataready();
  }
  return 1;
}

// The later drive's reset after Init: the head walks to the start of the
// disc one sector time per phase.
void reset_finish() {
  stat_reg &= static_cast<uint8_t>(~kStatSeeking);
  // Time 00:02:00 is sector 0, so the seek registers and the read position below agree.
  seek_min = 0;
  seek_sec = 2;
  seek_sect = 0;
  set_read_position_lba(0);
  s_source_seek_paused = 1;
  source_reset_phase = 0;
  s_source_reset_due = 0;
  source_head_update();
}

}  // namespace

bool source_any_facet() {
  return s_source_firmware_model || s_source_xa_eof_model || s_source_cold_status_model || s_source_toc_seek_model ||
         s_source_explicit_seek_model || s_source_read_pipeline || s_source_clock || s_refnext_drive ||
         source_cdda.enabled || s_source_fifo_model || s_cd_210_lid_model;
}

// The facets that change when things happen. They gate the reads and, along with reference CD-DA,
// the two position queries and the pause delay.
bool source_timing_facet() {
  return s_source_clock || s_source_read_pipeline || s_source_explicit_seek_model || s_source_toc_seek_model;
}

// Cycles for a move without jitter, from the motor bit and speed at the time of the call, so
// callers ask before they change stat_reg. At single speed, paused, sector 1000 to 0 costs 1568000
// / 15 = 104533 plus 2475904, in all 2580437.
int64_t source_seek_cycles(int32_t from, int32_t to, bool paused) {
  int64_t f, time;
  if (stat_reg & kStatMotor) {
    f = std::abs(static_cast<int64_t>(to) - from);
    // Short moves cost a flat 20000, which is where the slope takes over: 191 sectors are still
    // below 300000 / 1568, while 192 give 301056 / 15 = 20070.
    time = f * 1568 < 300000 ? 20000 : f * 1568 / 15;
  } else {
    // With the motor off the start position does not count: the move is measured from sector 0,
    // and one second of spin-up is added. The flat 33888800 is that second plus the same 20000
    // floor.
    f = std::abs(static_cast<int64_t>(to));
    time = f < 192 ? 33888800 : f * 1568 / 15 + 33868800;
  }
  if (f >= 2250)
    time += kFarSeekExtra;
  else if (paused)
    time += double_speed() ? kPausedSeekExtra2x : kPausedSeekExtra1x;
  else if (later() && f >= 3 && f <= 11)
    time += double_speed() ? kShortSeekExtra2x : kShortSeekExtra1x;
  return std::min<int64_t>(time, kMaxDelay);
}

// The head is not stepped as time passes but brought up to date on demand. Callers use this before
// they read the position or park the head.
void source_head_update() {
  if (!later() || !source_drive_head_valid || source_drive_head_due == kHeadStill) return;
  const uint64_t t = now();
  if (t < source_drive_head_due) return;
  const uint64_t period = static_cast<uint64_t>(sector_cycles());
  // Counts the steps due and moves the due time by whole periods, so the rhythm holds however late
  // the call is. With due 1000, period 100 and now 1250, three steps are taken and the next is due
  // at 1300.
  uint64_t left = (t - source_drive_head_due) / period + 1;
  source_drive_head_due += left * period;
  int32_t pos = source_drive_head_lba, subq = source_drive_subq_lba;
  const auto step = [&] {
    subq = pos;
    pos = head_step(pos);
    --left;
  };
  while (left > 0) {
    if (left > 128) {
      // Once at its target the head circles through a few positions: whole
      // circles are skipped (a head left alone for hours would otherwise
      // take millions of steps at the next command).
      for (int i = 0; i < 32; ++i) step();
      // The first 32 steps bring a nearby head onto its circle. When the marked position returns
      // after i steps, the rest is reduced modulo i, normally 9. A head still on its way never
      // meets the mark and goes round the outer loop again. At most 64 steps are used here, so a
      // count above 128 cannot run below zero.
      const int32_t mark = pos;
      for (uint64_t i = 1; i <= 32; ++i) {
        step();
        if (pos == mark) {
          left %= i;
          break;
        }
      }
      continue;
    }
    step();
  }
  source_drive_head_lba = pos;
  source_drive_subq_lba = subq;
}

void source_seek_complete_head(uint8_t cmd, uint64_t completion) {
  if (!later()) return;
  const int32_t a = read_position_lba() + 150;
  if (cmd == 0x16) {
    // A head that is already valid is kept, so a repeated call does not throw it back.
    if (source_drive_head_valid) return;
    source_drive_hold_logical = 0;
    // The head arrives short of its target. Position 1000 gives subchannel 991, head 992 and
    // target 1000. Near the disc start both are held at -150.
    const int32_t subq = a < 9 ? -150 : a - 159;
    source_drive_subq_lba = subq;
    source_drive_head_lba = subq + 1 >= a - 150 ? std::max(subq - 8, -150) : subq + 1;
    source_drive_head_target = a - 150;
    stat_reg &= 0x1F;
    source_drive_head_valid = 1;
    source_drive_head_due = completion + static_cast<uint64_t>(double_speed() ? kSectorCycles1x : 2 * kSectorCycles1x);
  } else {
    source_drive_hold_logical = 1;
    source_drive_head_valid = 1;
    source_drive_head_due = completion + static_cast<uint64_t>(sector_cycles());
    // A data seek lands six sectors before the target, 994 for 1000, and holds the logical
    // position from there.
    source_drive_head_lba = a - 156;
    source_drive_head_target = a - 150;
  }
  // The completion may lie in the past, so steps that are already due are taken now.
  source_head_update();
}

int source_start_read_stream(uint8_t cmd) {
  // Target and seek cost are taken before read_start_from_setloc runs. The jitter is drawn only
  // for a pending Setloc; a read without one leaves the random sequence untouched.
  const int32_t a = setloc_pending ? s_setloc_lba : read_position_lba();
  int64_t seek = implicit_read_seek_cycles();
  if (s_source_clock && setloc_pending) seek = std::min<int64_t>(seek + source_clock_random(kSeekJitter), kMaxDelay);

  request_reg &= 0x7F;
  clear_data_fifo();
  source_cdda.pending_irq = 0;
  source_cdda.restart = 0;
  source_cdda.subq_seen = 0;
  stop_cdda();
  stat_reg &= static_cast<uint8_t>(~kStatPlaying);
  clear_sector_ring();
  read_start_from_setloc();
  if (s_source_clock) {
    s_source_read_start_lba = a;
    set_read_position_lba(a);
  }
  if (later()) source_drive_hold_logical = 1;

  // Time to the first sector: three sector times with the read pipeline, two without (a sector
  // takes 451584 cycles at single speed, 225792 at double).
  int32_t first = s_source_read_pipeline ? (double_speed() ? 677376 : 1354752) : (double_speed() ? 451584 : 903168);
  if (!xa_stream_active && !(mode_reg & (kModeXa | kModeFilter))) first = read_start_delay_scaled(first);
  const int32_t delay = clamp_delay(static_cast<int64_t>(first) + seek);
  last_sector_have_raw = 0xFF;
  timing_stream_open();
  ++s_cd_stream_starts;
  read_delay = delay;
  s_cd_timing_next_due = now() + static_cast<uint64_t>(delay);
  ++s_cd_probe_read_start_count;
  s_cd_probe_read_start_cycles += static_cast<uint64_t>(delay);
  reading = 1;
  read_cmd = cmd;
  read_has_sector = 0;
  s_source_seek_paused = 0;
  // Clears the three activity bits, then sets exactly one: seeking when there is a way to go,
  // reading when the head is already there.
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1F) | (seek != 0 ? 0x40 : 0x20) | 0x02);
  g_psx_links.debug->event_ring_record_aux(kEvEnq, kEvReadStart, static_cast<uint32_t>(delay));
  read_start_bisect_line(cmd);
  return 1;
}

// More than a query: it moves the read position to where the drive stops, places the later drive's
// head there and may draw jitter, so it should run once per Pause. Returns -1 when no facet
// applies.
int32_t source_pause_complete_delay_cycles() {
  if (!source_timing_facet() && !source_cdda.enabled) return -1;
  int64_t c;
  bool settled = false;
  if (source_cdda.enabled && cdda_playing) {
    // Play falls back by the sectors played, four at most: at sector 1000 it rests at 996 after
    // ten sectors and at 998 after two.
    c = cdda_lba - static_cast<int64_t>(std::min<uint32_t>(source_cdda.sectors_played, 4));
    cdda_lba = static_cast<int32_t>(c);
    set_read_position_lba(cdda_lba);
  } else if (reading) {
    c = read_position_lba();
  } else if (later() && (stat_reg & kStatMotor) && !s_source_seek_paused) {
    c = read_position_lba();
    if (source_drive_head_valid) {
      source_head_update();
      c = source_drive_head_lba - (source_drive_hold_logical ? 2 : 0);
    }
    set_read_position_lba(static_cast<int32_t>(c));
    settled = true;
  } else if (!(stat_reg & (kStatReading | kStatPlaying))) {
    // Nothing is moving, so the reply comes after a short flat time, with no change of position
    // and no draw.
    return 5000;
  } else {
    c = last_sector_lba;
  }
  if (!settled && reading && s_source_clock) {
    // A paused read falls back two sectors but never before its first one. At 500 with a read
    // begun at 499 it rests at 499.
    c = std::max<int64_t>(c - 2, s_source_read_start_lba);
    set_read_position_lba(static_cast<int32_t>(c));
  }
  const int64_t at = later() ? c : std::max<int64_t>(c, 0);
  // The delay grows slowly with the position on the disc. Sector 4500 gives 42596 + 1124584 =
  // 1167180 at double speed and twice that at single.
  int64_t delay = at * 42596 / 4500 + 1124584;
  if (!double_speed()) delay *= 2;
  if (later()) {
    head_place(static_cast<int32_t>(c));
    if (s_source_clock) delay += source_clock_random(kPauseJitter);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(delay, INT32_MIN, kMaxDelay));
}

void source_reset_step() {
  if (!s_source_clock || s_source_reset_due == 0) return;
  const uint64_t t = now();
  if (t < s_source_reset_due) return;
  if (later()) {
    // With the logical hold the head shows sectors 1 and 2 for one sector time each before the
    // reset ends. Phases whose time has fully passed are skipped, so a late call reaches the same
    // state. Without the hold the reset finishes on the first call.
    if (source_drive_hold_logical) {
      while (source_reset_phase < 3) {
        const uint64_t next = s_source_reset_due + kSectorCycles1x;
        if (t >= next) {
          ++source_reset_phase;
          s_source_reset_due = next;
          continue;
        }
        source_drive_head_lba = source_reset_phase;
        ++source_reset_phase;
        s_source_reset_due = next;
        return;
      }
      source_drive_head_lba = -6;
      source_drive_head_due = s_source_reset_due + kSectorCycles1x;
    } else {
      source_drive_head_lba = -8;
      source_drive_head_due = s_source_reset_due + 2 * kSectorCycles1x;
    }
    reset_finish();
    return;
  }
  s_source_reset_due = 0;
  // The second reply needs a free interrupt line and the ready time to have passed. The reset
  // below takes effect in either case.
  if (irq_flag == 0 && t >= s_source_ready_due) {
    clear_response();
    push_response(stat_reg);
    set_irq(2);
    fire_cdrom_irq();
  }
  cd_muted = 0;
  xa_decoder_reset();
  spu_cd_audio_reset();
  mode_reg = kModeWhole;
  s_source_seek_paused = 1;
  seek_min = 0;
  seek_sec = 2;
  seek_sect = 0;
  set_read_position_lba(0);
  s_setloc_lba = 0;
  setloc_seek_far = 0;
}

void process_source_lid_notice() {
  if (!s_source_lid_notice_pending) return;
  s_source_lid_notice_pending = 0;
  // Both facts are read before the teardown below wipes them. They decide whether the guest gets
  // an interrupt at all and which response it is; a drive with nothing going on opens silently.
  const bool busy = reading || cdda_playing || (stat_reg & kStatSeeking) || s_source_seek_paused;
  const bool had_second = pending.active != 0;
  source_head_update();
  source_drive_head_due = kHeadStill;
  stop_read_stream();
  if (s_source_clock) source_cdda_stop();
  stop_cdda();
  xa_decoder_reset();
  spu_cd_audio_reset();
  s_source_seek_paused = 0;
  stat_reg = kStatShellOpen;
  pending.active = 0;
  if (busy || had_second) {
    // Presented by the lid processing of the next advance step.
    s_source_lid_response = busy ? 0x16 : 0x14;
    s_lid_irq_pending = 1;
  }
}

void source_cdda_play_debug_clear() { s_source_cdda_play_debug = SourceCddaPlayDebug{}; }

void source_reset_model_state() {
  s_source_clock_tape = CdClockTape{};
  s_source_clock = 0;
  s_source_command_due = 0;
  s_source_ready_due = 0;
  s_source_clock_calls = 0;
  s_source_reset_due = 0;
  s_source_command_phase = -1;
  s_source_args_remaining = 0;
  std::memset(&source_cdda, 0, sizeof source_cdda);
  // Zero is not the idle value for these two: -1 means no track matched yet, and 255 is a digit no
  // subchannel can hold, so the first report always differs from it.
  source_cdda.track_match = -1;
  source_cdda.report_tens = 255;
  std::memset(last_valid_subq, 0, sizeof last_valid_subq);
  last_valid_subq_available = 0;
  source_head_reset();
  source_reset_phase = 0;
  source_cdda_play_debug_clear();
}

void source_head_reset() {
  source_drive_head_valid = 0;
  source_drive_head_lba = 0;
  source_drive_head_target = 0;
  source_drive_head_due = 0;
  source_drive_hold_logical = 0;
  source_drive_subq_lba = -1;
}

// Cycles until this model next needs service: 0 when something is overdue, 0xFFFFFFFF when nothing
// is scheduled. Real waits are capped at 0x7FFFFFFF and so cannot be mistaken for the latter.
uint32_t source_cycles_to_event() {
  uint32_t next = 0xFFFFFFFFu;
  const uint64_t t = now();
  const auto until = [&](uint64_t due) {
    const uint64_t left = due > t ? due - t : 0;
    next = std::min<uint32_t>(next, static_cast<uint32_t>(std::min<uint64_t>(left, 0x7FFFFFFF)));
  };
  if (s_source_clock) {
    // Counted only while no interrupt is held. Otherwise an overdue command would keep giving 0
    // although it cannot go on until the guest acknowledges.
    if (queued_cmd.active && irq_flag == 0) until(std::max(s_source_command_due, s_source_ready_due));
    if (s_source_reset_due != 0) until(s_source_reset_due);
  }
  if (source_cdda.enabled) {
    if (cdda_playing) until(t + static_cast<uint64_t>(std::max(cdda_delay, 0)));
    if (source_cdda.pending_irq && irq_flag == 0) until(s_source_clock ? s_source_ready_due : t);
  }
  if (s_cd_210_lid_model) {
    if (s_source_lid_notice_pending) until(t);
    if (s_lid_irq_pending && irq_flag == 0) until(s_source_clock ? s_source_ready_due : t);
  }
  return next;
}

// Returns 1 when the command was answered here and 0 when the own model must run it. A 0 can still
// leave a mark: Pause and Init set the pause flag and Stop parks the head before they decline.
int source_exec_command(uint8_t cmd) {
  if (!source_any_facet()) return 0;
  const bool timing = source_timing_facet();
  switch (cmd) {
    case 0x01: return cmd_getstat();
    case 0x03:
      if (!source_cdda.enabled) return 0;
      source_cmd_play();
      return 1;
    case 0x06:
    case 0x1B: return timing ? cmd_read(cmd) : 0;
    case 0x07: return source_cdda.enabled ? cmd_motor_on() : 0;
    case 0x08: return lid_models_any() || source_cdda.enabled ? cmd_stop() : 0;
    case 0x09: return cmd_pause();
    case 0x0A: return cmd_init();
    case 0x0E: return cmd_setmode();
    case 0x10: return timing || source_cdda.enabled ? cmd_getlocl() : 0;
    case 0x11: return timing || source_cdda.enabled ? cmd_getlocp() : 0;
    case 0x15:
    case 0x16: return s_source_explicit_seek_model ? cmd_seek(cmd) : 0;
    case 0x19: return s_source_firmware_model ? cmd_test() : 0;
    case 0x1E: return s_source_toc_seek_model ? cmd_read_toc() : 0;
    default: return 0;
  }
}

}  // namespace psx_cdrom
