#include "host/session/host_frame.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/process_exit.h"
#include "cdrom/cdrom_host.h"
#include "base/env_switch.h"
#include "core/crash_trace.h"
#include "core/guest_trace.h"
#include "core/traps.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/frame_stamp.h"
#include "debug/latency_ring.h"
#include "exec/autocompile.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_session.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/session/audio_handoff.h"
#include "host/present/dynres.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/session/host_hooks.h"
#include "host/session/host_input_frame.h"
#include "host/present/host_pace.h"
#include "host/present/host_present.h"
#include "host/present/host_time.h"
#include "host/session/netplay_barrier.h"
#include "host/diagnostics/openxr_receipt.h"
#include "host/diagnostics/post_load_probe.h"
#include "host/present/present_cadence.h"
#include "host/diagnostics/runtime_perf.h"
#include "host/startup/start_choices.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "input/host_events.h"
#include "input/memcard.h"
#include "input/session_pads.h"
#include "menu/host_menus.h"
#include "state/psx_rewind.h"
#include "menu/host_osd.h"
#include "mods/runtime/host_enhancements.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"
#include "render/gl/gl_renderer.h"
#include "state/input_route.h"

uint64_t s_frame_pacer = 0;
int s_digital_pad_injected_frame = 0;
int s_render_thread_tried = 0;

namespace {

uint32_t s_last_stages = 0;
int s_last_presented = 0;

void mark(int stage) { s_last_stages |= 1u << stage; }

// With PSX_RUMBLE_TRACE in the environment (read once) rumble updates run
// even headless, so that they can be traced.
bool rumble_trace_on() {
  static const bool on = psx::env_get("PSX_RUMBLE_TRACE") != nullptr;
  return on;
}

// Stage 10: overlay capture and the code provider's main-thread poll, each in
// a host span.
void overlay_capture_and_provider_poll() {
  const bool perf = runtime_perf_enabled() != 0;
  const uint64_t t1 = host_span_begin();
  const uint64_t c1 = perf ? psx_host_counter() : 0;
  overlay_autocapture_tick();
  if (perf) runtime_perf_section_end(c1, &g_runtime_perf.autocapture_main);
  host_span_end(1, t1, 0);
  const uint64_t t2 = host_span_begin();
  const uint64_t c2 = perf ? psx_host_counter() : 0;
  code_provider_active()->poll_main();
  if (perf) runtime_perf_section_end(c2, &g_runtime_perf.provider_poll);
  host_span_end(2, t2, 0);
}

// The local mouse's live flag: a seat driven by the mouse device owns the
// mouse, so no local mouse then.
int local_mouse_live_flag(int input_override) {
  const bool mouse_seat = g_players[0].kind == kPlayerMouse || g_players[1].kind == kPlayerMouse;
  return mouse_seat ? 0 : local_mouse_live(input_override);
}

// Stage 12: input and menus; false when host events ask to stop.
bool input_and_menus(int input_override) {
  if (g_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();
  host_input_claim_pad_shortcuts();
  if (!g_headless) {
    psx_local_mouse_begin(sdl_window, local_mouse_live_flag(input_override));
    if (!drain_host_events()) return false;
    host_pause_service();
    host_input_event_block();
    if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
  }
  // A debug client's pause armed for this frame (host_pause with at_frame):
  // the picture and the machine stay as they are at this frame.
  if (debug_server_take_frame_pause(s_frame_count)) psx_host_pause_push("debug");
  // One armed for a tick of the match: this frame ran that tick live.
  if (psx_netplay_take_tick_pause()) psx_host_pause_push("debug");
  if (savestate_menu_open()) savestate_menu_host_pause_loop();
  if (psx_rewind_is_open()) rewind_host_pause_loop();
  if (psx_host_pause_depth() > 0) host_pause_loop();
  // While the pause stack stays up (the pause loop has returned, or a debug
  // client paused the run) the debug server keeps being served, so a paused
  // run, headless ones included, can be resumed over the port.
  while (psx_host_pause_depth() > 0) {
    psx_soft_exit_poll();
    debug_server_poll();
    if (!g_headless) {
      if (!drain_host_events()) return false;
      host_pause_service();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

uint32_t host_frame_last_stages() { return s_last_stages; }
int host_frame_last_presented() { return s_last_presented; }

HostFrameResult sdl_vblank_present_body() {
  HostFrameResult result{0, 0, -1};
  s_last_stages = 0;
  s_last_presented = 0;
  int turbo = 0;
  int presented = 0;
  auto epilogue = [&] {
    mark(24);
    runtime_perf_frame_end();
    post_load_probe_on_vblank(turbo, presented);
    s_last_presented = presented;
  };

  // 1-2: the debug server's pending request; the frame number.
  mark(1);
  // A soft-exit signal ends the run here, between frames.
  psx_soft_exit_poll();
  psx_scheduler_top_level_resume_clear();
  debug_server_poll();
  mark(2);
  // While the debug server listens its recorder keeps the frame history and
  // advances the counter; otherwise the counter only advances.
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (listening)
    debug_server_record_frame();
  else
    psx_frame_count_set(s_frame_count + 1);

  // 3: an input route that has finished ends the process here.
  mark(3);
  const int route = input_route_session_boundary();
  if (route >= 0) {
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("input_route_markers_complete");
    psx_exit(route);
  }

  // 4: this frame's input overrides.
  mark(4);
  int input_override = input_route_session_release_override();
  int port2_override = -1;
  if (input_override < 0) {
    input_override = debug_server_get_input_override();
    port2_override = debug_server_get_input_override_port2();
  }
  s_digital_pad_injected_frame = input_override >= 0 ? 1 : 0;
  result.input_override = input_override;

  // 5-7.
  mark(5);
  host_frame_stamp(static_cast<uint32_t>(s_frame_count), static_cast<uint32_t>(g_dirty_ram_insns_run), 0);
  mark(6);
  psx_local_mouse_begin(sdl_window, local_mouse_live_flag(input_override));
  mark(7);
  openxr_ready_report_tick(s_frame_count);

  // 8-9: diagnostics and telemetry.
  mark(8);
  frame_report_tick();
  exit_after_tick();
  mark(9);
  runtime_perf_frame_begin();
  runtime_perf_diag_tick();
  audio_buffer_diagnostics_tick();
  fps_telemetry_tick();
  stack_profile_sample();

  // 10-11.
  mark(10);
  overlay_capture_and_provider_poll();
  mark(11);
  int disc_requested = 0;
  const int disc = mod_runtime_disc_request(&disc_requested);
  if (psx_disc_tray_auto_poll(disc, disc_requested) > 0)
    host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);

  // 12: input and menus; host events may stop the run.
  mark(12);
  if (!input_and_menus(input_override)) {
    result = {0, 0, -1};
    epilogue();
    return result;
  }

  // 13-15.
  mark(13);
  const int netplay = psx_netplay_active() ? 1 : 0;
  result.netplay_frame = netplay;
  if (netplay) {
    // An armed self-check sees the match at its frame end and switches off.
    psx_selfcheck_finish_frame(0);
    psx_netplay_finish_frame();
  } else
    host_offline_input_step(input_override, port2_override);
  // Card files the game wrote become durable once its writes have settled.
  memcard_idle_sync_tick();
  mark(14);
  if (!g_headless || rumble_trace_on()) update_controller_rumble();
  mark(15);
  latency_ring_frame_begin();
  const bool resim = psx_netplay_is_resimulating() != 0 || psx_selfcheck_resim_active() != 0;
  if (!resim) cdrom_savestate_boost_vblank();

  // 16-19.
  mark(16);
  turbo = host_frame_load_and_turbo_stage();
  const int fmv_skip = host_frame_fmv_skip_stage(resim ? 1 : 0);
  mark(17);
  if (!resim) sdl_audio_update(turbo, fmv_skip);
  mark(18);
  for (void (*hook)() : mod_frame_hooks()) hook();
  mark(19);
  host_display_aspect_step();

  // 20: headless runs neither pace nor present.
  mark(20);
  if (g_headless) {
    result.skip_wall_pace = 1;
    epilogue();
    return result;
  }

  // 21-22.
  mark(21);
  if (sdl_window) refresh_host_display_cadence(0, 0);
  mark(22);
  int ff_held = 0;
  const int pace = host_frame_pace_stage(netplay, turbo, input_override, port2_override, &ff_held, fmv_skip);
  if (pace == kHostPaceLateStop) {
    result.netplay_frame = 0;
    result.skip_wall_pace = 0;
    epilogue();
    return result;
  }
  if (pace == kHostPaceSkip) {
    result.skip_wall_pace = 1;
    epilogue();
    return result;
  }
  if (pace == kHostPaceHold) {
    epilogue();
    return result;
  }

  // 23.
  mark(23);
  {
    const bool perf = runtime_perf_enabled() != 0;
    const uint64_t c = perf ? psx_host_counter() : 0;
    host_present_frame();
    if (perf) runtime_perf_section_end(c, &g_runtime_perf.canonical_present);
  }
  presented = 1;
  epilogue();
  return result;
}

void sdl_vblank_present() {
  sync_guest_cadence_to_video_standard();
  const HostFrameResult r = sdl_vblank_present_body();

  if (g_render_thread) {
    if (!s_render_thread_tried) {
      s_render_thread_tried = 1;
      gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
      if (g_gl_active && gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
        apply_present_cadence();
        log_present_cadence();
        std::printf("kestralon: render thread on (OpenGL, %d frame(s) in flight)\n", g_render_thread_frames);
        if (g_frame_generation) {
          gl_renderer_set_frame_generation_method(g_frame_generation_method);
          gl_renderer_set_frame_generation(1);
          std::printf("kestralon: Smooth motion (frame generation) on (render thread, from surplus only)\n");
        }
      } else {
        std::printf("kestralon: render thread requested but not started (needs the OpenGL backend "
                    "without netplay, frame interpolation or a 24-bit display)\n");
        if (g_frame_generation)
          std::printf("kestralon: Smooth motion (frame generation) needs the render thread; off\n");
      }
      std::fflush(stdout);
    }
    if (g_frame_generation) {
      const double guest = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
      const double display =
          (g_video_vsync == 2 && g_host_refresh_max_hz > 0.0) ? g_host_refresh_max_hz : g_host_refresh_hz;
      gl_renderer_frame_gen_configure(display, guest);
    }
    gl_renderer_render_thread_frame_boundary();
  }

  psx_selfcheck_flush_load();
  dynres_tick();
  // Offline frames were paced inside the body.
  if (!r.netplay_frame) return;
  if (!psx_return_to_lobby_requested() && psx_netplay_active())
    netplay_barrier_admit(r.input_override);
  psx_netplay_rb_flush_resume();
  if (r.skip_wall_pace || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
      psx_netplay_rb_tip_holding())
    return;
  // Behind the remote: run ahead unpaced until caught up.
  if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
    psx_netplay_catchup_consume_frame();
    return;
  }
  if (present_should_wall_pace()) {
    const uint64_t c = psx_host_counter();
    frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    if (runtime_perf_enabled()) runtime_perf_section_end(c, &g_runtime_perf.pacer);
  }
  latency_ring_mark(1);
}
