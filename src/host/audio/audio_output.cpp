/*
 * Carries mixed SPU frames through the staging buffer to SDL, either appended to the stream's
 * queue or pushed into the ring, which the callback drains on the device thread. The mode is
 * chosen once and cached, so opening, pumping and statistics agree on it. A pump measures the
 * device side, catches the SPU up, pops frames, applies fade and volume and hands them over;
 * without an open device it still pops and discards them. While the device runs, the main thread
 * takes the stream's lock around its ring accesses.
 */
#include "host/audio/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/audio_trace.h"
#include "cdrom/spu.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "net/game/netplay_host_frame.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_audio.h"

uint32_t sdl_audio_device = 0;
int16_t sdl_audio_buf[2 * kAudioPumpFrames];
int32_t s_audio_gate = 0;
int32_t sdl_audio_fadein_left = 0;
int32_t g_audio_cycle_resync = 0;
int32_t g_audio_unmute_resync = 0;
int32_t g_turbo_audio_sink_active = 0;
uint64_t g_turbo_audio_sink_frames = 0;
uint64_t g_legacy_underruns = 0;
int32_t g_audio_host_rate = 44100;
uint64_t audio_bridge_inits = 0;
uint64_t audio_stream_clears = 0;
uint64_t audio_host_closes = 0;
RabState s_drc = {};
int32_t s_drc_ready = 0;
int32_t s_audio_legacy_cache = -1;

namespace {

constexpr int32_t kOutputRate = 44100;
constexpr uint32_t kBytesPerFrame = 4;

// Queue mode: something has been queued once (an empty queue after that is
// an underrun). Ring mode: the ring's underrun count at the last pump.
bool had_audio = false;
uint64_t prev_underruns = 0;

// Audio sync settings are stored here and returned on request; the pump and the ring do not read
// them.
int s_sync_enabled = 0;
int s_sync_target = 70;
int s_sync_diagnostics = 0;

}  // namespace

bool audio_legacy_mode() {
  if (s_audio_legacy_cache < 0) {
    const char* v = std::getenv("KESTRALON_AUDIO_LEGACY");
    // The first character decides: "01" still means ring mode, while "off" selects queue mode.
    s_audio_legacy_cache = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return s_audio_legacy_cache == 1;
}

void sdl_drc_callback(void*, uint8_t* bytes, int len) {
  if (!bytes || len <= 0) return;
  // Whole frames are pulled and leftover bytes zeroed at the end: a len of 4098 gives 1,024 frames
  // and a tail of 2 bytes.
  const int frames = len / static_cast<int>(kBytesPerFrame);
  if (!s_drc_ready || frames <= 0) {
    std::memset(bytes, 0, static_cast<size_t>(len));
    return;
  }
  // A fixed stack buffer bounds one pull, so longer requests go in slices: 10,000 frames become
  // 4,096, 4,096 and 1,808. The ring's rate control runs once per slice.
  int16_t pcm[2 * 4096];
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, 4096);
    rab_pull(&s_drc, pcm, n);
    audio_trace_pcm(2, pcm, n);
    std::memcpy(bytes + static_cast<size_t>(done) * kBytesPerFrame, pcm, static_cast<size_t>(n) * kBytesPerFrame);
    done += n;
  }
  const int tail = len - frames * static_cast<int>(kBytesPerFrame);
  if (tail > 0) std::memset(bytes + static_cast<size_t>(frames) * kBytesPerFrame, 0, static_cast<size_t>(tail));
}

bool host_audio_open(bool headless, int buffer_ms) {
  // With a stream already open this returns true at once, and the new buffer_ms has no effect.
  if (headless || sdl_audio_device != 0) return sdl_audio_device != 0;
  // No failure stops the game, but a player who hears nothing is told why,
  // once per open, in SDL's own words.
  if (!psx_sdl_audio_init()) {
    std::fprintf(stderr, "kestralon: audio could not start (%s); the game runs silent\n", psx_sdl_error());
    return false;
  }
  const bool ring = !audio_legacy_mode();
  PsxSdlAudioSpec want{};
  want.rate = kOutputRate;
  want.format = 0x8010;
  want.channels = 2;
  want.samples = 1024;
  want.ring_mode = ring ? 1 : 0;
  want.callback = ring ? sdl_drc_callback : nullptr;
  want.user = nullptr;
  PsxSdlAudioSpec got{};
  sdl_audio_device = psx_sdl_audio_open(&want, &got);
  if (sdl_audio_device == 0) {
    std::fprintf(stderr, "kestralon: no audio device opened (%s); the game runs silent\n", psx_sdl_error());
    return false;
  }
  if (ring) {
    RabConfig cfg;
    rab_config_defaults(&cfg);
    cfg.in_rate_hz = kOutputRate;
    // The ring resamples to the rate the device actually reported, which need not be the one
    // requested.
    cfg.out_rate_hz = got.rate;
    cfg.target_ms = buffer_ms;
    // The device is paused until the resume below: nothing pulls yet.
    if (rab_init(&s_drc, &cfg) == 0) {
      ++audio_bridge_inits;
      // If the ring cannot be set up the stream stays open: the callback writes silence and the
      // pump discards its frames.
      s_drc_ready = 1;
    }
  }
  g_audio_host_rate = got.rate;
  audio_trace_set_tap_rate(2, static_cast<uint32_t>(got.rate));
  psx_sdl_audio_resume();
  return true;
}

void host_audio_close() {
  if (sdl_audio_device != 0) {
    psx_sdl_audio_clear();
    ++audio_stream_clears;
    psx_sdl_audio_close();
    ++audio_host_closes;
    sdl_audio_device = 0;
  }
  // The device thread is gone: the ring can go too.
  if (s_drc_ready) {
    s_drc_ready = 0;
    rab_free(&s_drc);
  }
  // After a reopen the first empty queue must not count as an underrun, and a newly initialised
  // ring counts its underruns from 0 again.
  had_audio = false;
  prev_underruns = 0;
}

void sdl_audio_gain_ramp(int frames, float start, float end) {
  frames = std::min(frames, static_cast<int>(kAudioPumpFrames));
  if (frames <= 0) return;
  // The last frame gets end minus one increment, so a following ramp that starts at end continues
  // evenly: 4 frames from 0 to 1 are scaled by 0, 0.25, 0.5 and 0.75.
  const float inc = (end - start) / static_cast<float>(frames);
  float gain = start;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float v = static_cast<float>(sdl_audio_buf[2 * i + c]) * gain;
      // Clamping before narrowing stops a gain above 1 from wrapping: 30000 * 1.5 = 45000 becomes
      // 32767.
      sdl_audio_buf[2 * i + c] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(v), -32768, 32767));
    }
    gain += inc;
  }
}

void sdl_audio_pump(bool divert) {
  const bool legacy = audio_legacy_mode();
  const bool device = sdl_audio_device != 0;
  bool deliver = !divert && device;
  int32_t fill = 0;
  uint32_t queued = 0;

  // 1: how full the device side is, and whether to feed it this time.
  if (deliver && legacy) {
    queued = psx_sdl_audio_queued_size();
    fill = static_cast<int32_t>(queued);
    if (queued == 0 && had_audio) {
      ++g_legacy_underruns;
      audio_trace_event(4, 1, 0);
    }
    // Over the mark this pump's frames are discarded, not kept for later, which bounds the delay.
    // A pump just under it may still add 2,048 frames, so the queue can reach about 246 ms.
    if (queued > kAudioQueueHighWaterBytes) {
      audio_trace_event(3, static_cast<int32_t>(queued), 0);
      deliver = false;
    }
  } else if (deliver) {
    if (s_drc_ready) {
      // The callback changes these fields on the device thread, so both are copied under the lock
      // and the tracing happens after its release.
      psx_sdl_audio_lock();
      const uint64_t underruns = s_drc.underruns;
      const double fill_ms = s_drc.last_fill_ms;
      psx_sdl_audio_unlock();
      // Underruns from the interruption go into the baseline instead of being traced as new ones.
      if (g_audio_unmute_resync) {
        prev_underruns = underruns;
        g_audio_unmute_resync = 0;
      } else if (underruns > prev_underruns) {
        audio_trace_event(4, static_cast<int32_t>(underruns - prev_underruns), 1);
        prev_underruns = underruns;
      }
      fill = static_cast<int32_t>(fill_ms);
    } else {
      deliver = false;
    }
  }

  // 2-3: the SPU up to now; after a jump, what it made before is stale.
  spu_catch_up();
  if (g_audio_cycle_resync) {
    spu_output_flush();
    g_audio_cycle_resync = 0;
    // Queue mode also empties the device's queue. Ring mode lets the buffered frames play out and
    // asks for a new underrun baseline.
    if (legacy && device) {
      psx_sdl_audio_clear();
      ++audio_stream_clears;
    } else {
      g_audio_unmute_resync = 1;
    }
    return;
  }

  // 4-5: at most the newest 2,048 frames.
  uint32_t n = spu_output_available();
  if (n == 0) return;
  if (n > kAudioPumpFrames) {
    const uint32_t excess = n - kAudioPumpFrames;
    spu_output_drop(excess);
    // Dropped frames count as diverted too: with 3,000 available, 952 are added here and 2,048
    // after the pop.
    if (divert) g_turbo_audio_sink_frames += excess;
    n = kAudioPumpFrames;
  }
  audio_trace_event(2, static_cast<int32_t>(n), static_cast<uint32_t>(fill));
  n = spu_output_pop(sdl_audio_buf, n);

  // 6-7.
  if (divert) {
    g_turbo_audio_sink_frames += n;
    audio_trace_event(10, static_cast<int32_t>(n), 0);
    return;
  }
  if (!deliver) return;

  // 8: the fade-in after an unmute.
  if (sdl_audio_fadein_left > 0) {
    // The gain follows from the frames still left, so the fade continues across pumps. With 735
    // frames per pump the first runs from 0 to 0.417, the second carries on from there, and the
    // third fades its first 294 frames and leaves the rest at full level.
    const int32_t left = sdl_audio_fadein_left;
    const int32_t faded = std::min(static_cast<int32_t>(n), left);
    const float start = 1.0f - static_cast<float>(left) / kAudioFadeFrames;
    const float end = 1.0f - static_cast<float>(left - faded) / kAudioFadeFrames;
    sdl_audio_gain_ramp(faded, start, end);
    sdl_audio_fadein_left -= faded;
  }
  // 9: the host volume.
  const int volume = host_volume_get();
  // Equal start and end make the ramp a constant gain, multiplied onto any fade already applied.
  // At 100 or more the samples stay untouched.
  if (volume < 100) sdl_audio_gain_ramp(static_cast<int>(n), volume / 100.0f, volume / 100.0f);

  // 10.
  if (legacy) {
    // An empty queue (at the start, or after the device ran dry) is primed
    // with silence first. The device takes 1,024 frames at a time while the
    // frames arrive in bursts of a video frame, and a slow frame (the first
    // ones, or a busy host) holds them back: without a margin nearly every
    // pull would run dry again and cut the sound.
    if (queued == 0) {
      static const int16_t silence[2 * kAudioPrimeFrames] = {};
      psx_sdl_audio_queue(sdl_audio_device, silence, sizeof silence);
    }
    audio_trace_pcm(2, sdl_audio_buf, static_cast<int>(n));
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, n * kBytesPerFrame);
    had_audio = true;
  } else {
    // The device thread may be pulling from the ring at this moment.
    psx_sdl_audio_lock();
    rab_push(&s_drc, sdl_audio_buf, static_cast<int32_t>(n));
    psx_sdl_audio_unlock();
  }
}

void sdl_audio_pump_midframe() {
  // Muted, the SPU is not caught up from here either, and a pending resync waits for the next
  // pump.
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2);
}

int spu_output_suppressed() {
  // Gate 2 does not suppress anything here: the SPU keeps producing and the pump discards the
  // frames.
  return (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == 1) ? 1 : 0;
}

int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overrun_frames,
                            double* rate_correction, int32_t* legacy, int32_t* host_rate) {
  const bool queue = audio_legacy_mode();
  if (legacy) *legacy = queue ? 1 : 0;
  if (host_rate) *host_rate = g_audio_host_rate;
  if (queue || !s_drc_ready) {
    const bool device = sdl_audio_device != 0;
    // 176,400 is the bytes per second at 44,100 Hz with 4 bytes a frame, so 35,280 queued bytes
    // read as 200 ms.
    if (fill_ms) *fill_ms = device ? psx_sdl_audio_queued_size() / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0.0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overrun_frames) *overrun_frames = 0;
    if (rate_correction) *rate_correction = 0.0;
    return device ? 1 : 0;
  }
  // One lock around all the reads makes the figures belong to the same moment.
  psx_sdl_audio_lock();
  if (fill_ms) *fill_ms = s_drc.last_fill_ms;
  if (target_ms) *target_ms = s_drc.cfg.target_ms;
  if (underruns) *underruns = s_drc.underruns;
  if (overrun_frames) *overrun_frames = s_drc.overrun_frames;
  if (rate_correction) *rate_correction = s_drc.last_adjust;
  psx_sdl_audio_unlock();
  return 1;
}

void psx_audio_sync_set_enabled(int enabled) {
  s_sync_enabled = enabled ? 1 : 0;
  // Switching off restores the defaults, so a later enable starts at 70 ms without diagnostics
  // unless they are set in between.
  if (!s_sync_enabled) {
    s_sync_target = 70;
    s_sync_diagnostics = 0;
  }
}

int psx_audio_sync_enabled() { return s_sync_enabled; }

int32_t psx_audio_sync_set_target(int ms) {
  // 20, 25 and 180 pass; 22 and 185 are refused. A target set while sync is off is kept and takes
  // effect once it is enabled.
  if (ms < 20 || ms > 180 || ms % 5 != 0) return 0;
  s_sync_target = ms;
  return 1;
}

int psx_audio_sync_target(int fallback) { return s_sync_enabled ? s_sync_target : fallback; }

int psx_audio_sync_set_diagnostics(int on) {
  // The stored flag is returned even while sync is off, whereas psx_audio_sync_diagnostics reports
  // 0 until sync is enabled.
  s_sync_diagnostics = on ? 1 : 0;
  return s_sync_diagnostics;
}

int psx_audio_sync_diagnostics() { return s_sync_enabled && s_sync_diagnostics ? 1 : 0; }
