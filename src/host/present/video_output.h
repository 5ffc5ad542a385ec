#pragma once
// The game window and video output of a session: the handles every presenter
// uses, and the steps that make them (renderer back end, window, graphics
// context or SDL renderer, staging buffer and texture) and install the host
// frame as the GPU's vertical-blank callback.
//
// The session set-up calls, in this order:
//   host_video_select_backend      before gpu_init
//   session_video_settings_apply   (session_video.h) after gpu_init; it ends
//                                  with the internal-resolution forecast
//   host_video_window_mode_line    first session: the window-mode line
//   host_video_headless_frontend   headless runs only (then skip to the end)
//   host_video_sdl_start           SDL hints and start
//   ... the session opens input and audio ...
//   host_video_open_window         window, presenter, buffers, vblank callback
// host_video_open is the same sequence without the input and audio gap. Each
// returns kHostVideoContinue or the exit status to end `main` with.

#include <cstdint>
#include <string>

#include "menu/psx_host_menu.h"
#include "sdl/psx_sdl.h"

inline constexpr int kHostVideoContinue = -1;

// ---- Handles (empty until made, and again after teardown) ----
extern PsxSdlWindow* sdl_window;            // the game window
extern PsxSdlWindow* s_headless_gl_window;  // hidden window of the hidden OpenGL front end
extern PsxSdlRenderer* sdl_renderer;        // software presentation only
extern PsxSdlTexture* sdl_texture;          // streaming ARGB8888 texture
extern int sdl_texture_width;
extern int sdl_texture_height;
extern uint32_t* sdl_pixel_buf;             // staging pixels of every presenter
extern uint64_t sdl_pixel_buf_capacity;     // in pixels
extern bool g_gl_active;
extern bool g_vk_active;
extern bool g_video_hidpi_window;
// Netplay locks on the picture; while any is set the presentation scale is 1.
extern int s_netplay_sw_gpu_locked;
extern int s_netplay_gl_present;
extern int s_netplay_sim_native_scale;
// Logical width of the software presentation canvas.
extern int g_logical_w;

// ---- Steps ----
// Renderer back end (before gpu_init). `netplay` is whether a match runs.
void host_video_select_backend(bool netplay);
// The internal-resolution forecast line (the session's video settings print
// it as their twentieth step).
void host_video_resolution_forecast();
// The window-mode line; a command-line choice (0 or 1; -1 none) replaces
// g_fullscreen for this run.
void host_video_window_mode_line(int fullscreen_choice);
// The headless front end (only with g_headless): nothing, or the hidden
// OpenGL validation window. Returns kHostVideoContinue (go on at
// host_video_finish) or an exit status.
int host_video_headless_frontend();
// SDL hints and start of video and gamepads; refuses `video_init` when SDL
// cannot start.
int host_video_sdl_start();
// The in-game menu's attach record for this session (window and context
// left empty): the game, the session disc, the program path, the user data
// folder (keybinds.ini, config.ini) and the executable's folder (assets), and
// the pad-mode and device locks of the game configuration. The texts point
// into `user_dir` and `exe_dir`.
PsxMenuHostAttach host_video_menu_attach_record(const char* argv0, const std::string& user_dir,
                                                const std::string& exe_dir);
// Window, icon, window mode, display cadence, back-end context, presentation
// buffers, then host_video_finish. `title` null gives "Marrowhelm".
int host_video_open_window(const char* title, const char* argv0);
// The end of the step: the cadence log (not for the headless front end,
// which joins after it), a match's texture-bank check (status 1 when the
// title's netplay profile needs banks the back end lacks), then the vblank
// callback. Returns kHostVideoContinue or the exit status.
int host_video_finish(bool log_cadence);
// Everything from the window-mode line on, in order (no input or audio gap).
int host_video_open(int fullscreen_choice, const char* title, const char* argv0);

// Destroys what the session made, in the order of a rematch: presenters shut
// down, then texture, renderer, window, hidden window, pixel buffer, and the
// netplay flags are cleared. SDL keeps running.
void host_video_teardown();

// The window size for the display's usable bounds (bw x bh, both 0 when
// unknown), the width setting (0 none) and the aspect num:den.
void host_video_window_size(int bw, int bh, int width_setting, int num, int den, int* w, int* h);
// The scale the OpenGL window asks for when it opens (the window-open sizing);
// `display_lines` is the window display's pixel height.
int host_video_window_open_scale(int code, int display_lines);
