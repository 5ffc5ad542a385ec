/*
 * Connects the subsystems by handing each one tables of the functions and variables it may use
 * from the others, so that they need not include one another. The constant tables below are filled
 * at compile or load time and passed by address, and live as long as the program. One install
 * function hands over the core, renderer, host, menu, netplay and debug links in turn, and calls a
 * second one for the report links, which start-up can also call alone beforehand.
 */
#include "host/wiring/core_links.h"

#include "cdrom/cdrom_core_link.h"
#include "cdrom/cdrom_report_link.h"
#include "core/psx_links.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_core_link.h"
#include "debug/debug_report_link.h"
#include "debug/debug_server.h"
#include "debug/frame_trace.h"
#include "debug/latency_ring.h"
#include "exec/exec_core_link.h"
#include "exec/exec_report_link.h"
#include "gpu/gpu_core_link.h"
#include "host/audio/audio_output.h"
#include "host/present/dynres.h"
#include "host/session/fast_forward.h"
#include "host/session/host_frame.h"
#include "host/session/host_hooks.h"
#include "host/wiring/host_input_link.h"
#include "host/present/host_pace.h"
#include "host/startup/host_paths.h"
#include "host/wiring/host_report_link.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "host/present/widescreen_projection.h"
#include "host/present/plugin_interpolation.h"
#include "mods/runtime/mod_options.h"
#include "render/pass/render_pass_rate.h"
#include "host/present/present_ring.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_state.h"
#include "host/present/sw_present.h"
#include "video/video_host_link.h"
#include "video/video_applied.h"
#include "menu/psx_savestate_menu.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_host_link.h"
#include "host/present/video_output.h"
#include "host/present/video_readouts.h"
#include "input/sio_core_link.h"
#include "input/sio_report_link.h"
#include "launcher/launcher_report_link.h"
#include "menu/host_osd.h"
#include "menu/menu_core_link.h"
#include "menu/psx_runtime_menu.h"
#include "menu/video_telemetry.h"
#include "mods/runtime/mod_core_link.h"
#include "net/game/netplay_core_link.h"
#include "net/game/netplay_report_link.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_gpu_link.h"
#include "render/sw/source_gpu_runtime_core_link.h"
#include "render/sw/sw_gpu_link.h"
#include "render/vk/vk_gpu_link.h"
#include "render/vk/vk_renderer.h"
#include "render/pass/render_transaction.h"
#include "widescreen/render_pass_core_link.h"
#include "state/psx_rewind.h"
#include "state/replay_host.h"
#include "state/rewind_panel.h"
#include "state/state_core_link.h"
#include "host/session/mod_session_start.h"

namespace {
// Copies a load transition into the debug server's own record type, which spares the server the
// host's type. Returns 0 and leaves the output untouched when there is no entry for that sequence
// number; the output must not be null on success.
int debug_load_transition_get(uint64_t seq, DebugLoadTransition* out) {
  LoadTransitionEntry e{};
  if (!load_transition_get(seq, &e)) return 0;
  *out = {e.frame, e.host_ms, e.load_run, e.read, e.load, e.turbo};
  return 1;
}

// The same bridge for the present ring. The braced list is matched by position, so a member added
// to or moved in DebugPresentRecord needs the same change here, or values land under the wrong
// names.
int debug_present_ring_get(uint64_t seq, DebugPresentRecord* out) {
  PresentRingEntry e{};
  if (!present_ring_get(seq, &e)) return 0;
  *out = {e.frame,          e.path,      e.present_width, e.width,     e.height,
          e.ws_mode_value,  e.native43_scene, e.frames_since_tag, e.nw_offset, e.gte_verts,
          e.ovh_prev,       e.backdrop_recent};
  return 1;
}

// Passes the frame counter's address and not its value, so a read through the link gives the count
// at that moment.
const PsxHostLink kHostLink = {&s_frame_count};
// The window, renderer, texture and back-end flags go by address because they can change after the
// link is installed. Entries follow the member order of VideoHostLink; two neighbours of the same
// type could be swapped without a compile error.
const VideoHostLink kVideoHostLink = {&sdl_window,           &sdl_renderer,       &sdl_texture,
                                      &sdl_pixel_buf,        &g_gl_active,        &g_vk_active,
                                      dynres_setup,          psx_dynres_summary,  apply_present_cadence,
                                      log_present_cadence,   ensure_sw_sdl_present, latency_ring_set_backend,
                                      mod_owned_baseline_vsync, &s_netplay_sw_gpu_locked,
                                      &s_netplay_sim_native_scale};
// The pause stack, screenshot hand-shake, turbo-load state and audio figures for the debug
// commands. The two ring readers defined above stand beside the functions that give each ring's
// total; the turbo flags and counters go by address.
const DebugHostLink kDebugHostLink = {psx_host_pause_push,
                                      psx_host_pause_pop,
                                      psx_host_pause_depth,
                                      present_shot_request,
                                      present_shot_seq,
                                      present_shot_ok,
                                      &g_turbo_audio_sink_enabled,
                                      &g_turbo_loads_enabled,
                                      &g_turbo_loads_frames,
                                      load_transition_total,
                                      debug_load_transition_get,
                                      &g_turbo_audio_sink_active,
                                      &g_turbo_audio_sink_frames,
                                      present_ring_total,
                                      debug_present_ring_get,
                                      psx_audio_out_stats};
// The video half of what the debug commands use, kept in a table of its own and installed by a
// separate call after the main one.
const DebugVideoLink kDebugVideoLink = {psx_video_resolution_info, psx_dynres_summary,     psx_dynres_force,
                                        psx_dynres_status_json,    psx_display_timing_json, psx_debug_window_size,
                                        psx_debug_display_aspect,  debug_get_fmv_config,    psx_ws_set_native_wide,
                                        psx_ws_get_native_wide};
// The overlays, telemetry and netplay state the Vulkan presenter reads.
const VkHostLink kVkHostLink = {host_osd_image,
                                host_osd_volume_image,
                                psx_rewind_overlay_image,
                                psx_rewind_slide,
                                psx_host_menu_overlay_image,
                                host_osd_rec_image,
                                host_osd_present_done,
                                psx_video_telemetry_compose,
                                psx_video_telemetry_present,
                                psx_netplay_active};
// What the netplay driver asks of the host: the match's renderer and the
// host's after-restore hook.
const NetplayHostLink kNetplayHostLink = {psx_frontend_netplay_force_sw_gpu, psx_frontend_on_rb_snap_loaded};
// What render passes must not run during: fast-forward (status 5), the
// rewind browser and a self-check resimulation (status 4).
const RenderPassSessionLink kRenderPassSessionLink = {psx_presentation_fast_forward, psx_rewind_is_open,
                                                      psx_selfcheck_resim_active};
// The mod options and the frame-interpolation settings behind the render-
// pass rate.
const RenderPassRateLink kRenderPassRateLink = {psx_mod_option_value, psx_mod_set_frame_interpolation_source,
                                                psx_mod_set_frame_interpolation_blend,
                                                psx_mod_set_frame_interpolation};
// The frame trace the stereo and multi-view passes fill.
const RenderPassTraceLink kRenderPassTraceLink = {
    psx_frame_trace_configure_from_env, psx_frame_trace_enabled, psx_frame_trace_reset,
    psx_frame_trace_open,               psx_frame_trace_add,     psx_frame_trace_attempt,
    psx_frame_trace_result,             psx_frame_trace_eye_cycles, psx_frame_trace_gpu,
    psx_frame_trace_flag,               psx_frame_trace_note,    psx_frame_trace_commit,
    psx_frame_trace_draw,               psx_frame_trace_gpu_sample};
}  // namespace

// Defined in the neighbouring wiring files and declared here without a header. A changed parameter
// list there would show up only when the program is linked.
void host_menu_glue_install();
void host_install_gl_link();
void host_install_gl_pass_link();

// Must finish before the guest runs, since the guest core reaches the host and the other
// subsystems through these links. Only pointers are handed over, apart from the data folder at the
// end, which is worked out here.
void host_install_core_links() {
  gpu_core_link_install();
  sw_gpu_link_install();
  gl_gpu_link_install();
  vk_gpu_link_install();
  source_gpu_runtime_core_link_install();
  render_pass_core_link_install();
  render_pass_session_link_install(&kRenderPassSessionLink);
  // The trace gets its clock, the host's monotonic milliseconds, before the next call hands the
  // trace functions to the render passes.
  psx_frame_trace_set_clock(psx_host_mono_ms);
  render_pass_trace_link_install(&kRenderPassTraceLink);
  // Gives the pass library the OpenGL pass operations. The later host_install_gl_link call is a
  // different link: it gives the OpenGL presentation the host's overlays, screenshots and timing.
  host_install_gl_pass_link();
  render_pass_rate_link_install(&kRenderPassRateLink);
  cdrom_core_link_install();
  sio_core_link_install();
  exec_core_link_install();
  debug_core_link_install();
  netplay_core_link_install();
  state_core_link_install();
  mod_core_link_install();
  menu_core_link_install();
  psx_link_install_host(&kHostLink);
  host_install_input_link();
  video_host_link_install(&kVideoHostLink);
  // Here the table comes from a function of the replay adapter instead of a constant in this
  // namespace.
  replay_host_link_install(replay_host_functions_link());
  // Start-up may have installed these already for the crash handlers; the repeat covers a path
  // that comes here first.
  host_install_report_links();
  // Also installs the links for the menus' host requests and for save states, because it ends by
  // calling host_install_menu_links; no separate call is needed here.
  host_menu_glue_install();
  host_install_gl_link();
  vk_renderer_set_host_link(&kVkHostLink);
  netplay_host_link_install(&kNetplayHostLink);
  // The debug server's commands, and the folder their file paths stay in.
  debug_commands_install(&kDebugHostLink);
  debug_commands_set_video_link(&kDebugVideoLink);
  // Both the argument array and its first entry are tested, and a null pointer is passed on if
  // either is missing, so the folder lookup has to accept null.
  debug_server_set_data_dir(
      user_dir_from_argv(g_main_argv && g_main_argv[0] ? g_main_argv[0] : nullptr).string());
}

// Does not depend on the core links, so it can run on its own early in start-up. A new subsystem
// with a report table needs its install call here to be covered on both paths.
void host_install_report_links() {
  exec_report_link_install();
  debug_report_link_install();
  host_report_link_install();
  launcher_report_link_install();
  cdrom_report_link_install();
  sio_report_link_install();
  netplay_report_link_install();
}
