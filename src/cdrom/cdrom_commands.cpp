// The drive's own command model: what each command byte does, the first
// response it gives at once, the second response it arms (and after how many
// cycles), its error responses, and the answering of a second response once
// it is due and the guest has acknowledged the first.
#include <algorithm>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_links.h"
#include "core/model_switch_exit.h"
#include "core/psx_links.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

// Executes drive commands in two stages. exec_command drops any outstanding second response,
// offers the command to source_exec_command and, if that declines, runs own_model, whose handlers
// fill the response FIFO and pick an interrupt type. Slow commands also record a second response
// with a due time in `pending`, which has room for just one. process_pending delivers it once the
// clock has reached that time and irq_flag is clear. Handlers share stat_reg and the read position
// with the read stream and the audio paths, so the order of their steps matters. Setloc targets
// are also followed against the registered warm routes.
uint64_t s_cd_probe_read_start_count = 0, s_cd_probe_read_start_cycles = 0;
uint64_t s_cd_probe_pause_count = 0, s_cd_probe_pause_cycles = 0;
uint64_t s_cd_probe_seek_count = 0, s_cd_probe_seek_cycles = 0;
uint64_t s_cd_probe_motor_count = 0, s_cd_probe_motor_cycles = 0;
uint64_t s_cd_probe_stop_count = 0, s_cd_probe_stop_cycles = 0;

namespace {

constexpr uint32_t kEvEnq = 9;
constexpr uint32_t kEvSourceCommand = 17;
// Error codes (the second byte of an error response).
constexpr uint8_t kErrBadParameter = 0x10, kErrWrongState = 0x20, kErrAudioDisc = 0x40,
                  kErrNotNow = 0x80;

void probe_add(uint64_t& count, uint64_t& cycles, int64_t delay) {
  ++count;
  cycles += static_cast<uint64_t>(delay);
}

// Responses of one command; INT3 unless an error.
void answer(uint8_t type) { set_irq(type); }

// The error bit goes only into the response byte, not into stat_reg, so it does not stick. Code 0
// sends the status byte alone.
void error_response(uint8_t code) {
  push_response(stat_reg | kStatError);
  if (code) push_response(code);
  answer(5);
}

// Both digits must be decimal: 0x59 passes, 0x5A does not.
bool valid_bcd(uint8_t b) { return (b >> 4) <= 9 && (b & 15) <= 9; }

bool lid_model_spinning_up() {
  return (s_cd_242_lid_model || s_cd_27_lid_model) && !s_lid.open && s_lid.due != 0;
}

// The range tests compare command byte values and so take in every command between their two ends,
// such as the reads, MotorOn and Stop between Play and Pause.
bool spin_up_refuses(uint8_t cmd) {
  return (cmd >= Play && cmd <= Pause) || cmd == GetlocL || cmd == GetlocP || (cmd >= GetTN && cmd <= SeekP) ||
         cmd == GetID || cmd == ReadS;
}

// The CD-DA fields a command that ends play clears.
void end_cdda_play() {
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 0;
}

// Ends reading and playing and empties the audio ring. It clears the state that delays and
// positions are worked out from, so a caller that needs those must compute them first, as
// cmd_pause does.
void stop_everything() {
  stop_read_stream();
  if (s_source_clock) {
    source_cdda_stop();
    s_source_seek_paused = 1;
  }
  stat_reg &= 0x7F;
  end_cdda_play();
  xa_decoder_reset();
  spu_cd_audio_reset();
}

// ---- Commands ----

void cmd_getstat() {
  // Having no image reads the same as an open lid. The bit stays in stat_reg until a GetStat finds
  // the lid closed with shell_latched set.
  if (!iso_handle) stat_reg |= kStatShellOpen;
  if (s_lid.open) stat_reg |= kStatShellOpen;
  if (iso_handle && !s_lid.open && !s_refnext_drive) stat_reg |= kStatMotor;
  push_response(stat_reg);
  answer(3);
  // The response shows the shell-open bit once after the lid closed.
  if (!s_lid.open && s_lid.shell_latched) {
    stat_reg &= static_cast<uint8_t>(~kStatShellOpen);
    s_lid.shell_latched = 0;
  }
}

void cmd_setloc() {
  // Too few parameters are still acknowledged, but the target stays as it was.
  if (param_count < 3) {
    push_response(stat_reg);
    answer(3);
    return;
  }
  const uint8_t mm = param_fifo[0], ss = param_fifo[1], ff = param_fifo[2];
  // The limits can be compared in BCD because valid BCD bytes sort like the numbers they encode:
  // 59 seconds and 74 frames are the highest accepted.
  if (!valid_bcd(mm) || !valid_bcd(ss) || !valid_bcd(ff) || mm > 0x99 || ss > 0x59 || ff > 0x74) {
    error_response(kErrBadParameter);
    return;
  }
  ++s_stream_generation;
  setloc_pending = 1;
  seek_min = static_cast<uint8_t>(from_bcd(mm));
  seek_sec = static_cast<uint8_t>(from_bcd(ss));
  seek_sect = static_cast<uint8_t>(from_bcd(ff));
  // Must be taken before s_setloc_lba is overwritten. The distance is measured from the last
  // sector read or, without one, from the previous target.
  const int32_t previous = last_sector_lba >= 0 ? last_sector_lba : s_setloc_lba;
  s_setloc_lba = msf_lba(seek_min, seek_sec, seek_sect);
  const int64_t distance = static_cast<int64_t>(s_setloc_lba) - previous;
  // cmd_seek picks its delay by this. From sector 1000, a target of 1016 is near and 1017 is far.
  setloc_seek_far = (distance > 16 || distance < -16) ? 1 : 0;
  warm_route_match(s_setloc_lba);
  push_response(stat_reg);
  answer(3);
}

void cmd_play() {
  if (!has_disc()) {
    error_response(0);
    return;
  }
  // 0xFE is left by a completed seek and makes GetlocP report the read position. With 0xFF it no
  // longer does, while GetlocL refuses under both values.
  if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
  const int32_t count = iso_cdda_track_count(iso_handle);
  // A track number of 0, or no parameter, means play from the Setloc target.
  int32_t track = param_count >= 1 ? from_bcd(param_fifo[0]) : 0;
  int32_t start;
  if (track != 0) {
    if (track > count || !iso_cdda_track_is_audio(iso_handle, track)) {
      error_response(kErrBadParameter);
      return;
    }
    start = static_cast<int32_t>(iso_cdda_track_start_lba(iso_handle, track));
  } else {
    start = s_setloc_lba >= 0 ? s_setloc_lba : msf_lba(seek_min, seek_sec, seek_sect);
    if (start < 0) start = 0;
    // There is no early exit, so the last track whose pregap starts at or before the position
    // wins; a position inside a pregap belongs to the track that follows.
    for (int32_t i = 1; i <= count; ++i)
      if (static_cast<int64_t>(iso_cdda_track_pregap_lba(iso_handle, i)) <= start) track = i;
    if (track == 0 || !iso_cdda_track_is_audio(iso_handle, track)) {
      // Before track 1 or in a data track: the drive only stops.
      stop_read_stream();
      cdda_data_end_pending = 0;
      stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x82);
      push_response(stat_reg);
      answer(3);
      return;
    }
  }
  stop_read_stream();
  spu_cd_audio_reset();
  cdda_data_end_pending = 0;
  cdda_playing = 1;
  cdda_track = track;
  cdda_lba = start;
  // The first sector is heard one single-speed sector time after the command, not at once.
  cdda_delay = kSectorCycles1x;
  // Drops the reading, seeking and old playing bits and sets playing and motor: 0x22 becomes 0x82.
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x82);
  push_response(stat_reg);
  answer(3);
}

}  // namespace

// Returns 1 with the error response already queued, so the caller must only return. One data track
// is enough to let the read go on, and a disc that reports no tracks is not refused.
int reject_audio_disc_data_read() {
  const int32_t tracks = iso_cdda_track_count(iso_handle);
  if (tracks < 1) return 0;
  for (int32_t i = 1; i <= tracks; ++i)
    if (!iso_cdda_track_is_audio(iso_handle, i)) return 0;
  error_response(kErrAudioDisc);
  return 1;
}

// A read command during a running read is only acknowledged, without restarting the stream, unless
// a Setloc has since named a sector other than the read position. On 1 the response is already
// queued.
int read_continues_current_stream() {
  if (!reading) return 0;
  if (setloc_pending && s_setloc_lba != read_position_lba()) return 0;
  setloc_pending = 0;
  push_response(stat_reg);
  answer(3);
  return 1;
}

namespace {

void cmd_read(uint8_t cmd) {
  if (!has_disc()) {
    error_response(0);
    return;
  }
  if (reject_audio_disc_data_read()) return;
  if (read_continues_current_stream()) return;
  // The status byte is queued before start_read_stream runs, so the first response shows none of
  // the changes that call makes to stat_reg.
  push_response(stat_reg | kStatMotor);
  start_read_stream(cmd);
  answer(3);
}

void cmd_motor_on() {
  // Spinning up a motor that already runs is an error, not a no-op.
  if (stat_reg & kStatMotor) {
    error_response(kErrWrongState);
    return;
  }
  push_response(stat_reg);
  answer(3);
  const int32_t delay = scaled(30000);
  probe_add(s_cd_probe_motor_count, s_cd_probe_motor_cycles, delay);
  arm_second_response(MotorOn, delay);
}

void cmd_stop() {
  stop_everything();
  // Keeps the motor bit for now; process_pending clears it with the second response.
  stat_reg &= 0x1F;
  push_response(stat_reg);
  answer(3);
  const int32_t delay = scaled(30000);
  probe_add(s_cd_probe_stop_count, s_cd_probe_stop_cycles, delay);
  arm_second_response(Stop, delay);
}

void cmd_pause() {
  // The delay depends on the reading state, the position and the speed, so it is settled before
  // stop_everything wipes the first of these. A negative value means that no other timing applied
  // and the formula below is used.
  int64_t delay = -1;
  if (source_timing_facet() || source_cdda.enabled) delay = source_pause_complete_delay_cycles();
  if (delay < 0) {
    if (reading || (stat_reg & (kStatReading | kStatPlaying))) {
      // The head travels back over the spiral it has read: longer the
      // further out it is, twice as long at single speed.
      const int64_t at = reading ? read_position_lba() : last_sector_lba;
      // At sector 4500 this gives 42596 + 1124584 = 1,167,180 cycles, about 34 ms, and twice that
      // at single speed. The clamp covers a position of -1.
      delay = std::max<int64_t>(0, at) * 42596 / 4500 + 1124584;
      if (!double_speed()) delay *= 2;
    } else {
      delay = 5000;
    }
  }
  // Moves the read position back onto the last sector read. It has to come before stop_everything,
  // since the test needs `reading` as it was.
  if (reading && !cdda_playing && read_has_sector && last_sector_lba >= 0) set_read_position_lba(last_sector_lba);
  probe_add(s_cd_probe_pause_count, s_cd_probe_pause_cycles, delay);
  if (delay < 0) delay = 0;
  stop_everything();
  stat_reg &= 0x1F;
  push_response(stat_reg);
  answer(3);
  arm_second_response(Pause, delay);
}

void cmd_init() {
  stop_everything();
  // Replaces the whole status byte, so error, reading, seeking and playing bits are all gone from
  // the first response.
  stat_reg = has_disc() ? kStatMotor : kStatShellOpen;
  push_response(stat_reg);
  answer(3);
  // A fixed wait: unlike Stop or a seek, it is not shortened by the speed setting.
  arm_second_response(Init, 131072);
}

void cmd_setfilter() {
  if (param_count >= 2) {
    filter_file = param_fifo[0];
    filter_channel = param_fifo[1];
    // The next accepted sector may belong to another stream, so the decoder history starts afresh.
    xa_decoder_reset();
  }
  push_response(stat_reg);
  answer(3);
}

void cmd_setmode() {
  if (param_count >= 1) {
    mode_reg = param_fifo[0];
    // Queued CD audio is dropped only when XA is switched off; a mode change that leaves it on
    // does not interrupt the sound.
    if (!(mode_reg & kModeXa)) {
      xa_decoder_reset();
      spu_cd_audio_reset();
    }
  }
  push_response(stat_reg);
  answer(3);
}

void cmd_getlocl() {
  // There is no sector header to report while seeking or playing audio, nor after a seek or Init
  // until the marker has been replaced.
  if ((stat_reg & kStatSeeking) || cdda_playing || last_sector_have_raw == 0xFE || last_sector_have_raw == 0xFF) {
    error_response(kErrNotNow);
    return;
  }
  const int32_t l = last_sector_lba >= 0 ? last_sector_lba : read_position_lba();
  // Sector 0 is reported as 00:02:00, because disc time includes the 150-frame lead.
  const int32_t p = std::max(0, l + 150);
  push_response(bcd(p / 4500));
  push_response(bcd(p % 4500 / 75));
  push_response(bcd(p % 75));
  push_response(last_sector_raw_mode == 0 ? 2 : last_sector_raw_mode);
  push_response(last_sector_xa_file);
  push_response(last_sector_xa_channel);
  push_response(last_sector_xa_submode);
  push_response(last_sector_xa_coding);
  answer(3);
}

void cmd_getlocp() {
  int32_t track, start, position;
  if (cdda_playing) {
    track = cdda_track;
    start = static_cast<int32_t>(iso_cdda_track_start_lba(iso_handle, track));
    position = cdda_lba;
  } else {
    track = 1;
    start = 0;
    // A drive that has stopped, with no sector held or after a source pause, reports the last
    // sector read. While reading, or just after a seek, the read position is the better answer.
    if (!reading && last_sector_have_raw != 0xFE && (!read_has_sector || s_source_seek_paused))
      position = last_sector_lba;
    else
      position = read_position_lba();
  }
  // Clamped to 0, so within a pregap the relative time stays at zero instead of counting down. For
  // sector 4350 of a data track it is 00:58:00, with an absolute time of 01:00:00.
  const int32_t rel = std::max(0, position - start);
  const int32_t abs = std::max(0, position + 150);
  // Eight bytes, without the status byte: track, index, relative time,
  // absolute time.
  push_response(bcd(track));
  push_response(0x01);
  push_response(bcd(rel / 4500));
  push_response(bcd(rel % 4500 / 75));
  push_response(bcd(rel % 75));
  push_response(bcd(abs / 4500));
  push_response(bcd(abs % 4500 / 75));
  push_response(bcd(abs % 75));
  answer(3);
}

void cmd_gettn() {
  // The last track is at least 1, even without an image or with one that lists no tracks.
  const int32_t last = iso_handle ? std::max(1, iso_cdda_track_count(iso_handle)) : 1;
  push_response(stat_reg);
  push_response(0x01);
  push_response(bcd(last));
  answer(3);
}

void cmd_gettd() {
  if (!has_disc()) {
    error_response(kErrNotNow);
    return;
  }
  int64_t l;
  // Track 0, 0xAA or no parameter asks for the end of the disc.
  if (param_count < 1 || param_fifo[0] == 0xAA || from_bcd(param_fifo[0]) == 0)
    l = iso_cdda_sector_count(iso_handle);
  else
    l = iso_cdda_track_start_lba(iso_handle, from_bcd(param_fifo[0]));
  // Only minutes and seconds are returned and the frames are cut off: a track at sector 100 lies
  // at frame 250 and reads as 00:03.
  const int64_t p = std::max<int64_t>(0, l + 150);
  push_response(stat_reg);
  push_response(bcd(static_cast<int32_t>(p / 4500)));
  push_response(bcd(static_cast<int32_t>(p % 4500 / 75)));
  answer(3);
}

void cmd_seek(uint8_t cmd) {
  if (!has_disc()) {
    push_response(stat_reg | 0x05);
    answer(5);
    return;
  }
  // Has to be worked out before xa_decoder_reset below: scaled() returns the full delay while an
  // XA stream is active, and the reset ends that stream. A far seek takes 1,806,336 cycles, about
  // 53 ms, before scaling.
  const int32_t delay = scaled(setloc_seek_far ? 1806336 : 2048);
  // Sent with the status from before the seek; the seeking bit is set further down.
  push_response(stat_reg);
  answer(3);
  ++s_stream_generation;
  stop_read_stream();
  xa_decoder_reset();
  spu_cd_audio_reset();
  if (s_source_clock) source_cdda_stop();
  // The read position takes the Setloc target only after the old stream has been stopped, so the
  // stop still sees where that stream was.
  read_min = seek_min;
  read_sec = seek_sec;
  read_sect = seek_sect;
  end_cdda_play();
  if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
  // Sets seeking and motor and clears reading and playing. The seeking bit stays up until
  // process_pending answers the seek.
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x42);
  s_source_seek_paused = 0;
  probe_add(s_cd_probe_seek_count, s_cd_probe_seek_cycles, delay);
  arm_second_response(cmd, delay);
}

void cmd_test() {
  if (param_count >= 1 && param_fifo[0] == 0x20) {
    static const uint8_t kDefault[4] = {0x94, 0x09, 0x19, 0xC0};
    static const uint8_t kReference[4] = {0x97, 0x01, 0x10, 0xC2};
    const uint8_t* v = s_source_firmware_model ? kReference : kDefault;
    for (int i = 0; i < 4; ++i) push_response(v[i]);
  } else {
    push_response(stat_reg);
  }
  answer(3);
}

void own_model(uint8_t cmd) {
  switch (cmd) {
    case GetStat: cmd_getstat(); break;
    case Setloc: cmd_setloc(); break;
    case Play: cmd_play(); break;
    case ReadN:
    case ReadS: cmd_read(cmd); break;
    case MotorOn: cmd_motor_on(); break;
    case Stop: cmd_stop(); break;
    case Pause: cmd_pause(); break;
    case Init: cmd_init(); break;
    case Mute:
      cd_muted = 1;
      push_response(stat_reg);
      answer(3);
      break;
    case Demute:
      cd_muted = 0;
      push_response(stat_reg);
      answer(3);
      break;
    case Setfilter: cmd_setfilter(); break;
    case Setmode: cmd_setmode(); break;
    case Getparam:
      push_response(stat_reg);
      push_response(mode_reg);
      push_response(0x00);
      push_response(filter_file);
      push_response(filter_channel);
      answer(3);
      break;
    case GetlocL: cmd_getlocl(); break;
    case GetlocP: cmd_getlocp(); break;
    case GetTN: cmd_gettn(); break;
    case GetTD: cmd_gettd(); break;
    case SeekL:
    case SeekP: cmd_seek(cmd); break;
    case Test: cmd_test(); break;
    case GetID:
      push_response(stat_reg);
      answer(3);
      arm_second_response(GetID, 33868);
      break;
    case ReadTOC:
      if (last_sector_have_raw == 0xFE) last_sector_have_raw = 0xFF;
      push_response(stat_reg);
      answer(3);
      // Roughly 0.9 seconds of guest time, whatever the speed setting.
      arm_second_response(ReadTOC, 30000000);
      break;
    default: error_response(0); break;
  }
}

}  // namespace

// Shortens a delay by the speed divisor but never below 500 cycles: 30000 becomes 7500 at divisor
// 4, and 2048 at divisor 8 becomes 500, not 256. Divisor 0 ignores the base and uses a fixed share
// of a frame. While an XA stream is active the delay stays at full length.
int32_t scaled(int64_t base) {
  if (xa_stream_active) return static_cast<int32_t>(std::min<int64_t>(base, 0x7FFFFFFF));
  if (g_disc_speed_divisor != 0) return static_cast<int32_t>(std::max<int64_t>(500, base / g_disc_speed_divisor));
  return std::max<int32_t>(500, kFrameCycles / g_instant_max_per_frame);
}

// Overwrites whatever was pending, since there is a single slot. A negative delay makes the
// response due at once, though it still waits for the first to be acknowledged.
void arm_second_response(uint8_t cmd, int64_t delay) {
  pending.cmd = cmd;
  pending.active = 1;
  pending.phase = 1;
  pending.due = now() + static_cast<uint64_t>(delay < 0 ? 0 : delay);
}

void exec_command(uint32_t command) {
  const uint8_t cmd = static_cast<uint8_t>(command);
  if (s_refnext_drive) source_head_update();
  if (cmd == Play) source_cdda_play_debug_clear();
  trace_cdrom('C', 0, cmd, 0);
  g_psx_links.debug->event_ring_record_aux(kEvEnq, kEvSourceCommand, cmd);
  // A new command cancels the second response still owed to the previous one, which the guest then
  // never receives.
  if (pending.active) {
    trace_cdrom('X', 0, pending.cmd, 0);
    pending.active = 0;
  }
  // Copied up front for the history and the log, because the FIFO count is reset before they are
  // written.
  uint8_t params[16] = {};
  const int32_t n = param_count < 0 ? 0 : (param_count > 16 ? 16 : param_count);
  std::memcpy(params, param_fifo, static_cast<size_t>(n));
  clear_response();
  if (s_source_clock && !s_refnext_drive && s_source_reset_due != 0 && cmd != GetStat && cmd != Init)
    psx_exit_unsupported_model("[CDROM] Source command during drive reset is unqualified\n");
  // The refusal comes before both command models, so a refused command changes no drive state.
  if (lid_model_spinning_up() && spin_up_refuses(cmd))
    error_response(kErrNotNow);
  else if (!source_exec_command(cmd))
    own_model(cmd);
  // Cleared only after the handler has read its parameters; otherwise they would be taken as part
  // of the next command's.
  param_count = 0;
  // Comes last so that the response is complete when the interrupt is raised.
  fire_cdrom_irq();
  record_command_history(67, cmd, params, n);
  if (g_cdrom_links.netplay->psx_netplay_cd_bisect_active()) cd_bisect_cmd_log("ISSUE", cmd, params, n);
}

void process_pending() {
  if (!pending.active || now() < pending.due) return;
  if (s_refnext_drive) {
    source_head_update();
    if (pending.cmd == Init && s_source_reset_due != 0) {
      // Init's answer waits for the reference reset.
      pending.due = std::max(now() + 256, s_source_reset_due);
      return;
    }
    // Done when the seek falls due, even if the guest has not yet acknowledged the first
    // interrupt. Phase 2 keeps later calls from settling the head again while the answer waits.
    if ((pending.cmd == SeekL || pending.cmd == SeekP) && pending.phase == 1) {
      // The seek has completed: the head settles once.
      source_seek_complete_head(pending.cmd, pending.due);
      pending.phase = 2;
    }
  }
  // Returning with `pending` still active makes the next call try again, so a slow acknowledgement
  // delays the response but does not lose it.
  if (irq_flag != 0) return;
  if (s_source_clock && now() < s_source_ready_due) return;
  const uint8_t cmd = pending.cmd;
  pending.active = 0;
  pending.due = 0;
  clear_response();
  switch (cmd) {
    case ReadN:
    case ReadS:
      // Only a restored snapshot carries these: the sector at the read
      // position is delivered.
      if (reading) {
        const int data = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
        advance_read_position();
        if (data) {
          push_response(stat_reg);
          // Jumps to the newest ring slot, passing over any older sectors not yet taken.
          s_ring_read = s_ring_write;
          load_fifo_from_slot_if_requested(s_ring_read);
          set_irq(1);
        }
      }
      break;
    case MotorOn:
      stat_reg |= kStatMotor;
      push_response(stat_reg);
      set_irq(2);
      break;
    case Stop:
      // Now the motor bit goes too, along with reading, seeking and playing.
      stat_reg &= 0x1D;
      push_response(stat_reg);
      set_irq(2);
      break;
    case Pause:
      stat_reg &= 0xDF;
      push_response(stat_reg);
      set_irq(2);
      break;
    case Init:
      push_response(stat_reg);
      last_sector_have_raw = 0xFF;
      set_irq(2);
      break;
    case SeekL:
    case SeekP:
      if (cmd == SeekP && source_cdda.enabled) source_seekp_subq_scan();
      stat_reg &= 0x1F;
      push_response(stat_reg);
      // 0xFE lets GetlocP report the seek target from the read position; GetlocL refuses until the
      // marker is replaced.
      last_sector_have_raw = s_source_clock ? 0xFF : 0xFE;
      setloc_seek_far = 0;
      if (!s_refnext_drive) setloc_pending = 0;
      set_irq(2);
      break;
    case GetID:
      if (!has_disc()) {
        // Without a disc the answer is an error interrupt with two bytes, again without storing
        // the error bit in stat_reg.
        push_response(stat_reg | kStatIdError);
        push_response(0x80);
        set_irq(5);
      } else {
        push_response(stat_reg);
        push_response(0x00);
        push_response(0x20);
        push_response(0x00);
        set_irq(2);
      }
      break;
    case ReadTOC:
      push_response(stat_reg);
      set_irq(2);
      break;
    default: break;
  }
  if (g_cdrom_links.netplay->psx_netplay_cd_bisect_active()) cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

// ---- Warm routes: Setloc targets matched against registered read routes ----

void warm_route_disarm() {
  s_warm_route_armed = 0;
  s_warm_route_armed_lba = -1;
  s_warm_route_active = 0;
  s_warm_route_active_index = -1;
  s_warm_route_next = 0;
  s_warm_route_last_lba = -1;
}

// Follows Setloc targets through three states: idle, armed and active. With a route armed by
// sector 100 and listing 200 and 300, the targets 100, 200, 300 arm it, activate it and advance
// it; a 250 in between counts a mismatch and returns to idle. In the idle state an unknown target
// is ignored and not counted.
void warm_route_match(int32_t target) {
  if (!s_warm_route_configured || !s_warm_route_enabled) return;
  for (int32_t i = 0; i < s_warm_route_count; ++i) {
    // Tested before the current state, so an arming sector restarts matching even in the middle of
    // an active route.
    if (s_warm_routes[i].arm_lba == target) {
      s_warm_route_armed = 1;
      s_warm_route_armed_lba = target;
      s_warm_route_active = 0;
      s_warm_route_active_index = -1;
      s_warm_route_next = 0;
      s_warm_route_last_lba = target;
      return;
    }
  }
  bool mismatch = false;
  if (s_warm_route_active) {
    const int32_t idx = s_warm_route_active_index;
    if (idx < 0 || idx >= s_warm_route_count) {
      mismatch = true;
    } else if (target == s_warm_route_last_lba) {
      return;
    } else if (s_warm_route_next < s_warm_routes[idx].count && target == s_warm_routes[idx].lbas[s_warm_route_next]) {
      s_warm_route_last_lba = target;
      ++s_warm_route_next;
      return;
    } else {
      mismatch = true;
    }
  } else if (s_warm_route_armed) {
    for (int32_t i = 0; i < s_warm_route_count; ++i) {
      // Several routes may share an arming sector; the first sector after it decides between them,
      // and the lowest index wins a tie.
      if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].lbas[0] == target) {
        s_warm_route_active = 1;
        s_warm_route_active_index = i;
        ++s_warm_route_matches;
        // Entry 0 has just been matched, so the next target is compared with entry 1.
        s_warm_route_next = 1;
        s_warm_route_last_lba = target;
        s_warm_route_armed = 0;
        return;
      }
    }
    mismatch = true;
  }
  if (mismatch) {
    ++s_warm_route_mismatches;
    s_warm_route_armed = 0;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
  }
}

}  // namespace psx_cdrom
