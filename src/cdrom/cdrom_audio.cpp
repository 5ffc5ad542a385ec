// The drive's two audio paths into the SPU's CD audio ring: XA-ADPCM sectors
// of a read stream (4-bit ADPCM, mono or stereo, 37.8 or 18.9 kHz, resampled
// to 44.1 kHz), and CD-DA play after the Play command (588 frames per sector,
// 75 sectors per second, with report-mode position interrupts). Both pass
// through the CD volume matrix.
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "cdrom/spu.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

// Turns CD sectors into 44.1 kHz stereo frames and pushes them to the SPU. An XA sector goes
// through maybe_deliver_xa_audio in one call: decoded into s_decoded, resampled into s_output,
// scaled by the volume matrix, then pushed. CD-DA runs on time instead: process_cdda_stream
// charges elapsed cycles against cdda_delay and plays a sector whenever it runs out. The end of
// either kind of audio is first only flagged; the CD-DA flag becomes interrupt 4 once the guest
// has acknowledged the previous interrupt. The work buffers and the ADPCM history are shared by
// all calls, so nothing here is reentrant.
uint8_t filter_file = 0, filter_channel = 0;
uint8_t cd_muted = 0;
int32_t xa_stream_active = 0;
uint8_t xa_stream_file = 255, xa_stream_channel = 255, xa_stream_coding = 255;
// The last two decoded samples per channel, newest first. They carry over from unit to unit and
// from sector to sector of one stream, because each prediction needs them.
int32_t xa_hist_l[2] = {}, xa_hist_r[2] = {};
int32_t xa_data_end_pending = 0;
int32_t cdda_playing = 0;
int32_t cdda_track = 0;
int32_t cdda_lba = 0;
// Cycles until the next CD-DA sector. It may go below zero, and that debt is what makes
// process_cdda_stream catch up.
int32_t cdda_delay = 0;
int32_t cdda_data_end_pending = 0;
uint64_t cdda_sectors_played = 0;

namespace {

// ADPCM prediction filters; the unit header's two filter bits reach only the
// first four.
const int32_t k0[5] = {0, 60, 115, 98, 122};
const int32_t k1[5] = {0, 0, -52, -55, -60};

constexpr int kGroups = 18;
constexpr int kGroupBytes = 128;
// Frames in the longest decoded sector, which is mono: 18 groups of 8 units of 28 samples. Stereo
// yields half as many.
constexpr int kDecodedMax = 4032;
// The worst case after resampling: 4032 mono frames at 18.9 kHz become 4032 * 44100 / 18900 =
// 9408.
constexpr int kOutputMax = 9408;
constexpr int kCddaFrames = 588;
constexpr int kMaxCddaCatchUp = 16;
constexpr int32_t kOutputRate = 44100;
// Audio trace event: a run of silent frames.
constexpr uint32_t kAudioTraceSilence = 9;
constexpr int kSilenceMinRun = 64;

// Fixed work buffers: one sector decoded and resampled at a time.
int16_t s_decoded[kDecodedMax * 2];
int16_t s_output[kOutputMax * 2];
int16_t s_cdda[kCddaFrames * 2];

int16_t clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Decodes the 28 nibbles of one sound unit into every `stride`-th sample.
void decode_unit(const uint8_t* group, int unit, int32_t* hist, int16_t* out, int stride) {
  const uint8_t header = group[4 + unit];
  const int range = header & 15;
  // Range 0 puts the nibble in the top bits of a 16-bit sample (shift 12); ranges 13 to 15 are
  // treated like 12, with no shift.
  const int shift = range > 12 ? 0 : 12 - range;
  const int f = (header >> 4) & 3;
  int32_t s1 = hist[0], s2 = hist[1];
  for (int j = 0; j < 28; ++j) {
    // Each group is a 16-byte header and 28 four-byte rows. A row holds one sample of all eight
    // units, two units to a byte, the odd unit in the high nibble.
    const uint8_t byte = group[16 + 4 * j + unit / 2];
    const int32_t nibble = (unit & 1) ? (byte >> 4) : (byte & 15);
    // Sign-extends the nibble: 15 gives 7 - 8 = -1. The shift is done unsigned so that a negative
    // value is never shifted left.
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>((nibble ^ 8) - 8) << shift);
    // The filter weights are in 64ths and 32 rounds: with filter 1, s1 = 100 and s2 = 0, (6000 +
    // 32) >> 6 = 94.
    const int32_t prediction = (s1 * k0[f] + s2 * k1[f] + 32) >> 6;
    const int16_t sample = clamp16(t + prediction);
    s2 = s1;
    s1 = sample;
    // The history above takes the clamped sample, not the raw sum, so an overshoot does not feed
    // into later predictions.
    out[j * stride] = sample;
  }
  hist[0] = s1;
  hist[1] = s2;
}

// Decodes a sector's 18 sound groups into interleaved stereo frames; returns
// the frame count.
int decode_sector(const uint8_t* raw, bool stereo) {
  // Skips the sync pattern (12 bytes), the sector header (4) and the XA subheader (8).
  const uint8_t* data = raw + 24;
  if (stereo) {
    for (int g = 0; g < kGroups; ++g) {
      const uint8_t* group = data + g * kGroupBytes;
      for (int p = 0; p < 4; ++p) {
        // Even units are left and odd units right, so a group gives four runs of 28 frames. The
        // histories must be advanced in this order.
        int16_t* frames = s_decoded + 2 * (g * 112 + p * 28);
        decode_unit(group, 2 * p, xa_hist_l, frames, 2);
        decode_unit(group, 2 * p + 1, xa_hist_r, frames + 1, 2);
      }
    }
    return kGroups * 112;
  }
  int16_t mono[28];
  for (int g = 0; g < kGroups; ++g) {
    const uint8_t* group = data + g * kGroupBytes;
    for (int u = 0; u < 8; ++u) {
      decode_unit(group, u, xa_hist_l, mono, 1);
      int16_t* frames = s_decoded + 2 * (g * 224 + u * 28);
      for (int j = 0; j < 28; ++j) frames[2 * j] = frames[2 * j + 1] = mono[j];
    }
  }
  xa_hist_r[0] = xa_hist_l[0];
  xa_hist_r[1] = xa_hist_l[1];
  return kGroups * 224;
}

// Linear resampling of one sector to 44.1 kHz, afresh for every sector (no
// phase carried over).
int resample(int n, int32_t rate) {
  int32_t g = 0;
  int h = 0;
  int k = 0;
  while (h < n && k < kOutputMax) {
    // The last frame has no successor within the sector, so it is blended with itself.
    const int h2 = h + 1 < n ? h + 1 : h;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = s_decoded[2 * h + c];
      const int32_t b = s_decoded[2 * h2 + c];
      // In 64 bits: a full-swing step times a phase near 44,100 does not fit
      // in 32.
      s_output[2 * k + c] = static_cast<int16_t>(a + (static_cast<int64_t>(b - a) * g) / kOutputRate);
    }
    // The phase moves on by the source rate per output frame and wraps at 44,100. At 18,900 it
    // goes 0, 18900, 37800, then 56700 wraps to 12600 and the source steps to its next frame.
    g += rate;
    while (g >= kOutputRate) {
      g -= kOutputRate;
      ++h;
    }
    ++k;
  }
  return k;
}

// Applies the 2x2 volume matrix in place. 0x80 is unity, and a plain left-to-left, right-to-right
// setting returns early. Two inputs can add up past 16 bits, hence the clamp.
void apply_volume(int16_t* frames, int count) {
  if (cd_decode_vol[0] == 0x80 && cd_decode_vol[1] == 0 && cd_decode_vol[2] == 0 && cd_decode_vol[3] == 0x80)
    return;
  const int32_t ll = cd_decode_vol[0], lr = cd_decode_vol[1], rl = cd_decode_vol[2], rr = cd_decode_vol[3];
  for (int i = 0; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    frames[2 * i] = clamp16(((ll * l) >> 7) + ((rl * r) >> 7));
    frames[2 * i + 1] = clamp16(((lr * l) >> 7) + ((rr * r) >> 7));
  }
}

// Reports runs of more than 63 all-zero frames to the audio trace.
void report_silence(const int16_t* frames, int count, int32_t lba, bool pushed) {
  int run = 0, start = 0;
  const auto flush = [&](void) {
    if (run >= kSilenceMinRun) {
      uint32_t value = static_cast<uint32_t>(run < 16383 ? run : 16383);
      uint32_t at = static_cast<uint32_t>(start);
      // Keeps the start frame within 14 bits, so that after the shift by 14 it cannot spill into
      // the flag in bit 28.
      if (pushed) at &= 0x3FFF;
      value |= at << 14;
      if (pushed) value |= 0x10000000u;
      audio_trace_event(kAudioTraceSilence, value, static_cast<uint32_t>(lba));
    }
    run = 0;
  };
  for (int i = 0; i < count; ++i) {
    if (frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
      if (run == 0) start = i;
      ++run;
    } else {
      flush();
    }
  }
  // A run that reaches the end of the buffer has no loud frame after it to close it.
  flush();
}

void raise_data_end() {
  clear_response();
  push_response(stat_reg);
  set_irq(4);
  fire_cdrom_irq();
}

// A report-mode position interrupt for the sector being played.
void cdda_report(const int16_t* frames) {
  // Disc time starts 150 frames (two seconds) before sector 0.
  const int32_t a = cdda_lba + 150 > 0 ? cdda_lba + 150 : 0;
  const int32_t mm = a / 4500, ss = (a % 4500) / 75, ff = a % 75;
  // Reports fall on frames 0, 10, up to 70 of each second. One that meets an unacknowledged
  // interrupt is skipped, not delayed.
  if (ff % 10 != 0 || irq_flag != 0) return;
  const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(iso_handle, cdda_track));
  int32_t peak = 0;
  for (int i = 0; i < kCddaFrames; ++i) {
    const int32_t l = std::abs(static_cast<int32_t>(frames[2 * i]));
    if (l > peak) peak = l;
  }
  // The magnitude of -32768 is 32768, one more than fits in 15 bits.
  if (peak > 0x7FFF) peak = 0x7FFF;
  clear_response();
  push_response(stat_reg);
  push_response(bcd(cdda_track));
  push_response(cdda_lba >= start ? 1 : 0);
  // Odd tens of frames send the time within the track, marked by bit 7 of the seconds; even tens
  // send disc time. Frame 30 is relative, frame 20 absolute.
  if ((ff / 10) & 1) {
    const int32_t d = std::abs(cdda_lba - start);
    push_response(bcd(d / 4500));
    push_response(static_cast<uint8_t>(bcd((d % 4500) / 75) | 0x80));
    push_response(bcd(d % 75));
  } else {
    push_response(bcd(mm));
    push_response(bcd(ss));
    push_response(bcd(ff));
  }
  push_response(static_cast<uint8_t>(peak & 0xFF));
  push_response(static_cast<uint8_t>(peak >> 8));
  set_irq(1);
  fire_cdrom_irq();
}

// Called after cdda_lba has moved on. The track ends where the next track's pregap begins or,
// failing that, at the end of the disc.
void cdda_end_of_track() {
  const int32_t t = cdda_track;
  const int32_t count = iso_cdda_track_count(iso_handle);
  int64_t boundary = -1;
  if (t >= 1 && t < count && iso_cdda_track_pregap_lba(iso_handle, t + 1) != 0)
    boundary = iso_cdda_track_pregap_lba(iso_handle, t + 1);
  else if (iso_cdda_sector_count(iso_handle) != 0)
    boundary = iso_cdda_sector_count(iso_handle);
  if (boundary >= 0 && cdda_lba < boundary) return;
  // Without auto-pause, play runs on into a following audio track; only the track number changes,
  // so there is no gap.
  if (!(mode_reg & kModeAutoPause) && t >= 1 && t < count && iso_cdda_track_is_audio(iso_handle, t + 1)) {
    cdda_track = t + 1;
    return;
  }
  if (s_source_clock) {
    source_cdda_stop();
    s_source_seek_paused = 1;
  }
  stat_reg &= static_cast<uint8_t>(~kStatPlaying);
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 1;
}

void play_one_cdda_sector() {
  // A sector that cannot be read plays as silence, which keeps the timing intact.
  if (cdda_lba < 0 || !iso_read_cdda_sector(iso_handle, static_cast<uint32_t>(cdda_lba),
                                            reinterpret_cast<uint8_t*>(s_cdda), kRawSectorBytes))
    std::memset(s_cdda, 0, sizeof s_cdda);
  // Runs before muting and volume, so the reported peak is the level on the disc even while the
  // output is muted.
  if (mode_reg & kModeReport) cdda_report(s_cdda);
  if (cd_muted) std::memset(s_cdda, 0, sizeof s_cdda);
  cd_apply_decode_volume(s_cdda);
  spu_cd_audio_push(s_cdda, kCddaFrames);
  ++cdda_sectors_played;
  trace_cdrom(100, 0, static_cast<uint32_t>(cdda_lba), static_cast<uint32_t>(cdda_track));
  ++cdda_lba;
  // Added rather than assigned: a sector that was 1,000 cycles late shortens the next wait by
  // 1,000, so the average rate holds.
  cdda_delay += kSectorCycles1x;
  cdda_end_of_track();
}

}  // namespace

void xa_decoder_reset() {
  xa_hist_l[0] = xa_hist_l[1] = 0;
  xa_hist_r[0] = xa_hist_r[1] = 0;
  xa_stream_file = xa_stream_channel = xa_stream_coding = 255;
  xa_stream_active = 0;
}

void stop_cdda() {
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 0;
}

void xa_end_of_file_rule(const uint8_t* desc) {
  // Needs both the end-of-file bit (0x80) and the audio bit (0x04). `desc` holds mode, file,
  // channel, submode and coding, in that order.
  if ((desc[3] & 0x84) != 0x84) return;
  if ((mode_reg & kModeFilter) && (desc[1] != filter_file || desc[2] != filter_channel)) return;
  xa_data_end_pending = 1;
  if (mode_reg & kModeAutoPause) stop_read_stream();
}

// Returns 1 only when the sector was decoded and pushed; every refusal returns 0 and leaves the
// decoder history alone.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t* desc) {
  if (!(mode_reg & kModeXa) || cd_muted || !raw) return 0;
  // Only mode 2 sectors with both the real-time (0x40) and audio (0x04) submode bits count.
  if (desc[0] != 2 || (desc[3] & 0x44) != 0x44) return 0;
  const uint8_t file = desc[1], channel = desc[2], coding = desc[4];
  const uint32_t tag = static_cast<uint32_t>(file) << 16 | static_cast<uint32_t>(channel) << 8 | coding;
  if ((mode_reg & kModeFilter) && (file != filter_file || channel != filter_channel)) {
    trace_cdrom(97, 0, tag, 0);
    return 0;
  }
  const int rate_code = (coding >> 2) & 3;
  // Bits 2-3 select the rate and only codes 0 and 1 are handled; bits 4-5 must be 0, since
  // decode_unit reads 4-bit samples only.
  if (rate_code > 1 || ((coding >> 4) & 3) != 0) {
    trace_cdrom(88, 0, tag, 0);
    return 0;
  }
  // A change of file, channel or coding starts a new stream, whose predictions must not build on
  // the old one's samples.
  if (!(xa_stream_active && file == xa_stream_file && channel == xa_stream_channel && coding == xa_stream_coding)) {
    xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
    xa_stream_file = file;
    xa_stream_channel = channel;
    xa_stream_coding = coding;
    xa_stream_active = 1;
  }
  const int n = decode_sector(raw, (coding & 1) != 0);
  report_silence(s_decoded, n, lba, false);
  const int count = resample(n, rate_code == 0 ? 37800 : 18900);
  apply_volume(s_output, count);
  report_silence(s_output, count, lba, true);
  spu_cd_audio_push(s_output, count);
  trace_cdrom(65, 0,
              static_cast<uint32_t>(file) << 24 | static_cast<uint32_t>(channel) << 16 |
                  static_cast<uint32_t>(coding) << 8 | ((static_cast<uint32_t>(count) >> 5) & 0xFF),
              0);
  return 1;
}

void cd_apply_decode_volume(int16_t* frames) { apply_volume(frames, kCddaFrames); }

void process_cdda_stream(uint32_t elapsed) {
  if (source_cdda.enabled) {
    source_cdda_process(elapsed);
  } else if (cdda_playing) {
    // Widened because `elapsed` is unsigned 32-bit and could overflow a signed subtraction.
    const int64_t left = static_cast<int64_t>(cdda_delay) - elapsed;
    cdda_delay = static_cast<int32_t>(left < INT32_MIN ? INT32_MIN : left);
    if (cdda_delay <= 0) {
      int played = 0;
      do {
        play_one_cdda_sector();
        ++played;
      } while (cdda_playing && cdda_delay <= 0 && played < kMaxCddaCatchUp);
      // A backlog beyond 16 sectors is dropped rather than played in a burst.
      if (cdda_playing && cdda_delay <= 0) cdda_delay = kSectorCycles1x;
    }
  }
  // Checked on either path. The flag stays set while an interrupt is unacknowledged, so the end is
  // delivered late rather than lost.
  if (cdda_data_end_pending && irq_flag == 0) {
    cdda_data_end_pending = 0;
    raise_data_end();
  }
}

}  // namespace psx_cdrom
