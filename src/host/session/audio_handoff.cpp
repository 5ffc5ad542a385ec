// The host frame's policy in front of the audio pump: the SPU's output is
// pumped normally; discarded while the guest runs faster than real time (so
// latency does not pile up) or while the host catches up after the device
// ran dry; faded out and muted while a movie is skipped, and faded back in
// eight frames after.
#include "host/session/audio_handoff.h"

#include "cdrom/audio_trace.h"
#include "cdrom/spu.h"
#include "core/bios_hle.h"
#include "host/session/fast_forward.h"
#include "host/session/host_frame.h"
#include "host/session/host_input_frame.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "host/startup/startup_state.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "net/game/psx_netplay.h"
#include "sdl/psx_sdl_audio.h"

namespace {

constexpr int32_t kHangoverFrames = 8;

AudioHandoffState s_state = {};

// Whether to discard this frame's audio because the host is late and the
// device has just run dry while the ring holds its target anyway.
void sdl_audio_catchup_sink(bool blocked, int* sink) {
  AudioCatchupSink& state = s_state.catchup;
  if (sdl_audio_device == 0 || !s_drc_ready) {
    state = AudioCatchupSink{};
    return;
  }
  psx_sdl_audio_lock();
  const uint64_t underruns = s_drc.underruns;
  const double filled = static_cast<double>(s_drc.write_pos) - s_drc.read_pos;
  const double fill_ms = (filled > 0.0 ? filled : 0.0) * 1000.0 / s_drc.cfg.in_rate_hz;
  const double target_ms = s_drc.cfg.target_ms;
  psx_sdl_audio_unlock();
  const uint64_t frequency = psx_host_frequency();
  const double period_ms = g_frame_period_ms;
  const uint64_t deadline = s_frame_pacer;
  const uint64_t now = psx_host_counter();

  if (!psx_audio_sync_enabled() || psx_netplay_active() || !present_should_wall_pace()) {
    state.underruns = underruns;
    state.active = 0;
    return;
  }
  const uint64_t previous = state.underruns;
  state.underruns = underruns;
  const uint64_t period_ticks =
      period_ms > 0.0 ? static_cast<uint64_t>(period_ms * static_cast<double>(frequency) / 1000.0) : 0;
  if (underruns < previous || deadline == 0 || blocked || period_ticks == 0 || now < deadline) state.active = 0;
  // A blocked frame or a pacer without a period never starts it.
  if (underruns > previous && !blocked && period_ticks > 0 && deadline != 0 && now >= deadline &&
      now - deadline >= period_ticks)
    state.active = 1;
  if (state.active && target_ms > 0.0 && fill_ms >= target_ms) *sink = 1;
}

// Fades what the SPU made out to silence and hands it over, then mutes.
void fade_out_for_skip() {
  const float gain = (1.0f - static_cast<float>(sdl_audio_fadein_left) / kAudioFadeFrames) *
                     static_cast<float>(host_volume_get()) / 100.0f;
  sdl_audio_fadein_left = 0;
  spu_catch_up();
  const uint32_t n = spu_output_pop(sdl_audio_buf, kAudioFadeFrames);
  sdl_audio_gain_ramp(static_cast<int>(n), gain, 0.0f);
  audio_trace_event(5, static_cast<int32_t>(n), 0);
  if (audio_legacy_mode()) {
    audio_trace_pcm(2, sdl_audio_buf, static_cast<int>(n));
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, n * 4);
  } else if (s_drc_ready) {
    psx_sdl_audio_lock();
    rab_push(&s_drc, sdl_audio_buf, static_cast<int32_t>(n));
    psx_sdl_audio_unlock();
  }
}

}  // namespace

const AudioHandoffState& audio_handoff_state() { return s_state; }
void audio_handoff_reset() { s_state = AudioHandoffState{}; }

void sdl_audio_update(int turbo, int fmv_skip_frame) {
  // 1: divert ("sink") while running fast: the BIOS fast boot, or
  // fast-forward held (latched, or the key or pad shortcut in hold mode) at
  // any rate but real time.
  int sink = 0;
  const bool ff_held = host_fast_forward_held();
  if (psx_audio_sync_enabled() &&
      (psx_bios_hle_boot_turbo_active() || (ff_held && manual_fast_forward_multiplier() != 1.0)))
    sink = 1;
  else if (turbo)
    sink = g_turbo_audio_sink_enabled ? 1 : 0;
  const bool blocked = sink != 0 || fmv_skip_frame != 0 || (s_state.sink_was_active && !s_state.catchup.active);

  // 2-3.
  sdl_audio_catchup_sink(blocked, &sink);
  audio_trace_note_frame(static_cast<uint32_t>(s_frame_count));

  if (fmv_skip_frame) {
    // 4: no pump on skip frames.
    if (!s_state.muted) {
      fade_out_for_skip();
      s_state.muted = true;
    }
    s_audio_gate = 1;
    s_state.hangover = kHangoverFrames;
  } else if (s_state.muted && s_state.hangover > 0) {
    --s_state.hangover;
  } else {
    // 5.
    if (s_state.muted) {
      s_state.muted = false;
      sdl_audio_fadein_left = kAudioFadeFrames;
      audio_trace_event(6, kAudioFadeFrames, 0);
      g_audio_unmute_resync = 1;
    }
    if (sink) {
      if (!s_state.sink_was_active) {
        audio_trace_event(5, 0, 2);
        s_state.sink_was_active = true;
      }
      g_turbo_audio_sink_active = 1;
      s_audio_gate = 2;
      sdl_audio_pump(true);
    } else {
      g_turbo_audio_sink_active = 0;
      if (s_state.sink_was_active) {
        s_state.sink_was_active = false;
        if (psx_audio_sync_enabled() && sdl_audio_device != 0 && s_drc_ready && !audio_legacy_mode()) {
          psx_sdl_audio_lock();
          rab_resume_after_sink(&s_drc);
          psx_sdl_audio_unlock();
          sdl_audio_fadein_left = 0;
          audio_trace_event(6, 0, 2);
        } else {
          sdl_audio_fadein_left = kAudioFadeFrames;
          audio_trace_event(6, kAudioFadeFrames, 2);
        }
        g_audio_unmute_resync = 1;
      }
      s_audio_gate = 0;
      sdl_audio_pump(false);
    }
  }

  // 6.
  s_presentation_fast_forward = fmv_skip_frame ? 1 : (turbo ? 1 : 0);
}
