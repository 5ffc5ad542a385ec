#pragma once
// What host input needs of program entry, the session and the host frame,
// which sit above it: the game window, run flags, folders, the host video
// settings, and a few host actions. The host fills the table at start-up (host_install_core_links);
// until then, and for every entry left null, input behaves as in a run
// without a window: no window, not headless, no folders, actions do nothing.

#include <cstdint>
#include <string>

struct PsxSdlWindow;

struct InputHostLink {
  PsxSdlWindow* const* window;    // the game window; null before it exists and headless
  const int* headless;            // --headless
  const int* fullscreen_setting;  // the configured fullscreen mode (0 means mode 1)
  const int32_t* rewind_enabled;  // rewind is switched on
  // The user data folder ("" when none is used) and the program's folder.
  std::string (*user_data_dir)();
  std::string (*exe_dir)(const char* argv0);
  // The folder that holds input.ini.
  std::string (*input_dir)(const char* argv0);
  // Orderly teardown before an exit with status 0.
  void (*shutdown_runtime)();
  // Ends a netplay match softly; the frame then returns at once.
  int (*netplay_soft_exit)(const char* origin);
  // Re-derives and logs the present cadence after a fullscreen change.
  void (*present_cadence_changed)();
  void (*fast_forward_toggle_flip)();
  // Flips the FPS readout (clearing its counters, restoring the window title
  // and the status line when it goes off); returns the new state.
  int (*fps_readout_toggle)();
  // The scanline effect of the OpenGL presentation.
  void (*set_scanlines)(bool on, float strength);
  // A host overlay owns keyboard and mouse input now.
  bool (*ui_capture_active)();
  // The display range the GPU shows: horizontal start and end in video
  // clocks, vertical start and end lines.
  void (*crtc_display_range)(int32_t* h_start, int32_t* h_end, int32_t* v_start, int32_t* v_end);
  // Offers an event (the polled SDL event) to the host input sink; true when
  // the sink consumed it.
  bool (*input_sink_dispatch)(const void* raw_event);
  // The host video settings: the scanline switch the hotkey flips and the
  // strength they are drawn with (null: no picture to draw them on), the
  // window's fullscreen mode (0 windowed) and the change to another (0 on
  // success; null: no window to change), and the picture's aspect ratio
  // (null, or not positive: 4:3).
  int32_t* video_scanlines;
  const double* video_scanline_strength;
  const int32_t* window_fullscreen_mode;
  int32_t (*window_fullscreen_set)(PsxSdlWindow* window, int mode);
  const int32_t* video_aspect_num;
  const int32_t* video_aspect_den;
  // Shows a message on screen for a while (memory-card faults).
  void (*osd_message)(const char* text, int duration_ms);
  // Set by the host frame when port 1's input this frame is an override
  // word (an input route's or the debug server's) rather than the player.
  const int* digital_pad_injected_frame;
};

void input_host_link_install(const InputHostLink* link);
const InputHostLink& input_host_link();

// Conveniences over the table.
PsxSdlWindow* input_window();
bool input_headless();
// The window has input focus, or there is no window (keyboard reads count a
// missing window as focused).
bool input_window_focused_or_absent();
bool input_ui_capture_active();
