/*
 * Decides how fast a host frame runs and whether it is presented. The load stage feeds CD activity
 * through a gate and returns a turbo flag; the pace stage takes such a flag, waits on the frame
 * pacer, samples late input and answers skip, hold, stop or present. Skip counters and the gate
 * persist between calls, so the stages count calls as frames.
 */
#include "host/host_pace.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom_host.h"
#include "debug/debug_server.h"
#include "debug/latency_ring.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "host/dynres.h"
#include "host/fast_forward.h"
#include "host/host_frame.h"
#include "host/host_frame_diag.h"
#include "host/host_hooks.h"
#include "host/host_input_frame.h"
#include "host/host_time.h"
#include "host/present_cadence.h"
#include "host/present_ring.h"
#include "host/video/host_video_settings.h"
#include "host/video_output.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "menu/host_menus.h"
#include "menu/host_osd.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl.h"
#include "state/input_route.h"

int g_turbo_loads_enabled = 0;
// Above 1, turbo frames wait for the frame period divided by this; otherwise the turbo branch does
// not wait.
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
uint64_t g_turbo_loads_frames = 0;

namespace {

// Keeps the low 60 bits, one per frame, so the gate sees the last 60 frames.
constexpr uint64_t kWindowMask = (1ull << 60) - 1;

TurboLoadsGate s_turbo_gate = {0, 0, 0};
int s_turbo_present_skip = 0;
int s_fmv_skip_present_skip = 0;
int s_netplay_depth24_present_skip = 0;
int turbo_skip = 0;
int turbo_was_down = 0;

}  // namespace

void turbo_loads_gate_reset(TurboLoadsGate* gate) {
  if (gate) *gate = {0, 0, 0};
}

int turbo_loads_gate_allowed(int enabled, int netplay_active, int resimulating, int route_armed) {
  return enabled && !netplay_active && !resimulating && !route_armed ? 1 : 0;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) {
  return gate ? std::popcount(gate->window) : 0;
}

// Engages on sustained reading, then holds through short gaps. Returns 1 while turbo should run.
int turbo_loads_gate_step(TurboLoadsGate* gate, int reading, int loading, int release_frames) {
  if (!gate) return 0;
  gate->window = ((gate->window << 1) & kWindowMask) | (reading ? 1u : 0u);
  if (!gate->engaged) {
    // Forty reading frames out of the last sixty are required, so a brief read does not start
    // turbo.
    if (gate->window == 0 || std::popcount(gate->window) < 40) return 0;
    gate->engaged = 1;
  }
  if (reading || loading) {
    gate->hold = release_frames;
    return 1;
  }
  // With a hold of 6, six idle frames still return 1 and the seventh releases the gate.
  const int32_t before = gate->hold--;
  if (before > 0) return 1;
  // This empties the window as well, so engaging again takes forty new reading frames.
  turbo_loads_gate_reset(gate);
  return 0;
}

int host_frame_load_and_turbo_stage() {
  const bool started = fntrace_is_game_started() != 0;
  int load = 0;
  if (started) load = cdrom_load_in_progress() ? 1 : (cdrom_savestate_cd_wait_active() ? 1 : 0);
  int turbo = 0;
  const int netplay = psx_netplay_active();
  if (!turbo_loads_gate_allowed(g_turbo_loads_enabled, netplay, psx_netplay_is_resimulating(),
                                input_route_session_armed() ? 1 : 0)) {
    // While turbo is not allowed the history is dropped, so reads from that time cannot engage it
    // later.
    turbo_loads_gate_reset(&s_turbo_gate);
  } else {
    // On a 24-bit display both stay 0 but the gate is still stepped, so an engaged turbo runs out
    // its hold.
    int reading = 0, loading = 0;
    if (started && !gpu_display_is_depth24()) {
      reading = cdrom_data_load_read_now() ? 1 : 0;
      loading = (cdrom_load_in_progress() && !cdrom_xa_mode_enabled()) ? 1 : 0;
    }
    if (started && cdrom_savestate_cd_wait_active())
      turbo = 1;
    else
      turbo = turbo_loads_gate_step(&s_turbo_gate, reading, loading, g_turbo_load_release_frames);
  }
  // The BIOS fast boot counts as turbo frames once the core reports it.
  load_transition_note(cdrom_data_read_active() ? 1 : 0, load, turbo,
                       turbo_loads_gate_window_reads(&s_turbo_gate));
  return turbo;
}

int host_frame_pace_stage(int netplay_frame, int turbo, int input_override, int port2_override,
                          int* ff_held_out) {
  // Held fast-forward: the latch (toggle or fast replay), or in hold mode
  // the key or the pad shortcut.
  const int ff_held = host_fast_forward_held() ? 1 : 0;
  if (ff_held_out) *ff_held_out = ff_held;
  bool paced = false;
  if (ff_held) {
    const double mult = manual_fast_forward_multiplier();
    s_presentation_fast_forward = 1;
    // A negative multiplier means unlimited: no wait below, and one frame in four goes on. At 2.5x
    // the divisor is 3 and the wait is the period divided by 2.5.
    const int divisor = mult < 0 ? 4 : static_cast<int>(std::ceil(mult));
    // Announces the speed on the first held frame, and not when the latch is on.
    if (!turbo_was_down && !g_manual_turbo_latched) {
      char text[64];
      if (mult < 0)
        std::snprintf(text, sizeof text, "Fast forward: max");
      else
        std::snprintf(text, sizeof text, "Fast forward: %.1fx", mult);
      host_osd_push(text, 900);
    }
    turbo_was_down = 1;
    if (mult >= 1.0 && g_frame_period_ms > 0.0) {
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / mult, debug_server_poll);
      latency_ring_mark(1);
    }
    // With a divisor of 3, two frames are skipped and the third continues. The guard avoids a
    // modulo by zero.
    turbo_skip = (turbo_skip + 1) % (divisor > 0 ? divisor : 1);
    if (turbo_skip != 0) return kHostPaceSkip;
  } else {
    turbo_skip = 0;
    turbo_was_down = 0;
  }

  if (turbo) {
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) {
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier, debug_server_poll);
      latency_ring_mark(1);
      paced = true;
    }
    // One turbo frame in thirty goes on towards presentation.
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    if (s_turbo_present_skip != 0) return kHostPaceSkip;
  }

  // FMV skip frames join here with the automatic FMV skip.

  s_netplay_depth24_present_skip = 0;

  const bool resim = psx_netplay_is_resimulating() != 0;
  if (!netplay_frame && !resim) {
    // Fast-forward and paced turbo frames skip this wait, since a second one at the full period
    // would undo their speed.
    if (!ff_held && !paced && present_should_wall_pace()) {
      const uint64_t before = psx_host_counter();
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms, debug_server_poll);
      const uint64_t waited = psx_host_counter() - before;
      dynres_note_pacer_wait(waited);
      g_frame_report_wait_ticks += waited;
    }
    latency_ring_mark(1);
    if (g_low_latency_input && !psx_selfcheck_input_locked()) {
      // The pads the guest reads next frame are sampled after the wait.
      psx_sdl_update_gamepads();
      if (!psx_local_mouse_installed()) {
        psx_sdl_pump_events();
      } else {
        const bool mouse_seat = g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse;
        const int live = mouse_seat ? 0 : local_mouse_live(input_override);
        psx_local_mouse_begin(sdl_window, live);
        if (!drain_host_events()) return kHostPaceLateStop;
        host_pause_service();
        if (psx_host_pause_depth() > 0) host_pause_loop();
        psx_local_mouse_begin(sdl_window, live);
      }
      sample_pad_into_sio(input_override);
      apply_input_override_port(port2_override);
      env_pad_hold_apply();
      latency_ring_restamp_input();
    }
  }

  // Tested last, so a held frame has already been paced and has sampled its input.
  if (gpu_depth24_present_hold_tick()) return kHostPaceHold;
  return kHostPacePresent;
}

// Leaves the fast-forward counters alone; the pace stage clears those when the key is released.
void host_frame_skip_state_reset() {
  s_turbo_present_skip = 0;
  s_fmv_skip_present_skip = 0;
  s_netplay_depth24_present_skip = 0;
}

void netplay_present_watermark_raise() {}

void netplay_note_present() {
  if (!psx_netplay_active()) return;
  // The environment is read at the first present during netplay, and the answer is kept.
  static int enabled = -1;
  if (enabled < 0) {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    enabled = (v && *v && v[0] != '0') ? 1 : 0;
  }
  if (!enabled) return;
  static uint64_t s_present_last_ms = 0;
  const uint64_t now = psx_host_ticks_ms();
  if (s_present_last_ms != 0 && s_present_last_ms <= now)
    netplay_present_gap_add(static_cast<uint32_t>(now - s_present_last_ms));
  // Zero means no earlier present, so a clock reading of 0 is stored as 1.
  s_present_last_ms = now ? now : 1;
}
