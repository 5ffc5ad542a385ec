/*
 * Settles which renderer back end a session uses, opens the window and presentation objects it
 * needs, and releases them at the end. host_video_select_backend has to run first, because it
 * fixes g_video_renderer and the netplay flags that host_video_open then reads. host_video_open
 * goes either headless or through SDL start-up and window creation, and both ways end in
 * host_video_finish, which installs the vblank callback. Each step returns kHostVideoContinue or a
 * status to hand back to the caller. In a window, a failed OpenGL or Vulkan context falls back to
 * software; the hidden OpenGL run refuses instead.
 */
#include "host/present/video_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb_image.h>

#include "base/bounded_file.h"
#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/present/dynres.h"
#include "host/session/host_frame.h"
#include "host/startup/host_paths.h"
#include "host/present/host_present.h"
#include "host/present/present_cadence.h"
#include "host/session/session_video.h"
#include "host/startup/start_choices.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_state.h"
#include "host/present/sw_present.h"
#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "video/window_icon.h"
#include "video/window_modes.h"
#include "menu/host_osd.h"
#include "menu/session_menu.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

// Null means not open. host_video_teardown tests each handle before destroying it and then clears
// it, so a stale value here would be destroyed twice.
PsxSdlWindow* sdl_window = nullptr;
PsxSdlWindow* s_headless_gl_window = nullptr;
PsxSdlRenderer* sdl_renderer = nullptr;
PsxSdlTexture* sdl_texture = nullptr;
int sdl_texture_width = 0;
int sdl_texture_height = 0;
// Released with std::free, so it has to come from the malloc family. The capacity counts pixels,
// not bytes, and must return to 0 together with the pointer.
uint32_t* sdl_pixel_buf = nullptr;
uint64_t sdl_pixel_buf_capacity = 0;
// True only after the matching context was really made, unlike g_video_renderer, which holds the
// wish. With both false, the SDL renderer and texture present the picture.
bool g_gl_active = false;
bool g_vk_active = false;
bool g_video_hidpi_window = false;
int s_netplay_sw_gpu_locked = 0;
int s_netplay_gl_present = 0;
int s_netplay_sim_native_scale = 0;
// Width of the letterboxed logical picture; the software path recomputes it from aspect and scale
// when it makes its renderer.
int g_logical_w = 640;

namespace {

constexpr const char* kDefaultTitle = "Marrowhelm";

const char* backend_name(int kind) {
  return kind == 2 ? "vulkan" : (kind == 1 ? "opengl" : "software");
}

// Any one of the three flags holds the session at 1x: g_video_scale is then not taken from the
// renderer, and the presentation buffers are sized for a scale of 1.
bool netplay_lock() { return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale; }

// Returns the status from refuse_start, so a caller can return it directly as its own result.
int refuse_video(const std::string& text) {
  const StartRefusalSpec& spec = start_refusal_spec(StartRefusal::video_init);
  return refuse_start(spec.code, spec.title, text, s_player_message_seq);
}

// A value of zero or below is replaced, so the divisions by the aspect further down cannot divide
// by zero.
int aspect_num() { return g_video_aspect_num > 0 ? g_video_aspect_num : 4; }
int aspect_den() { return g_video_aspect_den > 0 ? g_video_aspect_den : 3; }

// A match runs this session (settled with the back end).
bool s_video_netplay = false;

// Rounds up, for a of zero or more and positive b: 1080 lines over 240 give (1080 + 239) / 240 =
// 5. The sum is made in 64 bits before the result is narrowed.
int ceil_div(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// The bezel artwork, only with an OpenGL context.
void load_bezel(const char* argv0) {
  // Needs g_gl_active settled, so it has to be called after the context was tried. A missing or
  // unreadable picture is logged and the session goes on without it.
  if (g_bezel_path.empty() || !g_gl_active) return;
  const std::filesystem::path resolved = anchor_on_exe_dir(argv0, g_bezel_path);
  const std::string path = resolved.string();
  std::vector<unsigned char> bytes;
  psx::read_bounded_file(resolved, psx::kPictureFile, &bytes, nullptr);
  int w = 0, h = 0, n = 0;
  // The 4 asks for RGBA whatever the file holds; n receives the file's own channel count and is
  // not used. An empty buffer counts as a failed load.
  unsigned char* rgba =
      bytes.empty() ? nullptr : stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!rgba) {
    std::fprintf(stderr, "kestralon: bezel artwork not loaded: %s\n", path.c_str());
    std::fflush(stderr);
    return;
  }
  // The pixels are freed right after this call, so the renderer must not keep the pointer.
  gl_renderer_set_bezel(rgba, w, h);
  stbi_image_free(rgba);
  std::printf("kestralon: bezel artwork %dx%d from %s\n", w, h, path.c_str());
}

}  // namespace

// Clears the flags of an earlier session before choosing, then sets the back end with
// gr_set_backend. No window or context is made here; g_video_renderer and the flags carry the
// decision to host_video_open_window.
void host_video_select_backend(bool netplay) {
  s_video_netplay = netplay;
  if (g_headless_opengl) g_video_renderer = 1;
  s_netplay_gl_present = 0;
  s_netplay_sim_native_scale = 0;
  gl_renderer_set_cpu_auth_dual(0);
  if (netplay) {
    s_netplay_sim_native_scale = 1;
    // The simulation stays at 1x on the CPU rasteriser while OpenGL draws a second picture for
    // display, so both the dual mode and the FBO present are switched on.
    if (g_video_renderer == 1) {
      s_netplay_gl_present = 1;
      g_gl_fbo_present = 1;
      gl_renderer_set_cpu_auth_dual(1);
      gr_set_backend(1);
      std::printf("kestralon: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
      std::printf("kestralon: renderer backend requested: opengl (netplay dual-raster)\n");
    } else {
      // The setting itself is rewritten, not just the back end, so that the window is later opened
      // without the Vulkan flag and the Vulkan step is skipped.
      if (g_video_renderer == 2) {
        std::printf("kestralon: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
        g_video_renderer = 0;
      }
      gr_set_backend(0);
      std::printf("kestralon: renderer backend requested: software (netplay sim)\n");
    }
    std::fflush(stdout);
    return;
  }
  int kind = 0;
  // A plain headless run takes the software back end but leaves g_video_renderer as it was, which
  // is why the suffix below can still tell that another renderer had been chosen.
  if (!(g_headless && !g_headless_opengl)) kind = g_video_renderer == 2 ? 2 : (g_video_renderer == 1 ? 1 : 0);
  gr_set_backend(kind);
  const char* suffix = "";
  if (g_headless_opengl)
    suffix = " (hidden context)";
  else if (g_headless && g_video_renderer != 0)
    suffix = " (headless)";
  std::printf("kestralon: renderer backend requested: %s%s\n", backend_name(kind), suffix);
  std::fflush(stdout);
}

// Only prints. Code 0 says nothing, and code -1 cannot give a figure yet because it follows the
// display's height, which is measured once the window exists.
void host_video_resolution_forecast() {
  const int32_t code = effective_internal_resolution();
  if (code == 0) return;
  // Declared at this level because label may point into it until the final printf.
  char lines[32];
  const char* label = psx_ir_label(code);
  if (!label) {
    std::snprintf(lines, sizeof lines, "%d lines", code);
    label = lines;
  }
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  if (code == -1 && g_video_requested_scale <= 1)
    std::printf("kestralon: internal resolution %s (reference %d lines): measured when the game window opens\n",
                label, ref);
  else
    std::printf("kestralon: internal resolution %s (reference %d lines): %dx requested\n", label, ref,
                g_video_requested_scale);
  std::fflush(stdout);
}

// A negative choice keeps the setting. Any other value becomes 0 or 1, so the command line cannot
// select mode 2, exclusive fullscreen. It changes g_fullscreen and therefore has to run before the
// window opens.
void host_video_window_mode_line(int fullscreen_choice) {
  if (fullscreen_choice >= 0) {
    g_fullscreen = fullscreen_choice ? 1 : 0;
    std::printf("kestralon: window mode = %s (%s)\n", g_fullscreen ? "fullscreen" : "windowed",
                "command line, this run only");
  } else {
    const char* mode = g_fullscreen == 2 ? "exclusive fullscreen" : (g_fullscreen == 1 ? "fullscreen" : "windowed");
    std::printf("kestralon: window mode = %s (%s)\n", mode, "settings");
  }
  std::fflush(stdout);
}

int host_video_headless_frontend() {
  // The session has started the audio trace and installed the mid-frame
  // audio pump and the SPU output gate just before.
  if (!g_headless_opengl) {
    std::printf("kestralon: headless frontend enabled\n");
    std::fflush(stdout);
    return kHostVideoContinue;
  }
  if (!psx_sdl_init_video()) {
    std::fprintf(stderr, "kestralon: hidden OpenGL SDL init failed: %s\n", psx_sdl_error());
    std::fflush(stderr);
    return 1;
  }
  // SDL reads the context attributes when it creates an OpenGL window, so they must be set before
  // it.
  configure_core_gl_context_attributes();
  s_headless_gl_window = psx_sdl_create_window("kestralon hidden OpenGL validation", 640, 480,
                                               PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
  if (!s_headless_gl_window) {
    std::fprintf(stderr, "kestralon: hidden OpenGL window failed: %s\n", psx_sdl_error());
    std::fflush(stderr);
    psx_sdl_quit();
    return 1;
  }
  gl_renderer_set_swap_interval(0);
  gl_renderer_set_post_aa(g_video_post_aa);
  gl_renderer_set_bloom(g_video_bloom);
  gl_renderer_set_post_shader(g_video_post_shader.c_str());
  g_gl_active = gl_renderer_init_context(s_headless_gl_window) != 0;
  // The flag is read back from the window rather than assumed. The run goes on only if the context
  // exists, back end 1 is really in use and the window is still hidden; otherwise everything is
  // undone below.
  const bool hidden = (psx_sdl_window_flags(s_headless_gl_window) & PSX_SDL_WINDOW_HIDDEN) != 0;
  if (g_gl_active && gr_backend() == 1 && hidden) {
    if (!netplay_lock()) g_video_scale = gr_scale();
    gl_renderer_set_interpolation(0, 0, g_host_refresh_hz, 0, 59.94);
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(0);
    std::printf("kestralon: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    std::fflush(stdout);
    return kHostVideoContinue;
  }
  std::fprintf(stderr, "kestralon: hidden OpenGL validation unavailable; refusing fallback\n");
  std::fflush(stderr);
  // Undone in reverse order: the renderer while its window still exists, then the window, then
  // SDL.
  gl_renderer_shutdown();
  g_gl_active = false;
  psx_sdl_destroy_window(s_headless_gl_window);
  s_headless_gl_window = nullptr;
  psx_sdl_quit();
  return 1;
}

int host_video_sdl_start() {
  // The hints come before the early return and before SDL starts, since SDL's joystick drivers
  // look at theirs as they initialise.
  psx_sdl_set_hint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0", false);
  psx_sdl_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", false);
  psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI", "1", false);
  psx_sdl_set_hint("SDL_JOYSTICK_RAWINPUT", "0", false);
  psx_sdl_set_hint("SDL_JOYSTICK_ENHANCED_REPORTS", "1", true);
  psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI_XBOX", "1", false);
  psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI_STEAM", "1", false);
  if (psx_sdl_video_or_gamepad_running()) return kHostVideoContinue;
  if (!psx_sdl_init_video_gamepad()) {
    // Copied into a string so that the log and the refusal carry the same text even if a later SDL
    // call changes the error.
    const std::string error = psx_sdl_error();
    std::fprintf(stderr, "SDL_Init failed: %s\n", error.c_str());
    std::fflush(stderr);
    return refuse_video("The video system could not be started, so the game cannot start.\n\nSDL_Init: " + error);
  }
  return kHostVideoContinue;
}

// Works out a window of the given aspect that fits the usable bounds; bounds of 0 mean unknown.
// With 2560x1400, 4:3 and no width setting, k is 1400 / 360 = 3, giving 960x720. The height always
// follows from the width, and either output pointer may be null.
void host_video_window_size(int bw, int bh, int width_setting, int num, int den, int* w_out, int* h_out) {
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  int w = 0;
  if (bw > 0 && bh > 0) {
    if (width_setting > 0) {
      w = std::max(640, width_setting);
    } else {
      // One multiple of 240 lines for each 360 lines of display, and at least 2, which leaves
      // about a third of the height free.
      const int k = bh >= 720 ? bh / 360 : 2;
      w = std::max(640, k * 240 * num / den);
    }
    w = std::min(w, bw);
    // Fitting the height comes last and may go below the 640 minimum. A width setting of 3000 on
    // 1920x1040 at 4:3 is first cut to 1920, which would need 1440 lines, so it becomes 1040 * 4 /
    // 3 = 1386, with a height of 1039.
    if (bh < w * den / num) w = bh * num / den;
  } else {
    w = width_setting > 0 ? std::max(640, width_setting) : std::max(640, 480 * num / den);
  }
  if (w_out) *w_out = w;
  if (h_out) *h_out = w * den / num;
}

// Turns a resolution code into a whole scale from 1 to 32. Code -1 follows the display, 1 is
// native, -101 to -132 are fixed multiples, and other codes are taken as a number of lines.
// Supersampling is in thousandths: code -1 on 2160 lines with 1500 aims at 3240 lines, and over
// 240 reference lines that rounds up to 14.
int host_video_window_open_scale(int code, int display_lines) {
  int P = display_lines;
  if (g_video_match_max_lines > 0 && P > g_video_match_max_lines) P = g_video_match_max_lines;
  // Supersampling is dropped on a display at least that tall, whatever the
  // match cap.
  int S = g_video_ss_milli;
  if (g_video_ss_disable_at_lines > 0 && display_lines >= g_video_ss_disable_at_lines) S = 1000;
  // M is limited to 1x to 4x for the multiplications, while S keeps its raw value for the S <=
  // 1000 test below.
  const int M = std::clamp(S, 1000, 4000);
  const int R = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  const bool multiple = code <= -101 && code >= -132;
  // Code -103 gives 3.
  const int n = multiple ? -(code + 100) : 0;
  int scale = 1;
  // Fixed multiples and native are supersampled only when a mod chose it: -103 with M = 2000 then
  // gives 6, otherwise 3. The product is checked against 32000, so anything beyond 32x ends at 32.
  if (g_video_mod_supersample_chosen && (multiple || code == 1)) {
    if (multiple)
      scale = static_cast<int64_t>(M) * n > 32000 ? 32 : ceil_div(static_cast<int64_t>(M) * n, 1000);
    else
      scale = ceil_div(M, 1000);
  } else if (multiple) {
    scale = n;
  } else if (code == 1) {
    scale = 1;
  } else {
    // T is the number of lines to reach, before division by the reference. It is 64-bit, as are
    // the products, so a large code cannot overflow before it is limited.
    int64_t T = 0;
    if (S <= 1000)
      T = code == -1 ? P : code;
    else if (code == -1)
      T = ceil_div(static_cast<int64_t>(P) * M, 1000);
    else
      T = static_cast<int64_t>(code) * M > 34560000 ? 34560 : ceil_div(static_cast<int64_t>(code) * M, 1000);
    // A target at or below the reference stays at 1; anything above is rounded up, so the picture
    // has at least the lines asked for.
    scale = (T <= 1 || R >= T) ? 1 : ceil_div(T, R);
  }
  scale = std::clamp(scale, 1, 32);
  // The match cap also bounds the supersampled result. With a cap of 1080, S = 2000 and R = 240,
  // the target of 2160 lines gives 9, but the cap allows ceil(1080 / 240) = 5.
  if (code == -1 && g_video_match_max_lines > 0) {
    const int X = g_video_match_max_lines;
    const int cap = (X > R && X != 1) ? std::min(32, ceil_div(X, R)) : 1;
    scale = std::min(scale, cap);
  }
  return scale;
}

// The record borrows the text of its arguments and of the globals, so those strings must outlive
// its use. The caller still has to fill in the window and the OpenGL context.
PsxMenuHostAttach host_video_menu_attach_record(const char* argv0, const std::string& user_dir,
                                                const std::string& exe_dir) {
  PsxMenuHostAttach attach{};
  attach.gl_active = 1;
  attach.headless = 0;
  attach.game_name = g_startup_game.title_name.c_str();
  attach.disc_path = g_ovl_session_disc.c_str();
  attach.argv0 = argv0;
  attach.user_dir = user_dir.c_str();
  attach.exe_dir = exe_dir.c_str();
  // The display-mode locks the launcher keeps: a pad mode or an input device
  // the game configuration fixes.
  attach.lock_mode = g_startup_game.lock_mode ? 1 : 0;
  attach.lock_device = g_startup_game.lock_device ? 1 : 0;
  // The modes are passed on only under a mode lock; without one they are 0.
  attach.locked_modes[0] = g_startup_game.lock_mode ? g_startup_game.pad_mode[0] : 0;
  attach.locked_modes[1] = g_startup_game.lock_mode ? g_startup_game.pad_mode[1] : 0;
  return attach;
}

// The order matters throughout: window flags, window, cadence, context, then buffers sized by the
// scale the context ended up with. On failure it returns at once and leaves what was already made
// in the globals, where host_video_teardown finds it.
int host_video_open_window(const char* title, const char* argv0) {
  const int num = aspect_num(), den = aspect_den();
  const int32_t code = effective_internal_resolution();

  // 7. Window flags.
  uint32_t flags = PSX_SDL_WINDOW_RESIZABLE;
  if (g_video_renderer == 1) {
    configure_core_gl_context_attributes();
    // High pixel density is requested only when the scale can use it: a request above 1x, or a
    // resolution that follows the display.
    g_video_hidpi_window = g_video_scale_applies && (g_video_requested_scale > 1 || code == -1);
    if (g_video_hidpi_window) flags |= PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
    flags |= PSX_SDL_WINDOW_OPENGL;
  } else if (g_video_renderer == 2 && vk_backend_get()) {
    // A build without Vulkan presents through software on a plain window.
    flags |= PSX_SDL_WINDOW_VULKAN;
  }
  // A hidden window also drops the fullscreen choice before it is applied further down.
  if (g_hidden_window) {
    flags |= PSX_SDL_WINDOW_HIDDEN;
    g_fullscreen = 0;
  }

  // 8. Window size from the primary display's usable bounds.
  PsxSdlRect bounds{};
  const int primary = psx_sdl_primary_display();
  // Zeroed bounds send host_video_window_size to its branch for an unknown display.
  if (!(primary >= 0 && psx_sdl_display_usable_bounds(primary, &bounds))) bounds = {0, 0, 0, 0};
  int w = 0, h = 0;
  host_video_window_size(bounds.w, bounds.h, g_video_win_w, num, den, &w, &h);
  sdl_window = psx_sdl_create_window(title ? title : kDefaultTitle, w, h, flags);
  if (!sdl_window && (flags & PSX_SDL_WINDOW_VULKAN)) {
    // Without a usable Vulkan driver the window system cannot make a Vulkan
    // window; a plain one lets the session go on (the Vulkan context then
    // says why it cannot be made, and software presents).
    std::fprintf(stderr, "kestralon: no Vulkan window (%s); opening a plain one\n", psx_sdl_error());
    std::fflush(stderr);
    sdl_window = psx_sdl_create_window(title ? title : kDefaultTitle, w, h, flags & ~PSX_SDL_WINDOW_VULKAN);
  }
  if (!sdl_window) {
    const std::string error = psx_sdl_error();
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", error.c_str());
    std::fflush(stderr);
    return refuse_video("The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: " +
                        error);
  }

  // 9. Icon, window mode, display cadence.
  psx_apply_window_icon(sdl_window, argv0);
  psx_window_fullscreen_reset();
  // A refused fullscreen mode is logged but does not stop the start.
  if (psx_window_fullscreen_set(sdl_window, g_fullscreen) != 0) {
    std::fprintf(stderr, "Fullscreen setup failed: %s\n", psx_sdl_error());
    std::fflush(stderr);
  }
  refresh_host_display_cadence(1, 1);

  // 10-12. OpenGL.
  if (g_video_renderer == 1) {
    // The display's pixel height exists only now. It matters for code -1, and for other codes only
    // when supersampling ends at some display height; in the remaining cases the scale set earlier
    // stands.
    if (g_video_scale_applies && code != 0 && (code == -1 || g_video_ss_disable_at_lines > 0)) {
      const int display = psx_sdl_display_pixel_height(sdl_window);
      // P and S are worked out again just for the log line; host_video_window_open_scale is given
      // the uncapped height and applies both limits itself.
      int P = display;
      if (g_video_match_max_lines > 0 && P > g_video_match_max_lines) P = g_video_match_max_lines;
      int S = g_video_ss_milli;
      if (g_video_ss_disable_at_lines > 0 && display >= g_video_ss_disable_at_lines) S = 1000;
      const int scale = host_video_window_open_scale(code, display);
      // Set before the context is initialised, and stored as the new requested scale.
      gr_set_scale(scale);
      g_video_requested_scale = scale;
      const char* label = psx_ir_label(code);
      std::printf("kestralon: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                  label ? label : "custom", P, scale, S / 1000.0);
    }
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    // A value of 0 or more from g_video_dynres_env overrides the setting, so 0 there turns it off
    // even when the setting is on.
    const int dynres = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
    gl_renderer_set_dynamic_resolution(g_video_scale_applies && dynres ? 1 : 0);
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader.c_str());
    g_gl_active = gl_renderer_init_context(sdl_window) != 0;
    dynres_setup();
    // The settings this session boots with: the in-game menu and the debug
    // server measure later changes against them, and what the back end
    // cannot take live waits for a restart.
    PsxHostVideoSettings boot{};
    psx_video_current(&boot);
    // 11. The in-game menu provider attaches to the OpenGL context only
    // (without one the fallback runtime menu is the in-game menu). 12. Bezel.
    if (g_gl_active) {
      // Named strings, not temporaries, because the attach record only holds pointers to their
      // text.
      const std::string user = user_dir_from_argv(argv0).string();
      const std::string exe = exe_dir_from_argv(argv0).string();
      PsxMenuHostAttach attach = host_video_menu_attach_record(argv0, user, exe);
      attach.sdl_window = sdl_window;
      attach.gl_context = gl_renderer_gl_context();
      psx_menu_host_attach(&attach);
    }
    load_bezel(argv0);
    if (g_gl_active) {
      if (s_video_netplay || s_netplay_gl_present) {
        gl_renderer_set_cpu_auth_dual(1);
        g_gl_fbo_present = 1;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
      } else if (!netplay_lock()) {
        // Read back from the renderer, since the scale in effect may differ from the one
        // requested.
        g_video_scale = gr_scale();
      }
    } else {
      // No context: software takes over and the OpenGL netplay flags are withdrawn. A match still
      // keeps the 1x flag, so netplay_lock stays true and the buffers below stay at native size.
      gr_set_backend(0);
      gl_renderer_set_cpu_auth_dual(0);
      g_gl_fbo_present = 0;
      s_netplay_gl_present = 0;
      if (s_video_netplay) {
        gr_set_scale(1);
        s_netplay_sim_native_scale = 1;
      } else {
        g_video_scale = gr_scale();
      }
    }
    // The last argument is the game's frame rate, from its period: 20 ms gives 50. A period of 0
    // or less falls back to 59.94.
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend, g_host_refresh_hz,
                                  g_frame_interpolation_fps,
                                  g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
  }

  // 13. Vulkan.
  if (g_video_renderer == 2) {
    vk_renderer_set_present_mode(present_effective_swap_interval());
    g_vk_active = vk_renderer_init_context(sdl_window) != 0;
    // The failure ends in software here too; with g_vk_active false, the block below makes the SDL
    // renderer.
    if (!g_vk_active) gr_set_backend(0);
    if (!netplay_lock()) g_video_scale = gr_scale();
  }

  // 14. Presentation buffers.
  latency_ring_set_backend(g_vk_active ? "vulkan" : (g_gl_active ? "opengl" : "software"));
  latency_ring_set_present_mode(present_effective_swap_interval());
  // Sizes the software path's logical picture and its texture; a netplay lock forces 1.
  const int s = netplay_lock() ? 1 : std::max(g_video_scale, 1);
  if (!g_gl_active && !g_vk_active) {
    sdl_renderer = psx_sdl_create_renderer(sdl_window);
    if (sdl_renderer) {
      if (present_effective_swap_interval() != 0) psx_sdl_set_render_vsync(sdl_renderer, 1);
    } else {
      sdl_renderer = psx_sdl_create_renderer(sdl_window);
    }
    if (!sdl_renderer) {
      const std::string error = psx_sdl_error();
      std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", error.c_str());
      std::fflush(stderr);
      return refuse_video(
          "The picture output could not be created, so the game cannot start.\n\nSDL_CreateRenderer: " + error);
    }
    // At 4:3 and s = 2 this is 4 * 2 * 480 / 3 = 1280, for a logical picture of 1280x960.
    g_logical_w = num * s * 480 / den;
    psx_sdl_set_render_logical_letterbox(sdl_renderer, g_logical_w, s * 480);
  }
  // The staging buffer is made for every back end but is sized for at most 4x: 640 * 576 * 16 =
  // 5,898,240 pixels. The buffer grows with the square of the scale, hence the limit.
  const int k = netplay_lock() ? 1 : std::min(std::max(g_video_scale, 1), 4);
  if (!ensure_sdl_pixel_buf_capacity(640ull * 576ull * static_cast<uint64_t>(k * k))) {
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", k);
    std::fflush(stderr);
    return refuse_video("There was not enough memory for the picture at " + std::to_string(k) +
                        "x internal resolution, so the game cannot start. Choose a lower resolution.");
  }
  if (!g_gl_active && !g_vk_active && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
    const std::string error = psx_sdl_error();
    std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", error.c_str());
    std::fflush(stderr);
    return refuse_video("The picture surface could not be created, so the game cannot start.\n\nSDL_CreateTexture: " +
                        error);
  }
  std::fflush(stdout);

  // A word said on screen before there was a window (a memory card refused
  // as it was bound) would be replaced by the start-up line unread.
  const char* early = host_osd_message();
  // Copied before the start-up picture is shown, because that replaces the message the pointer
  // refers to.
  const std::string said_before = early ? early : "";
  host_present_startup_picture(title ? title : kDefaultTitle);
  // A notice from the start (a settings file that was set aside), or that
  // word, replaces the start-up line: the player reads it in the window, once.
  if (!g_startup_player.start_notice.empty()) {
    host_osd_push(g_startup_player.start_notice.c_str(), 15000);
    g_startup_player.start_notice.clear();
  } else if (!said_before.empty()) {
    host_osd_push(said_before.c_str(), 15000);
  }
  // 15.
  return host_video_finish(true);
}

// Shared end of the headless and the windowed start. The callback is installed last, so no vblank
// can present before the session was accepted and its buffers exist.
int host_video_finish(bool log_cadence) {
  if (log_cadence) log_present_cadence();
  // A match on a title whose netplay profile needs retained texture banks
  // cannot run on a back end without them.
  if (s_video_netplay && psx_mod_netplay_requires_texture_banks() && !psx_mod_texture_banks_supported()) {
    std::fprintf(stderr, "kestralon: this title's netplay profile requires OpenGL retained texture banks; the "
                         "backend is unavailable\n");
    std::fflush(stderr);
    return 1;
  }
  gpu_set_vblank_callback(sdl_vblank_present);
  return kHostVideoContinue;
}

// The mode line goes first because it settles g_fullscreen. A headless start skips the window and
// the staging buffer, and does not log the cadence.
int host_video_open(int fullscreen_choice, const char* title, const char* argv0) {
  host_video_window_mode_line(fullscreen_choice);
  if (g_headless) {
    const int status = host_video_headless_frontend();
    if (status != kHostVideoContinue) return status;
    return host_video_finish(false);
  }
  if (const int status = host_video_sdl_start(); status != kHostVideoContinue) return status;
  return host_video_open_window(title, argv0);
}

// Handles are cleared as they go, so a second call finds nothing left to destroy. SDL itself is
// not shut down here.
void host_video_teardown() {
  // The render thread stops before anything it could still be drawing with is taken away.
  gl_renderer_render_thread_stop();
  // The provider goes before the OpenGL renderer it draws with.
  if (g_gl_active) psx_menu_host_detach();
  if (g_gl_active) gl_renderer_shutdown();
  if (g_vk_active) vk_renderer_shutdown();
  g_gl_active = false;
  g_vk_active = false;
  // Texture, renderer, window, in that order: SDL destroys a renderer's textures along with it, so
  // the texture handle would be stale if it came later.
  if (sdl_texture) psx_sdl_destroy_texture(sdl_texture);
  sdl_texture = nullptr;
  sdl_texture_width = sdl_texture_height = 0;
  if (sdl_renderer) psx_sdl_destroy_renderer(sdl_renderer);
  sdl_renderer = nullptr;
  if (sdl_window) psx_sdl_destroy_window(sdl_window);
  sdl_window = nullptr;
  if (s_headless_gl_window) psx_sdl_destroy_window(s_headless_gl_window);
  s_headless_gl_window = nullptr;
  std::free(sdl_pixel_buf);
  sdl_pixel_buf = nullptr;
  sdl_pixel_buf_capacity = 0;
  // Cleared so that a following session is not held at 1x by the lock of this one.
  s_netplay_sw_gpu_locked = 0;
  s_netplay_gl_present = 0;
  s_netplay_sim_native_scale = 0;
}
