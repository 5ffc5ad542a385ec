// Reference CD-DA play: the reference core's Play, which first locates the
// subchannel, then reads one sector per sector time, plays each sector two
// reads after it was read, follows the position subchannel Q for its report
// interrupts, auto-pause and the end of the disc, and queues its responses
// until the guest has taken the previous interrupt.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "core/model_switch_exit.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

SourceCdda source_cdda = {};
uint8_t last_valid_subq[12] = {};
int32_t last_valid_subq_available = 0;

namespace {

// Stereo frames in a sector: 2352 bytes at four bytes a frame, a 75th of a second at 44100 Hz.
constexpr int kCddaFrames = 588;
// Limit on the sectors handled in one call; reaching it ends the run.
constexpr int kMaxStepsPerCall = 64;
constexpr uint8_t kLeadOutTrack = 0xAA;

uint8_t s_sector[kRawSectorBytes];

// Play outside what the reference core was recorded doing ends the run with
// status 2 and without a line of its own.
[[noreturn]] void end_unqualified_play() { psx_exit_unsupported_model("%s", ""); }

// The CRC-16 of subchannel Q: polynomial 0x1021, start value 0, taken over the first ten bytes and
// inverted. The caller stores it high byte first.
uint16_t subq_crc(const uint8_t* q) {
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

void put_msf(uint8_t* out, int64_t sectors) {
  const int32_t t = static_cast<int32_t>(std::max<int64_t>(sectors, 0));
  out[0] = bcd(t / 4500);
  out[1] = bcd(t / 75 % 60);
  out[2] = bcd(t % 75);
}

int32_t lead_out_lba() { return static_cast<int32_t>(iso_cdda_sector_count(iso_handle)); }

// The position Q of a sector as the drive reads it. Past the last track
// lies the lead-out, which the image does not hold: its Q names track 0xAA.
bool read_position_q(int32_t lba, uint8_t* q) {
  if (lba < 0) return false;
  const int32_t lead_out = lead_out_lba();
  // A sector count of 0 does not count as a lead-out, and the image is asked instead. With the
  // lead-out at 10000, that sector gets relative time 00:00:00 and absolute 02:15:25 (10150
  // sectors).
  if (lead_out > 0 && lba >= lead_out) {
    q[0] = 0x01;
    q[1] = kLeadOutTrack;
    q[2] = 0x01;
    put_msf(q + 3, static_cast<int64_t>(lba) - lead_out);
    q[6] = 0;
    put_msf(q + 7, static_cast<int64_t>(lba) + 150);
    const uint16_t crc = subq_crc(q);
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
    return true;
  }
  int valid = 0;
  // Only a Q of mode 1, given in the low four bits of byte 0, holds a position. Other modes are
  // turned down, so callers look at a neighbour or use the last good one.
  return iso_read_cdda_subq(iso_handle, static_cast<uint32_t>(lba), q, 12, &valid) && valid && (q[0] & 0x0F) == 1;
}

// Besides keeping the Q, this sets subq_seen, which makes GetlocP answer from it until a read
// start clears the flag.
void store_subq(const uint8_t* q) {
  std::memcpy(last_valid_subq, q, sizeof last_valid_subq);
  last_valid_subq_available = 1;
  source_cdda.subq_seen = 1;
}

// The sector to play; false when it cannot be read. The lead-out is silence.
bool read_play_sector(int32_t lba) {
  const int32_t lead_out = lead_out_lba();
  if (lead_out > 0 && lba >= lead_out) {
    std::memset(s_sector, 0, sizeof s_sector);
    return true;
  }
  return lba >= 0 && iso_read_cdda_sector(iso_handle, static_cast<uint32_t>(lba), s_sector, kRawSectorBytes);
}

// There is room for one response, so a new one replaces another that the guest has not been given
// yet. source_cdda_present delivers it.
void queue_response(int32_t irq, const uint8_t* bytes, int32_t count) {
  count = std::min<int32_t>(count, 8);
  std::memset(source_cdda.pending_response, 0, sizeof source_cdda.pending_response);
  std::memcpy(source_cdda.pending_response, bytes, static_cast<size_t>(count));
  source_cdda.pending_count = count;
  source_cdda.pending_irq = irq;
}

// Play stops at a track change under auto-pause or at the lead-out.
void play_stops() {
  // Unlike source_cdda_stop, this leaves the pending response and the track match alone. The drive
  // counts as paused afterwards, which matters for the cost of the next seek.
  s_source_seek_paused = 1;
  stop_cdda();
  source_cdda.sectors_played = 0;
  source_cdda.warmup = 0;
  source_cdda.slot = 0;
  stat_reg &= static_cast<uint8_t>(~kStatPlaying);
}

void end_of_play(uint8_t status) {
  queue_response(4, &status, 1);
  source_cdda_present();
}

void report(const uint8_t* q) {
  // The channel changes with every second of absolute time: odd seconds measure the right one, and
  // bit 15 of the peak tells the guest which it was.
  const bool right = (q[8] & 1) != 0;
  int32_t peak = 0;
  for (int i = 0; i < kCddaFrames; ++i) {
    const int16_t s = static_cast<int16_t>(s_sector[4 * i + (right ? 2 : 0)] | s_sector[4 * i + (right ? 3 : 1)] << 8);
    peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
  }
  // The magnitude of sample -32768 is 32768, which would spill into the channel bit, hence the
  // limit of 0x7FFF.
  peak = std::min(peak, 0x7FFF) | (right ? 0x8000 : 0);
  // The time alternates with the tens of the frame: 10 to 19 reports relative time, marked by 0x80
  // in the seconds, and 20 to 29 absolute time.
  const bool relative = ((q[9] >> 4) & 1) != 0;
  const uint8_t bytes[8] = {stat_reg,
                            q[1],
                            q[2],
                            relative ? q[3] : q[7],
                            static_cast<uint8_t>(relative ? (q[4] | 0x80) : q[8]),
                            relative ? q[5] : q[9],
                            static_cast<uint8_t>(peak),
                            static_cast<uint8_t>(peak >> 8)};
  queue_response(1, bytes, 8);
  source_cdda_present();
}

// The slot about to be overwritten holds the sector read two steps ago, hence cdda_lba - 2 in the
// trace. A muted disc still pushes a sector of silence, so the audio stream keeps its length.
void play_slot() {
  int16_t frames[2 * kCddaFrames];
  if (cd_muted)
    std::memset(frames, 0, sizeof frames);
  else
    std::memcpy(frames, source_cdda.slots[source_cdda.slot], sizeof frames);
  cd_apply_decode_volume(frames);
  spu_cd_audio_push(frames, kCddaFrames);
  ++cdda_sectors_played;
  trace_cdrom(100, 0, static_cast<uint32_t>(cdda_lba - 2), static_cast<uint32_t>(cdda_track));
}

void step() {
  source_cdda_present();
  if (source_cdda.restart) {
    // The locate step: the subchannel before the target is found first.
    source_cdda.restart = 0;
    uint8_t q[12];
    // Searches backwards from the sector before the target, nearest first. If none of the 16 has a
    // position Q, the stored one stays.
    for (int k = 1; k <= 16; ++k)
      if (read_position_q(cdda_lba - k, q)) {
        store_subq(q);
        break;
      }
    stat_reg = static_cast<uint8_t>((stat_reg & 0x3F) | kStatPlaying);
    // The locate step costs one sector time and reads no audio; the target itself comes with the
    // next step.
    cdda_delay += kSectorCycles1x;
    return;
  }
  if (!read_play_sector(cdda_lba)) end_unqualified_play();
  uint8_t q[12];
  const bool valid = read_position_q(cdda_lba, q);
  const int32_t match_before = source_cdda.track_match;
  if (valid) {
    store_subq(q);
    if (source_cdda.track_match == -1) source_cdda.track_match = q[1];
  } else {
    if (!last_valid_subq_available)
      end_unqualified_play();
    // A sector without a readable position takes the last good Q, so track and control bits stay
    // as they were.
    std::memcpy(q, last_valid_subq, sizeof q);
  }
  // Compares with the match from before this sector, so the first sector after an open start (-1)
  // cannot trigger a pause. Both values are BCD. The guest sees the status with the Play bit still
  // set, except at the lead-out, where it sees the status after the stop.
  if ((mode_reg & kModeAutoPause) && match_before != -1 && match_before != q[1]) {
    const uint8_t before = stat_reg;
    play_stops();
    end_of_play(q[1] == kLeadOutTrack ? stat_reg : before);
    return;
  }
  if (q[1] == kLeadOutTrack) {
    play_stops();
    end_of_play(stat_reg);
    return;
  }
  // Reports go out when the tens of the absolute frame change, as from 09 to 10, and never from a
  // repeated Q.
  if ((mode_reg & kModeReport) && valid && static_cast<int32_t>(q[9] >> 4) != source_cdda.report_tens) {
    source_cdda.report_tens = q[9] >> 4;
    report(q);
  }
  // The first two sectors just fill the two slots, so sound starts with the third. After that a
  // sector whose control bits mark it as data (0x40) is read but not pushed.
  if (source_cdda.warmup < 2)
    ++source_cdda.warmup;
  else if (!(q[0] & 0x40))
    play_slot();
  std::memcpy(source_cdda.slots[source_cdda.slot], s_sector, kRawSectorBytes);
  source_cdda.slot ^= 1u;
  ++source_cdda.sectors_played;
  cdda_track = from_bcd(q[1]);
  ++cdda_lba;
  set_read_position_lba(cdda_lba);
  // Added to what is left rather than set, so a late call does not shift the sectors that follow.
  cdda_delay += kSectorCycles1x;
}

}  // namespace

// Brings play back to its idle values and also drops a response the guest has not received yet.
void source_cdda_stop() {
  source_cdda.restart = 0;
  source_cdda.track_match = -1;
  source_cdda.sectors_played = 0;
  source_cdda.warmup = 0;
  source_cdda.slot = 0;
  source_cdda.report_tens = 255;
  std::memset(source_cdda.pending_response, 0, sizeof source_cdda.pending_response);
  source_cdda.pending_irq = 0;
  source_cdda.pending_count = 0;
}

void source_cdda_present() {
  // Waits until the guest has acknowledged the last interrupt and, with the clock on, until the
  // ready time. Until then the response stays queued and later calls try again.
  if (!source_cdda.pending_irq || irq_flag != 0) return;
  if (s_source_clock && now() < s_source_ready_due) return;
  clear_response();
  for (int32_t i = 0; i < source_cdda.pending_count && i < 8; ++i) push_response(source_cdda.pending_response[i]);
  const uint8_t irq = static_cast<uint8_t>(source_cdda.pending_irq);
  // The slot is emptied before the interrupt is raised, so the same response cannot be delivered
  // twice.
  source_cdda.pending_irq = 0;
  source_cdda.pending_count = 0;
  set_irq(irq);
  fire_cdrom_irq();
}

void source_cdda_process(uint32_t elapsed) {
  source_cdda_present();
  if (!cdda_playing) return;
  // The subtraction is done in 64 bits and held at INT32_MIN, so a long gap cannot wrap into a
  // positive delay.
  cdda_delay = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(cdda_delay) - elapsed, INT32_MIN));
  int steps = 0;
  // Catches up over several sectors. A delay of 100000 less 1000000 elapsed is -900000; two steps
  // of 451584 bring it to 3168 and the loop ends.
  while (cdda_playing && cdda_delay <= 0) {
    if (steps == kMaxStepsPerCall)
      end_unqualified_play();
    ++steps;
    step();
  }
}

void source_cmd_play() {
  SourceCddaPlayDebug& dbg = s_source_cdda_play_debug;
  if (!has_disc()) {
    push_response(stat_reg | kStatError);
    set_irq(5);
    return;
  }
  // The acknowledgement comes first and carries the status from before play starts.
  push_response(stat_reg);
  set_irq(3);
  const int32_t param = param_count >= 1 ? from_bcd(param_fifo[0]) : 0;
  if (reading || double_speed())
    end_unqualified_play();
  source_cdda.pending_irq = 0;
  drop_held_dataready();
  dbg = SourceCddaPlayDebug{};
  dbg.valid = 1;
  dbg.play_cycle = now();
  dbg.track_param = static_cast<uint8_t>(param);
  dbg.motor_on = (stat_reg & kStatMotor) ? 1 : 0;
  dbg.paused = s_source_seek_paused;
  dbg.mode = mode_reg;
  dbg.cdda_was_playing = cdda_playing ? 1 : 0;
  dbg.restart_pending = source_cdda.restart ? 1 : 0;
  dbg.setloc_pending = setloc_pending ? 1 : 0;
  dbg.head_valid = source_drive_head_valid ? 1 : 0;
  dbg.tape_before = s_source_clock_tape.position;
  dbg.draws_before = s_source_clock_calls;
  // Play without a track or a new Setloc while already playing goes on undisturbed: no seek, no
  // draw, no restart.
  if (cdda_playing && !setloc_pending && !source_cdda.restart && param == 0) return;

  const int32_t count = iso_cdda_track_count(iso_handle);
  bool audio = false;
  for (int32_t i = 1; i <= count && !audio; ++i) audio = iso_cdda_track_is_audio(iso_handle, i) != 0;
  if (!audio) end_unqualified_play();
  int32_t h = std::max(cdda_playing ? cdda_lba : read_position_lba(), 0);
  if (s_refnext_drive && source_drive_head_valid) h = source_drive_head_lba;
  // A track number beyond the last one is taken as the last.
  int32_t track = std::min(param, count);
  int32_t target;
  if (track > 0) {
    target = static_cast<int32_t>(iso_cdda_track_start_lba(iso_handle, track));
  } else {
    target = setloc_pending ? std::max(s_setloc_lba, 0) : h;
    track = 0;
    // The last track whose pregap begins at or before the target owns it, so a position inside a
    // pregap belongs to the track that follows.
    for (int32_t i = 1; i <= count; ++i)
      if (static_cast<int64_t>(iso_cdda_track_pregap_lba(iso_handle, i)) <= target) track = i;
    if (track == 0) end_unqualified_play();
  }
  // Has to be asked before the pause flag and stat_reg are rewritten below, as both enter the
  // cost.
  const int64_t seek = source_seek_cycles(h, target, s_source_seek_paused != 0);
  const uint32_t jitter = source_clock_random(25000);
  const int64_t total = seek + jitter;
  if (total > 0x7FFFFFFF) std::abort();
  cdda_delay = static_cast<int32_t>(total);

  source_drive_head_valid = 0;
  stop_read_stream();
  spu_cd_audio_reset();
  cdda_track = track;
  cdda_playing = 1;
  cdda_lba = target;
  cdda_data_end_pending = 0;
  source_cdda.restart = 1;
  // A named track is matched from its first sector on. Otherwise -1 lets the first readable Q
  // decide which track play belongs to.
  source_cdda.track_match = param > 0 ? bcd(track) : -1;
  source_cdda.sectors_played = 0;
  source_cdda.warmup = 0;
  source_cdda.slot = 0;
  source_cdda.report_tens = 255;
  uint8_t q[12];
  // Looks from the target forwards, so that GetlocP has a position near the target to report while
  // the seek is still running.
  for (int k = 0; k < 32; ++k)
    if (read_position_q(target + k, q)) {
      store_subq(q);
      break;
    }
  setloc_pending = 0;
  s_source_seek_paused = 0;
  set_read_position_lba(target);
  stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x42);

  dbg.target_decided = 1;
  dbg.start_cycle = now() + static_cast<uint64_t>(total);
  dbg.head_due = source_drive_head_due;
  dbg.start_lba = h;
  dbg.target = target;
  dbg.head_lba = source_drive_head_lba;
  dbg.head_target = source_drive_head_target;
  dbg.seek_cycles = static_cast<int32_t>(seek);
  dbg.jitter = static_cast<int32_t>(jitter);
  dbg.total_delay = static_cast<int32_t>(total);
  dbg.tape_after = s_source_clock_tape.position;
  dbg.draws_after = s_source_clock_calls;
}

// Stores the nearest position Q before the read position, which is itself not looked at. With none
// among the 16 sectors, the stored Q is left as it was.
void source_seekp_subq_scan() {
  uint8_t q[12];
  const int32_t position = read_position_lba();
  for (int k = 1; k <= 16; ++k)
    if (read_position_q(position - k, q)) {
      store_subq(q);
      return;
    }
}

}  // namespace psx_cdrom
