#include "host/present/host_pace.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_host.h"
#include "core/bios_hle.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/latency_ring.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "host/present/dynres.h"
#include "host/session/fast_forward.h"
#include "host/session/host_frame.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/session/host_hooks.h"
#include "host/session/host_input_frame.h"
#include "host/present/host_present.h"
#include "host/diagnostics/runtime_perf.h"
#include "host/startup/startup_state.h"
#include "host/present/sw_present.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "host/present/present_ring.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/sio.h"
#include "menu/host_menus.h"
#include "menu/host_osd.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_renderer.h"
#include "net/game/psx_pad_io.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl.h"
#include "state/input_route.h"
#include "state/psx_rewind.h"
#include "mods/runtime/mod_session.h"

int g_turbo_loads_enabled = 0;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
uint64_t g_turbo_loads_frames = 0;

namespace {

constexpr uint64_t kWindowMask = (1ull << 60) - 1;

TurboLoadsGate s_turbo_gate = {0, 0, 0};
int s_turbo_present_skip = 0;
int s_fmv_skip_present_skip = 0;
int s_netplay_depth24_present_skip = 0;
int turbo_skip = 0;
int turbo_was_down = 0;

// The automatic FMV skip: the MDEC decode count of the previous frame and
// the frames the skip still holds after the last new movie frame.
uint32_t s_fmv_skip_last_mdec = 0;
int s_fmv_skip_hold = 0;

// Netplay presentation: the highest simulation tick shown, the last live
// present of a catch-up and the last simulation tick logged, the last hold
// present, and the frame at which MDEC last decoded.
uint32_t s_netplay_present_sim_watermark = 0;
uint64_t s_catchup_present_ms = 0;
uint32_t s_log_sim = 0;
uint64_t s_hold_last_ms = 0;
uint32_t s_d24_last_mdec = 0;
uint64_t s_d24_last_mdec_frame = 0;
int s_fmv_present_div = -1;

// A simulation tick value that stands for no tick.
bool is_tick(uint32_t t) { return t != 0 && t != 0xFFFFFFFFu; }

// A pacer wait, with the time it took added to the telemetry's pacing total.
void paced_wait(double period_ms) {
  const uint64_t t0 = psx_host_counter();
  frame_pacer_wait(&s_frame_pacer, period_ms, debug_server_poll);
  if (runtime_perf_enabled()) runtime_perf_section_end(t0, &g_runtime_perf.pacer);
}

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

int turbo_loads_gate_step(TurboLoadsGate* gate, int reading, int loading, int release_frames) {
  if (!gate) return 0;
  gate->window = ((gate->window << 1) & kWindowMask) | (reading ? 1u : 0u);
  if (!gate->engaged) {
    if (gate->window == 0 || std::popcount(gate->window) < 40) return 0;
    gate->engaged = 1;
  }
  if (reading || loading) {
    gate->hold = release_frames;
    return 1;
  }
  const int32_t before = gate->hold--;
  if (before > 0) return 1;
  turbo_loads_gate_reset(gate);
  return 0;
}

int host_frame_load_and_turbo_stage() {
  const bool started = fntrace_is_game_started() != 0;
  int load = 0;
  if (started) load = cdrom_load_in_progress() ? 1 : (cdrom_savestate_cd_wait_active() ? 1 : 0);
  int turbo = 0;
  const int netplay = psx_netplay_active();
  const int resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
  if (!turbo_loads_gate_allowed(g_turbo_loads_enabled, netplay, resim, input_route_session_armed() ? 1 : 0)) {
    turbo_loads_gate_reset(&s_turbo_gate);
  } else {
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
  if (psx_bios_hle_boot_turbo_active()) turbo = 1;
  load_transition_note(cdrom_data_read_active() ? 1 : 0, load, turbo,
                       turbo_loads_gate_window_reads(&s_turbo_gate));
  return turbo;
}

int host_frame_fmv_skip_stage(int resimulating) {
  const StartupGameValues& g = g_startup_game;
  if (!g_auto_skip_fmv || psx_netplay_active() || resimulating) return 0;
  const uint32_t d = mdec_get_decode_count();
  bool fresh = d != s_fmv_skip_last_mdec;
  s_fmv_skip_last_mdec = d;
  const bool xa = cdrom_xa_stream_active() != 0;
  bool skip = false;
  if (fresh && xa) {
    s_fmv_skip_hold = 4;
    skip = true;
  } else if (fresh && g.fmv_skip_no_xa) {
    s_fmv_skip_hold = std::clamp(g.fmv_skip_no_xa_hold, 4, 3600);
    skip = s_fmv_skip_hold > 0;
  } else if (s_fmv_skip_hold > 0) {
    --s_fmv_skip_hold;
    skip = s_fmv_skip_hold > 0 && (xa || g.fmv_skip_no_xa);
  }
  if (!skip) return 0;
  if (g.fmv_skip_total_table == 0) {
    sio_set_pad_state_slot(0, 0xFFF7);  // Start pressed
  } else {
    const uint32_t movie = psx_read_byte(static_cast<uint32_t>(g.fmv_skip_movie_id)) & 0xFFu;
    psx_host_write_half(static_cast<uint32_t>(g.fmv_skip_total_table) + 2 * movie,
                        static_cast<uint32_t>(g.fmv_skip_end_total) & 0xFFFFu);
  }
  return 1;
}

int netplay_fmv_present_divider() {
  if (s_fmv_present_div < 0) {
    unsigned v = 0;
    const char* e = std::getenv("PSX_NET_FMV_PRESENT_DIV");
    s_fmv_present_div = (e && std::sscanf(e, "%u", &v) == 1 && v >= 1 && v <= 8) ? static_cast<int>(v) : 2;
  }
  return s_fmv_present_div;
}

void netplay_fmv_present_divider_reset() { s_fmv_present_div = -1; }

void netplay_hold_last_present_tick() {
  long interval = static_cast<long>(g_frame_period_ms + 0.5);
  interval = std::clamp(interval, 8L, 33L);
  const uint64_t now = psx_host_ticks_ms();
  if (g_gl_active) {
    gl_renderer_set_interpolation_suspended(1);
    if (s_hold_last_ms != 0 && now - s_hold_last_ms < static_cast<uint64_t>(interval)) return;
    if (gl_renderer_present_hold_last()) {
      netplay_note_present();
      s_hold_last_ms = now ? now : 1;
    }
    return;
  }
  if (s_hold_last_ms != 0 && now - s_hold_last_ms < static_cast<uint64_t>(interval)) return;
  if (g_vk_active) return;
  if (!sdl_renderer || !sdl_texture || !s_sw_hold_valid) return;
  psx_sdl_render_clear_black(sdl_renderer);
  psx_sdl_render_texture(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
  netplay_note_present();
  s_hold_last_ms = now ? now : 1;
}

int host_frame_pace_stage(int netplay_frame, int turbo, int input_override, int port2_override,
                          int* ff_held_out, int fmv_skip_frame) {
  // Held fast-forward: the latch (toggle or fast replay), or in hold mode
  // the key or the pad shortcut.
  const int ff_held = host_fast_forward_held() ? 1 : 0;
  if (ff_held_out) *ff_held_out = ff_held;
  bool paced = false;
  if (ff_held) {
    const double mult = manual_fast_forward_multiplier();
    s_presentation_fast_forward = 1;
    const int divisor = mult < 0 ? 4 : static_cast<int>(std::ceil(mult));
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
      paced_wait(g_frame_period_ms / mult);
      latency_ring_mark(1);
    }
    turbo_skip = (turbo_skip + 1) % (divisor > 0 ? divisor : 1);
    if (turbo_skip != 0) return kHostPaceSkip;
  } else {
    turbo_skip = 0;
    turbo_was_down = 0;
  }

  if (turbo) {
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) {
      paced_wait(g_frame_period_ms / g_turbo_load_wall_multiplier);
      latency_ring_mark(1);
      paced = true;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    if (s_turbo_present_skip != 0) return kHostPaceSkip;
  }

  if (fmv_skip_frame) {
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
    if (s_fmv_skip_present_skip != 0) return kHostPaceSkip;
  }

  // Netplay 24-bit movies present at a reduced rate.
  const uint32_t mdec = mdec_get_decode_count();
  if (mdec != s_d24_last_mdec) {
    s_d24_last_mdec = mdec;
    s_d24_last_mdec_frame = s_frame_count;
  }
  if (psx_netplay_active() && gpu_display_is_depth24() && s_frame_count - s_d24_last_mdec_frame <= 8) {
    const int div = netplay_fmv_present_divider();
    if (div >= 2) {
      if (s_netplay_depth24_present_skip > 0) {
        --s_netplay_depth24_present_skip;
        netplay_hold_last_present_tick();
        return kHostPaceHold;
      }
      s_netplay_depth24_present_skip = div - 1;
    }
  } else {
    s_netplay_depth24_present_skip = 0;
  }

  const bool resim = psx_netplay_is_resimulating() != 0;
  if (!netplay_frame && !resim && !psx_selfcheck_resim_active()) {
    if (!ff_held && !paced && present_should_wall_pace()) {
      const uint64_t before = psx_host_counter();
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms, debug_server_poll);
      const uint64_t waited = psx_host_counter() - before;
      if (runtime_perf_enabled()) g_runtime_perf.pacer += waited;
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
        if (savestate_menu_open()) savestate_menu_host_pause_loop();
        if (psx_rewind_is_open()) rewind_host_pause_loop();
        if (psx_host_pause_depth() > 0) host_pause_loop();
        psx_local_mouse_begin(sdl_window, live);
      }
      sample_pad_into_sio(input_override);
      apply_input_override_port(port2_override);
      env_pad_hold_apply();
      latency_ring_restamp_input();
    }
  }

  if (gpu_depth24_present_hold_tick()) return kHostPaceHold;

  // A rollback re-simulating frames already shown presents only new frames,
  // and during a long catch-up one live frame at most every 150 ms.
  const uint32_t sim = psx_netplay_sim_tick();
  int exit = kHostPacePresent;
  if (resim) {
    const bool fmv = psx_netplay_rb_fmv_media_active() != 0;
    if (is_tick(sim) && sim > s_netplay_present_sim_watermark) {
      if (fmv) {
        netplay_hold_last_present_tick();
        exit = kHostPaceHold;
      }
    } else {
      const uint32_t remaining = psx_netplay_rb_confirmed_remaining();
      const uint64_t now = psx_host_ticks_ms();
      if (fmv || remaining < 25 || (s_catchup_present_ms != 0 && now - s_catchup_present_ms < 150)) {
        exit = kHostPaceHold;
      } else {
        s_catchup_present_ms = now ? now : 1;
        if (sim != s_log_sim) {
          s_log_sim = sim;
          std::fprintf(stderr, "kestralon: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remaining,
                       sim, psx_netplay_rb_episode_target());
          std::fflush(stderr);
        }
      }
    }
  }
  if (is_tick(sim) && sim > s_netplay_present_sim_watermark) s_netplay_present_sim_watermark = sim;
  return exit;
}

void host_frame_skip_state_reset() {
  s_turbo_present_skip = 0;
  s_fmv_skip_present_skip = 0;
  s_netplay_depth24_present_skip = 0;
  s_fmv_skip_last_mdec = mdec_get_decode_count();
  s_fmv_skip_hold = 0;
  s_netplay_present_sim_watermark = 0;
  s_catchup_present_ms = 0;
  s_log_sim = 0;
  s_hold_last_ms = 0;
}

void netplay_present_watermark_reset() { s_netplay_present_sim_watermark = 0; }

void netplay_present_watermark_raise() {
  const uint32_t sim = psx_netplay_sim_tick();
  if (is_tick(sim) && sim > s_netplay_present_sim_watermark) s_netplay_present_sim_watermark = sim;
}

void netplay_note_present() {
  if (!psx_netplay_active()) return;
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
  s_present_last_ms = now ? now : 1;
}
