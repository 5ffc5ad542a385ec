#pragma once
// The thin layer over SDL: everything else of the program reaches SDL only
// through these functions. Gamepad buttons are numbered as the program's files
// and hotkey masks store them (0 south/A ... 25 misc6).
//
// The functions follow the shape of the SDL 3 calls the program was designed
// around and are realised on SDL 2 here; where SDL 2 has no exact equivalent
// the comment says what is done instead. Windows, renderers and textures are
// opaque handles of this layer.

#include <cstdint>
#include <string>
#include <vector>

// Kinds of the simple message box.
enum PsxSdlMessageKind : int {
  PSX_SDL_MESSAGE_ERROR = 0,
  PSX_SDL_MESSAGE_WARNING = 1,
  PSX_SDL_MESSAGE_INFORMATION = 2,
};

// Shows a modal message box without a parent window and returns when the
// player closes it. False when no box could be shown (no display, no SDL video).
bool psx_sdl_show_message_box(int kind, const char* title, const char* text);

// Number of gamepad buttons the program knows (0..kPsxSdlGamepadButtonCount-1).
inline constexpr int kPsxSdlGamepadButtonCount = 26;

// The button number of a gamepad button name ("a", "south", "back", "dpup",
// "leftshoulder", "misc1", "paddle1", "touchpad", ...; letter case ignored), or
// -1 when the name is not a button.
int psx_sdl_gamepad_button_from_string(const char* name);

// ---- Opaque handles ----
struct PsxSdlWindow;
struct PsxSdlRenderer;
struct PsxSdlTexture;

struct PsxSdlRect {
  int x, y, w, h;
};

// ---- Start, stop, errors, hints ----
// SDL's last error text (never null).
const char* psx_sdl_error();
// Starts the video and gamepad subsystems; false with psx_sdl_error() set.
bool psx_sdl_init_video_gamepad();
// Starts the video subsystem alone.
bool psx_sdl_init_video();
// True when the video or the gamepad subsystem is already running.
bool psx_sdl_video_or_gamepad_running();
// Shuts every SDL subsystem down.
void psx_sdl_quit();
// Frees what SDL keeps for the calling thread (its error text, its current GL
// window and context). A thread SDL did not start, which called SDL, calls it
// as it ends: SDL frees it by itself only for its own threads.
void psx_sdl_thread_end();
// Sets a hint by its SDL 3 name; `override_priority` sets it above the
// environment. Names SDL 2 spells differently are translated; a hint SDL 2 does
// not have is mapped to its nearest SDL 2 hints (the enhanced-report hint sets
// the PS4 and PS5 rumble hints, which turn the same extended reports on).
void psx_sdl_set_hint(const char* name, const char* value, bool override_priority);

// ---- Time ----
uint64_t psx_sdl_performance_counter();
uint64_t psx_sdl_performance_frequency();
// Milliseconds since SDL started (the process start when SDL is not running).
uint64_t psx_sdl_ticks_ms();

// ---- Displays ----
// Displays are numbered from 0 (the primary display); -1 means none.
struct PsxSdlDisplayMode {
  int w = 0;
  int h = 0;
  // SDL 2 reports whole hertz only; the fractional part is lost.
  double refresh_hz = 0.0;
  // SDL 2 display modes are in pixels already: always 1 there.
  float pixel_density = 1.0f;
};
int psx_sdl_primary_display();
// The display the window is on; -1 when unknown.
int psx_sdl_window_display(PsxSdlWindow* window);
bool psx_sdl_display_usable_bounds(int display, PsxSdlRect* out);
bool psx_sdl_display_bounds(int display, PsxSdlRect* out);
bool psx_sdl_current_display_mode(int display, PsxSdlDisplayMode* out);
bool psx_sdl_desktop_display_mode(int display, PsxSdlDisplayMode* out);
// Every fullscreen mode the display offers.
std::vector<PsxSdlDisplayMode> psx_sdl_fullscreen_display_modes(int display);
// The offered fullscreen mode closest to w x h at `refresh_hz` (0 any rate).
bool psx_sdl_closest_fullscreen_mode(int display, int w, int h, double refresh_hz,
                                     PsxSdlDisplayMode* out);

// ---- Windows ----
enum PsxSdlWindowFlag : uint32_t {
  PSX_SDL_WINDOW_RESIZABLE = 1u << 0,
  PSX_SDL_WINDOW_HIDDEN = 1u << 1,
  PSX_SDL_WINDOW_OPENGL = 1u << 2,
  PSX_SDL_WINDOW_VULKAN = 1u << 3,
  // SDL 2 calls it "allow high DPI".
  PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY = 1u << 4,
  // Only reported by psx_sdl_window_flags.
  PSX_SDL_WINDOW_MAXIMIZED = 1u << 5,
  PSX_SDL_WINDOW_BORDERLESS = 1u << 6,
  PSX_SDL_WINDOW_FULLSCREEN = 1u << 7,
  PSX_SDL_WINDOW_INPUT_FOCUS = 1u << 8,
};
// Created at the position the window system chooses; null with the error set.
PsxSdlWindow* psx_sdl_create_window(const char* title, int w, int h, uint32_t flags);
void psx_sdl_destroy_window(PsxSdlWindow* window);
uint32_t psx_sdl_window_flags(PsxSdlWindow* window);
std::string psx_sdl_window_title(PsxSdlWindow* window);
void psx_sdl_set_window_title(PsxSdlWindow* window, const char* title);
void psx_sdl_window_size(PsxSdlWindow* window, int* w, int* h);
void psx_sdl_set_window_size(PsxSdlWindow* window, int w, int h);
void psx_sdl_window_position(PsxSdlWindow* window, int* x, int* y);
void psx_sdl_set_window_position(PsxSdlWindow* window, int x, int y);
void psx_sdl_set_window_bordered(PsxSdlWindow* window, bool bordered);
void psx_sdl_set_window_resizable(PsxSdlWindow* window, bool resizable);
void psx_sdl_maximize_window(PsxSdlWindow* window);
void psx_sdl_restore_window(PsxSdlWindow* window);
// Enters (true) or leaves (false) fullscreen in the window's fullscreen mode:
// exclusive when a mode was set with psx_sdl_set_window_fullscreen_mode,
// desktop fullscreen otherwise.
bool psx_sdl_set_window_fullscreen(PsxSdlWindow* window, bool on);
// The mode exclusive fullscreen uses; null selects desktop fullscreen.
bool psx_sdl_set_window_fullscreen_mode(PsxSdlWindow* window, const PsxSdlDisplayMode* mode);
// Waits for pending window changes to be applied. SDL 2 has no such call: the
// event queue is pumped and the X server flushed instead.
void psx_sdl_sync_window(PsxSdlWindow* window);
// Sets the window icon from tightly packed R, G, B, A bytes; false when no
// surface could be made.
bool psx_sdl_set_window_icon_rgba(PsxSdlWindow* window, const uint8_t* rgba, int w, int h);
// Whether the window has an icon set through this layer (for tests).
bool psx_sdl_window_has_icon(PsxSdlWindow* window);

// ---- Cursor ----
bool psx_sdl_cursor_visible();
void psx_sdl_show_cursor(bool visible);

// ---- OpenGL context attributes ----
void psx_sdl_gl_set_core_attributes(int major, int minor, bool double_buffer, int stencil_bits);
// Double buffering and the stencil size of the next context.
void psx_sdl_gl_set_buffer_attributes(bool double_buffer, int stencil_bits);
// The alpha bits asked of the next window's framebuffer.
void psx_sdl_gl_set_alpha_size(int bits);

// ---- OpenGL contexts ----
struct PsxSdlGlContext;
// A context for a window made with PSX_SDL_WINDOW_OPENGL (current afterwards);
// null with the error set.
PsxSdlGlContext* psx_sdl_gl_create_context(PsxSdlWindow* window);
// A second context for the window sharing objects with the current one
// (null with the error set); the sharing attribute is off again afterwards.
PsxSdlGlContext* psx_sdl_gl_create_shared_context(PsxSdlWindow* window);
bool psx_sdl_gl_make_current(PsxSdlWindow* window, PsxSdlGlContext* context);
void psx_sdl_gl_delete_context(PsxSdlGlContext* context);
// Shows the back buffer; false when the window cannot (SDL 2 reports no
// failure, so only a null window gives false).
bool psx_sdl_gl_swap_window(PsxSdlWindow* window);
// The current context's swap interval (-1 adaptive, 0 off, 1 vsync); false
// when the driver refuses it.
bool psx_sdl_gl_set_swap_interval(int interval);
// The interval in force; false when it cannot be told.
bool psx_sdl_gl_get_swap_interval(int* interval);
// The size of a GL window's drawable in pixels (the window size times the
// display's pixel density on a high-density window).
void psx_sdl_gl_drawable_size(PsxSdlWindow* window, int* w, int* h);
// The address of an OpenGL function of the current context, or null.
void* psx_sdl_gl_get_proc_address(const char* name);

// ---- Vulkan ----
// The Vulkan library (the system's loader) loaded for windows made with
// PSX_SDL_WINDOW_VULKAN; false with the error set. Each successful load is
// matched by one unload.
bool psx_sdl_vulkan_load_library();
void psx_sdl_vulkan_unload_library();
// The loader's vkGetInstanceProcAddr, or null.
void* psx_sdl_vulkan_get_instance_proc_addr();
// The instance extensions the window system needs for `window` (SDL 2 asks
// for a window; SDL 3 does not); false with the error set.
bool psx_sdl_vulkan_instance_extensions(PsxSdlWindow* window, std::vector<std::string>* names);
// A surface of `window` for the instance (VkInstance), stored through
// `surface` (a VkSurfaceKHR, 64 bits); false with the error set.
bool psx_sdl_vulkan_create_surface(PsxSdlWindow* window, void* instance, uint64_t* surface);
// The window's size in pixels, as a Vulkan surface of it sees it.
void psx_sdl_window_size_in_pixels(PsxSdlWindow* window, int* w, int* h);

// ---- Renderers and textures ----
// A renderer for the window with SDL's default driver.
PsxSdlRenderer* psx_sdl_create_renderer(PsxSdlWindow* window);
void psx_sdl_destroy_renderer(PsxSdlRenderer* renderer);
// A number that tells renderers made by this layer apart, also when a new
// one lands at a freed one's address (textures belong to their renderer);
// 0 for anything else.
uint64_t psx_sdl_renderer_serial(PsxSdlRenderer* renderer);
bool psx_sdl_set_render_vsync(PsxSdlRenderer* renderer, int vsync);
// A logical canvas of w x h, letterboxed into the output.
bool psx_sdl_set_render_logical_letterbox(PsxSdlRenderer* renderer, int w, int h);
bool psx_sdl_render_output_size(PsxSdlRenderer* renderer, int* w, int* h);
// The logical canvas size; 0 x 0 when none is set.
bool psx_sdl_render_logical_size(PsxSdlRenderer* renderer, int* w, int* h);
bool psx_sdl_render_clear_black(PsxSdlRenderer* renderer);
// Draws `texture` (null source: all of it) into `dst` of the logical canvas.
bool psx_sdl_render_texture(PsxSdlRenderer* renderer, PsxSdlTexture* texture,
                            const PsxSdlRect* src, const PsxSdlRect* dst);
bool psx_sdl_render_present(PsxSdlRenderer* renderer);
// The whole render target (letterbox bars included) as 0xAARRGGBB pixels,
// rows packed at the width.
bool psx_sdl_render_read_pixels(PsxSdlRenderer* renderer, std::vector<uint32_t>* argb, int* w,
                                int* h);
// A streaming ARGB8888 texture.
PsxSdlTexture* psx_sdl_create_streaming_texture(PsxSdlRenderer* renderer, int w, int h);
void psx_sdl_destroy_texture(PsxSdlTexture* texture);
// Uploads rows of 32-bit ARGB pixels into `rect` (null: the whole texture).
bool psx_sdl_update_texture(PsxSdlTexture* texture, const PsxSdlRect* rect, const void* pixels,
                            int pitch);
bool psx_sdl_set_texture_scale_nearest(PsxSdlTexture* texture, bool nearest);
// Draws the texture alpha-blended over what is below.
bool psx_sdl_set_texture_blend_alpha(PsxSdlTexture* texture);
// Locks a streaming texture for writing: its pixels and row pitch in bytes.
bool psx_sdl_lock_texture(PsxSdlTexture* texture, void** pixels, int* pitch);
void psx_sdl_unlock_texture(PsxSdlTexture* texture);

// ---- Events ----
enum PsxSdlEventKind : int {
  PSX_SDL_EVENT_OTHER = 0,
  PSX_SDL_EVENT_QUIT = 1,          // the application is asked to quit
  PSX_SDL_EVENT_WINDOW_CLOSE = 2,  // a window's close button
};
struct PsxSdlEvent {
  int kind = PSX_SDL_EVENT_OTHER;
  // The SDL event itself, valid until the next poll (for input sinks).
  const void* raw = nullptr;
};
bool psx_sdl_poll_event(PsxSdlEvent* event);
// Waits up to `ms` for an event; true with it (as psx_sdl_poll_event).
bool psx_sdl_wait_event_timeout(PsxSdlEvent* event, int ms);
void psx_sdl_pump_events();
// Drops the quit requests waiting in the queue (a close asked before a wait
// is not taken as a request made during it).
void psx_sdl_flush_quit_events();

// ---- Paths ----
// The folder SDL reports for the program (with a trailing separator); empty
// when unknown.
std::string psx_sdl_base_path();
