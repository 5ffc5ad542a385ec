// What host input needs of the host, handed over at start-up.
#include "host/wiring/host_input_link.h"

#include "gpu/gpu.h"
#include "host/session/fast_forward.h"
#include "host/session/host_frame.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/session/host_hooks.h"
#include "host/startup/host_paths.h"
#include "host/session/host_shutdown.h"
#include "host/present/present_cadence.h"
#include "host/session/session_video.h"
#include "host/startup/start_choices.h"
#include "video/host_video_settings.h"
#include "video/window_modes.h"
#include "host/present/video_output.h"
#include "input/input_host_link.h"
#include "menu/host_osd.h"
#include "render/gl/gl_renderer.h"

namespace {

// These three turn paths into strings returned by value, so the caller owns its copy. The input
// folder is looked up with user_dir_from_argv, not beside the executable as exe_dir is.
std::string user_data_dir() { return g_user_data_dir.string(); }
std::string exe_dir(const char* argv0) { return exe_dir_from_argv(argv0).string(); }
std::string input_dir(const char* argv0) { return user_dir_from_argv(argv0).string(); }

// Applies the cadence first, so that the log line describes the new state.
void present_cadence_changed() {
  apply_present_cadence();
  log_present_cadence();
}

void set_scanlines(bool on, float strength) { gl_renderer_set_scanlines(on, strength); }
// The host hooks answer with an int; this and the next wrapper turn any non-zero answer into true
// for the link's bool.
bool ui_capture_active() { return psx_host_ui_capture_active() != 0; }
bool input_sink_dispatch(const void* event) { return psx_host_input_sink_dispatch(event) != 0; }
// Passes on the four display range outputs and gives null for the last two, which input does not
// ask for.
void crtc_display_range(int32_t* hs, int32_t* he, int32_t* vs, int32_t* ve) {
  gpu_get_crtc_debug(hs, he, vs, ve, nullptr, nullptr);
}

// Variables go by address, so input reads the values of the moment: an aspect set by a plugin is
// seen through the same two pointers. Entries follow the member order of InputHostLink.
const InputHostLink kInputLink = {&sdl_window,
                                  &g_headless,
                                  &g_fullscreen,
                                  &g_rewind_enabled,
                                  user_data_dir,
                                  exe_dir,
                                  input_dir,
                                  shutdown_runtime,
                                  netplay_soft_exit,
                                  present_cadence_changed,
                                  fast_forward_toggle_flip,
                                  fps_telemetry_toggle,
                                  set_scanlines,
                                  ui_capture_active,
                                  crtc_display_range,
                                  input_sink_dispatch,
                                  &g_video_scanlines,
                                  &g_video_scanline_strength,
                                  &s_window_fullscreen.mode,
                                  psx_window_fullscreen_set,
                                  &g_video_aspect_num,
                                  &g_video_aspect_den,
                                  host_osd_push,
                                  &s_digital_pad_injected_frame};

}  // namespace

// Hands over only the table's address; the table is static, so the pointer stays valid for the
// whole run.
void host_install_input_link() { input_host_link_install(&kInputLink); }
