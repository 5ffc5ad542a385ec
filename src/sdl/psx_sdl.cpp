/*
 * Wraps SDL 2 behind the program's own types, so that callers see opaque handles, plain structs
 * and bool results. The handles are SDL's own pointers cast to another type, so each must go back
 * to the matching destroy call here. Facts that SDL 2 does not keep are stored beside it: window
 * data marks exclusive fullscreen and a set icon, and a map gives each renderer a serial. Polled
 * events pass through one shared record and are shown to the key binds before the caller gets
 * them.
 */
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstring>
#include <map>
#include <strings.h>

// Any kind other than warning or information is shown as an error. Returns true when the box could
// be shown.
bool psx_sdl_show_message_box(int kind, const char* title, const char* text) {
  Uint32 flags = SDL_MESSAGEBOX_ERROR;
  if (kind == PSX_SDL_MESSAGE_WARNING) flags = SDL_MESSAGEBOX_WARNING;
  if (kind == PSX_SDL_MESSAGE_INFORMATION) flags = SDL_MESSAGEBOX_INFORMATION;
  return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0;
}

namespace {

// One accepted spelling of a button; several names may share a number.
struct ButtonName {
  const char* name;
  int button;
};

// The button numbering of the program's files: the face buttons by position
// (south, east, west, north, which an Xbox-style pad labels a, b, x, y), then
// back, guide, start, the stick clicks, the shoulders, the D-pad, misc1, the
// four paddles, the touchpad and misc2..misc6.
constexpr ButtonName kButtonNames[] = {
    {"a", 0},          {"south", 0},          {"b", 1},          {"east", 1},
    {"x", 2},          {"west", 2},           {"y", 3},          {"north", 3},
    {"back", 4},       {"guide", 5},          {"start", 6},      {"leftstick", 7},
    {"rightstick", 8}, {"leftshoulder", 9},   {"rightshoulder", 10},
    {"dpup", 11},      {"dpdown", 12},        {"dpleft", 13},    {"dpright", 14},
    {"misc1", 15},     {"paddle1", 16},       {"right_paddle1", 16},
    {"paddle2", 17},   {"left_paddle1", 17},  {"paddle3", 18},   {"right_paddle2", 18},
    {"paddle4", 19},   {"left_paddle2", 19},  {"touchpad", 20},  {"misc2", 21},
    {"misc3", 22},     {"misc4", 23},         {"misc5", 24},     {"misc6", 25},
};

}  // namespace

// Finds a button number by name without regard to case, so "A" and "south" both give 0 and "North"
// gives 3. Null, empty and unknown names give -1.
int psx_sdl_gamepad_button_from_string(const char* name) {
  if (!name || !*name) return -1;
  for (const ButtonName& b : kButtonNames)
    if (strcasecmp(b.name, name) == 0) return b.button;
  return -1;
}

// ---- Handles ----

namespace {

// These casts are the reverse of those made where the handles are created; the wrapper types have
// no contents of their own.
SDL_Window* win(PsxSdlWindow* w) { return reinterpret_cast<SDL_Window*>(w); }
SDL_Renderer* ren(PsxSdlRenderer* r) { return reinterpret_cast<SDL_Renderer*>(r); }
SDL_Texture* tex(PsxSdlTexture* t) { return reinterpret_cast<SDL_Texture*>(t); }

// Window data keys of this layer.
constexpr const char* kExclusiveKey = "psx_exclusive_mode";
// SDL 2 has no query for a window's icon, so the key records that one was set.
constexpr const char* kIconKey = "psx_icon_set";
// Non-null data pointer meaning "set".
char s_marker = 1;

// Converts SDL's mode for the display queries. The pixel density is set to 1 because SDL 2's mode
// carries none. The result is true in every case, so a caller can return it directly once its SDL
// query has worked.
bool fill_mode(const SDL_DisplayMode& m, PsxSdlDisplayMode* out) {
  if (out) {
    out->w = m.w;
    out->h = m.h;
    out->refresh_hz = m.refresh_rate;
    out->pixel_density = 1.0f;
  }
  return true;
}

// A window's drawable size in pixels as one of SDL's queries tells it (0 x 0
// without a window).
void drawable_size(void (*query)(SDL_Window*, int*, int*), PsxSdlWindow* window, int* w, int* h) {
  // Started at zero so that a null window yields 0 x 0 and not whatever the caller's variables
  // held.
  int ww = 0, hh = 0;
  if (window) query(win(window), &ww, &hh);
  if (w) *w = ww;
  if (h) *h = hh;
}

}  // namespace

// ---- Start, stop, errors, hints ----

const char* psx_sdl_error() {
  const char* e = SDL_GetError();
  return e ? e : "";
}

// Video and game controllers start together; if either fails the result is false and psx_sdl_error
// has the reason.
bool psx_sdl_init_video_gamepad() {
  return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
}

bool psx_sdl_init_video() { return SDL_Init(SDL_INIT_VIDEO) == 0; }

bool psx_sdl_video_or_gamepad_running() {
  // SDL_WasInit returns those of the asked subsystems that are running, so one of the two is
  // enough for true.
  return SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0;
}

void psx_sdl_quit() { SDL_Quit(); }

void psx_sdl_thread_end() { SDL_TLSCleanup(); }

// Sets an SDL hint, with override priority when it has to win over an environment variable of the
// same name.
void psx_sdl_set_hint(const char* name, const char* value, bool override_priority) {
  if (!name || !value) return;
  const SDL_HintPriority prio = override_priority ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL;
  // SDL 2 has no single hint of this name, so the value goes to its PS4 and PS5 rumble hints
  // instead, both at the same priority.
  if (std::strcmp(name, "SDL_JOYSTICK_ENHANCED_REPORTS") == 0) {
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, value, prio);
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, value, prio);
    return;
  }
  SDL_SetHintWithPriority(name, value, prio);
}

// ---- Time ----

uint64_t psx_sdl_performance_counter() { return SDL_GetPerformanceCounter(); }
uint64_t psx_sdl_performance_frequency() { return SDL_GetPerformanceFrequency(); }
uint64_t psx_sdl_ticks_ms() { return SDL_GetTicks64(); }

// ---- Displays ----

int psx_sdl_primary_display() { return SDL_GetNumVideoDisplays() > 0 ? 0 : -1; }

int psx_sdl_window_display(PsxSdlWindow* window) {
  if (!window) return -1;
  const int idx = SDL_GetWindowDisplayIndex(win(window));
  // Brings any negative error code down to the single value -1, which the display queries below
  // refuse in turn.
  return idx >= 0 ? idx : -1;
}

// Gives the display's area without the parts the system reserves, such as a taskbar. out is left
// alone on failure and may be null when only success matters.
bool psx_sdl_display_usable_bounds(int display, PsxSdlRect* out) {
  if (display < 0) return false;
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
  if (out) *out = {r.x, r.y, r.w, r.h};
  return true;
}

bool psx_sdl_display_bounds(int display, PsxSdlRect* out) {
  if (display < 0) return false;
  SDL_Rect r{};
  if (SDL_GetDisplayBounds(display, &r) != 0) return false;
  if (out) *out = {r.x, r.y, r.w, r.h};
  return true;
}

bool psx_sdl_current_display_mode(int display, PsxSdlDisplayMode* out) {
  if (display < 0) return false;
  SDL_DisplayMode m{};
  if (SDL_GetCurrentDisplayMode(display, &m) != 0) return false;
  return fill_mode(m, out);
}

bool psx_sdl_desktop_display_mode(int display, PsxSdlDisplayMode* out) {
  if (display < 0) return false;
  SDL_DisplayMode m{};
  if (SDL_GetDesktopDisplayMode(display, &m) != 0) return false;
  return fill_mode(m, out);
}

// Lists the modes in SDL's order. A mode that cannot be read is skipped, and a negative count from
// a failed query simply leaves the list empty.
std::vector<PsxSdlDisplayMode> psx_sdl_fullscreen_display_modes(int display) {
  std::vector<PsxSdlDisplayMode> modes;
  if (display < 0) return modes;
  const int n = SDL_GetNumDisplayModes(display);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
    PsxSdlDisplayMode out;
    fill_mode(m, &out);
    modes.push_back(out);
  }
  return modes;
}

bool psx_sdl_closest_fullscreen_mode(int display, int w, int h, double refresh_hz,
                                     PsxSdlDisplayMode* out) {
  if (display < 0) return false;
  SDL_DisplayMode want{};
  want.w = w;
  want.h = h;
  // SDL 2 takes whole refresh rates, so the value is rounded: 59.94 asks for 60. A rate of 0 or
  // less is passed as 0, which leaves the choice to SDL's default.
  want.refresh_rate = refresh_hz > 0 ? static_cast<int>(refresh_hz + 0.5) : 0;
  SDL_DisplayMode got{};
  if (!SDL_GetClosestDisplayMode(display, &want, &got)) return false;
  return fill_mode(got, out);
}

// ---- Windows ----

PsxSdlWindow* psx_sdl_create_window(const char* title, int w, int h, uint32_t flags) {
  Uint32 f = 0;
  if (flags & PSX_SDL_WINDOW_RESIZABLE) f |= SDL_WINDOW_RESIZABLE;
  if (flags & PSX_SDL_WINDOW_HIDDEN) f |= SDL_WINDOW_HIDDEN;
  if (flags & PSX_SDL_WINDOW_OPENGL) f |= SDL_WINDOW_OPENGL;
  if (flags & PSX_SDL_WINDOW_VULKAN) f |= SDL_WINDOW_VULKAN;
  if (flags & PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY) f |= SDL_WINDOW_ALLOW_HIGHDPI;
  SDL_Window* w2 = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED,
                                    SDL_WINDOWPOS_UNDEFINED, w, h, f);
  return reinterpret_cast<PsxSdlWindow*>(w2);
}

void psx_sdl_destroy_window(PsxSdlWindow* window) {
  if (window) SDL_DestroyWindow(win(window));
}

// Reads the window's present state back into this layer's flags. It reports more than creation
// accepts, such as maximized and input focus.
uint32_t psx_sdl_window_flags(PsxSdlWindow* window) {
  if (!window) return 0;
  const Uint32 f = SDL_GetWindowFlags(win(window));
  uint32_t out = 0;
  if (f & SDL_WINDOW_RESIZABLE) out |= PSX_SDL_WINDOW_RESIZABLE;
  if (f & SDL_WINDOW_HIDDEN) out |= PSX_SDL_WINDOW_HIDDEN;
  if (f & SDL_WINDOW_OPENGL) out |= PSX_SDL_WINDOW_OPENGL;
  if (f & SDL_WINDOW_VULKAN) out |= PSX_SDL_WINDOW_VULKAN;
  if (f & SDL_WINDOW_ALLOW_HIGHDPI) out |= PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (f & SDL_WINDOW_MAXIMIZED) out |= PSX_SDL_WINDOW_MAXIMIZED;
  if (f & SDL_WINDOW_BORDERLESS) out |= PSX_SDL_WINDOW_BORDERLESS;
  // SDL's desktop fullscreen flag contains this bit, so both kinds of fullscreen are reported.
  if (f & SDL_WINDOW_FULLSCREEN) out |= PSX_SDL_WINDOW_FULLSCREEN;
  if (f & SDL_WINDOW_INPUT_FOCUS) out |= PSX_SDL_WINDOW_INPUT_FOCUS;
  return out;
}

// The title is copied into the returned string, so it stays valid when the window is renamed or
// destroyed.
std::string psx_sdl_window_title(PsxSdlWindow* window) {
  if (!window) return {};
  const char* t = SDL_GetWindowTitle(win(window));
  return t ? t : "";
}

void psx_sdl_set_window_title(PsxSdlWindow* window, const char* title) {
  if (window) SDL_SetWindowTitle(win(window), title ? title : "");
}

void psx_sdl_window_size(PsxSdlWindow* window, int* w, int* h) {
  int ww = 0, hh = 0;
  if (window) SDL_GetWindowSize(win(window), &ww, &hh);
  if (w) *w = ww;
  if (h) *h = hh;
}

void psx_sdl_set_window_size(PsxSdlWindow* window, int w, int h) {
  if (window) SDL_SetWindowSize(win(window), w, h);
}

void psx_sdl_window_position(PsxSdlWindow* window, int* x, int* y) {
  int xx = 0, yy = 0;
  if (window) SDL_GetWindowPosition(win(window), &xx, &yy);
  if (x) *x = xx;
  if (y) *y = yy;
}

void psx_sdl_set_window_position(PsxSdlWindow* window, int x, int y) {
  if (window) SDL_SetWindowPosition(win(window), x, y);
}

void psx_sdl_set_window_bordered(PsxSdlWindow* window, bool bordered) {
  if (window) SDL_SetWindowBordered(win(window), bordered ? SDL_TRUE : SDL_FALSE);
}

void psx_sdl_set_window_resizable(PsxSdlWindow* window, bool resizable) {
  if (window) SDL_SetWindowResizable(win(window), resizable ? SDL_TRUE : SDL_FALSE);
}

void psx_sdl_maximize_window(PsxSdlWindow* window) {
  if (window) SDL_MaximizeWindow(win(window));
}

void psx_sdl_restore_window(PsxSdlWindow* window) {
  if (window) SDL_RestoreWindow(win(window));
}

// Enters or leaves fullscreen. Entering is exclusive, with a real mode change, if
// psx_sdl_set_window_fullscreen_mode has marked the window; otherwise the window covers the
// desktop at its present mode.
bool psx_sdl_set_window_fullscreen(PsxSdlWindow* window, bool on) {
  if (!window) return false;
  Uint32 flags = 0;
  if (on) {
    flags = SDL_GetWindowData(win(window), kExclusiveKey) ? SDL_WINDOW_FULLSCREEN
                                                          : SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  return SDL_SetWindowFullscreen(win(window), flags) == 0;
}

// Chooses what the next switch to fullscreen does: a mode marks the window for exclusive
// fullscreen, null removes the mark. The mark is set only after SDL has accepted the mode, so a
// refused mode leaves the earlier choice in force.
bool psx_sdl_set_window_fullscreen_mode(PsxSdlWindow* window, const PsxSdlDisplayMode* mode) {
  if (!window) return false;
  if (!mode) {
    SDL_SetWindowData(win(window), kExclusiveKey, nullptr);
    return true;
  }
  SDL_DisplayMode m{};
  m.w = mode->w;
  m.h = mode->h;
  // Rounded to a whole rate in the same way as in the closest-mode search, so 59.94 and 60 choose
  // the same rate.
  m.refresh_rate = static_cast<int>(mode->refresh_hz + 0.5);
  if (SDL_SetWindowDisplayMode(win(window), &m) != 0) return false;
  SDL_SetWindowData(win(window), kExclusiveKey, &s_marker);
  return true;
}

void psx_sdl_sync_window(PsxSdlWindow* window) {
  if (!window) return;
  // Pumping lets SDL take in window changes reported by the system. The events stay in the queue
  // for a later poll.
  SDL_PumpEvents();
}

// Expects tightly packed rows of w * 4 bytes, in the order R, G, B, A on any machine.
bool psx_sdl_set_window_icon_rgba(PsxSdlWindow* window, const uint8_t* rgba, int w, int h) {
  if (!window || !rgba || w <= 0 || h <= 0) return false;
  // The surface borrows the caller's pixels and does not copy them. SDL_SetWindowIcon makes its
  // own copy, so the surface can be freed right after and the caller keeps its buffer.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                      SDL_PIXELFORMAT_RGBA32);
  if (!s) return false;
  SDL_SetWindowIcon(win(window), s);
  SDL_FreeSurface(s);
  SDL_SetWindowData(win(window), kIconKey, &s_marker);
  return true;
}

bool psx_sdl_window_has_icon(PsxSdlWindow* window) {
  return window && SDL_GetWindowData(win(window), kIconKey) != nullptr;
}

// ---- Cursor ----

bool psx_sdl_cursor_visible() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
void psx_sdl_show_cursor(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

// ---- OpenGL context attributes ----

void psx_sdl_gl_set_core_attributes(int major, int minor, bool double_buffer, int stencil_bits) {
  // SDL reads these attributes when a window or context is created, so they have to be set before
  // that; a context that already exists is not changed.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, double_buffer ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
}

void psx_sdl_gl_set_alpha_size(int bits) { SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, bits); }

void psx_sdl_gl_set_buffer_attributes(bool double_buffer, int stencil_bits) {
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, double_buffer ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
}

// ---- OpenGL contexts ----

PsxSdlGlContext* psx_sdl_gl_create_context(PsxSdlWindow* window) {
  if (!window) {
    // Sets an error text here because SDL is not called on this path, and psx_sdl_error would
    // otherwise return an older message.
    SDL_SetError("no window");
    return nullptr;
  }
  return static_cast<PsxSdlGlContext*>(SDL_GL_CreateContext(win(window)));
}

PsxSdlGlContext* psx_sdl_gl_create_shared_context(PsxSdlWindow* window) {
  if (!window) {
    SDL_SetError("no window");
    return nullptr;
  }
  // The new context shares objects with whichever context is current on this thread, so the one to
  // share with has to be made current first. The attribute is global and is set back afterwards,
  // or later contexts would share too.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  SDL_GLContext c = SDL_GL_CreateContext(win(window));
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  return static_cast<PsxSdlGlContext*>(c);
}

// A null window together with a null context releases the current context from this thread.
bool psx_sdl_gl_make_current(PsxSdlWindow* window, PsxSdlGlContext* context) {
  return SDL_GL_MakeCurrent(window ? win(window) : nullptr, static_cast<SDL_GLContext>(context)) == 0;
}

void psx_sdl_gl_delete_context(PsxSdlGlContext* context) {
  if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool psx_sdl_gl_swap_window(PsxSdlWindow* window) {
  if (!window) return false;
  SDL_GL_SwapWindow(win(window));
  return true;
}

bool psx_sdl_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

bool psx_sdl_gl_get_swap_interval(int* interval) {
  // Without a current context SDL reports an interval of 0, which looks the same as vsync being
  // off, so that case is answered with false and interval is left unchanged.
  if (!SDL_GL_GetCurrentContext()) return false;
  if (interval) *interval = SDL_GL_GetSwapInterval();
  return true;
}

void psx_sdl_gl_drawable_size(PsxSdlWindow* window, int* w, int* h) {
  drawable_size(SDL_GL_GetDrawableSize, window, w, h);
}

void* psx_sdl_gl_get_proc_address(const char* name) {
  return name ? SDL_GL_GetProcAddress(name) : nullptr;
}

// ---- Vulkan ----

bool psx_sdl_vulkan_load_library() { return SDL_Vulkan_LoadLibrary(nullptr) == 0; }

void psx_sdl_vulkan_unload_library() { SDL_Vulkan_UnloadLibrary(); }

void* psx_sdl_vulkan_get_instance_proc_addr() { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }

// Fills names with the instance extensions SDL needs for surfaces. The first call asks for the
// count, the second fills the list. names is emptied at the start, so a failure leaves it empty.
bool psx_sdl_vulkan_instance_extensions(PsxSdlWindow* window, std::vector<std::string>* names) {
  if (!names) return false;
  names->clear();
  unsigned int count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(win(window), &count, nullptr)) return false;
  std::vector<const char*> list(count);
  if (count && !SDL_Vulkan_GetInstanceExtensions(win(window), &count, list.data())) return false;
  // Bounded by the list's size as well, since the second call writes count again. The strings are
  // copied, so names does not depend on SDL's pointers.
  for (unsigned int i = 0; i < count && i < list.size(); ++i) names->emplace_back(list[i] ? list[i] : "");
  return true;
}

// Hands the surface out as a 64-bit number so that callers need no Vulkan types. *surface is
// written on success alone.
bool psx_sdl_vulkan_create_surface(PsxSdlWindow* window, void* instance, uint64_t* surface) {
  if (!window || !instance || !surface) return false;
  VkSurfaceKHR made{};
  if (!SDL_Vulkan_CreateSurface(win(window), static_cast<VkInstance>(instance), &made)) return false;
  *surface = reinterpret_cast<uint64_t>(made);
  return true;
}

void psx_sdl_window_size_in_pixels(PsxSdlWindow* window, int* w, int* h) {
  drawable_size(SDL_Vulkan_GetDrawableSize, window, w, h);
}

// ---- Renderers and textures ----

namespace {
// SDL may give a new renderer the address of a destroyed one, so a pointer cannot tell them apart.
// The serial grows with each renderer created and is not reused.
std::map<PsxSdlRenderer*, uint64_t> s_renderer_serials;
uint64_t s_next_renderer_serial = 0;
}  // namespace

PsxSdlRenderer* psx_sdl_create_renderer(PsxSdlWindow* window) {
  if (!window) {
    SDL_SetError("no window");
    return nullptr;
  }
  auto* r = reinterpret_cast<PsxSdlRenderer*>(SDL_CreateRenderer(win(window), -1, 0));
  // Incremented before use, so the first renderer gets 1 and 0 remains free to mean unknown.
  if (r) s_renderer_serials[r] = ++s_next_renderer_serial;
  return r;
}

void psx_sdl_destroy_renderer(PsxSdlRenderer* renderer) {
  if (!renderer) return;
  // The entry goes before the renderer does, so the map holds no address that SDL may hand out
  // again.
  s_renderer_serials.erase(renderer);
  SDL_DestroyRenderer(ren(renderer));
}

uint64_t psx_sdl_renderer_serial(PsxSdlRenderer* renderer) {
  const auto it = s_renderer_serials.find(renderer);
  return it == s_renderer_serials.end() ? 0 : it->second;
}

// Any nonzero vsync value, negative ones included, is passed on as 1.
bool psx_sdl_set_render_vsync(PsxSdlRenderer* renderer, int vsync) {
  return renderer && SDL_RenderSetVSync(ren(renderer), vsync != 0 ? 1 : 0) == 0;
}

bool psx_sdl_set_render_logical_letterbox(PsxSdlRenderer* renderer, int w, int h) {
  if (!renderer) return false;
  // Integer scaling is switched off so the picture grows to the largest size that fits: 320 x 240
  // in a 1000 x 600 output is scaled by 2.5, where whole steps would stop at 2.
  SDL_RenderSetIntegerScale(ren(renderer), SDL_FALSE);
  return SDL_RenderSetLogicalSize(ren(renderer), w, h) == 0;
}

// The size is in output pixels. Both outputs are written even on failure, as 0 when SDL gave
// nothing.
bool psx_sdl_render_output_size(PsxSdlRenderer* renderer, int* w, int* h) {
  int ww = 0, hh = 0;
  const bool ok = renderer && SDL_GetRendererOutputSize(ren(renderer), &ww, &hh) == 0;
  if (w) *w = ww;
  if (h) *h = hh;
  return ok;
}

// Gives 0 x 0 both without a renderer and when no logical size is set; the result tells the two
// apart.
bool psx_sdl_render_logical_size(PsxSdlRenderer* renderer, int* w, int* h) {
  int ww = 0, hh = 0;
  if (renderer) SDL_RenderGetLogicalSize(ren(renderer), &ww, &hh);
  if (w) *w = ww;
  if (h) *h = hh;
  return renderer != nullptr;
}

bool psx_sdl_render_clear_black(PsxSdlRenderer* renderer) {
  if (!renderer) return false;
  SDL_SetRenderDrawColor(ren(renderer), 0, 0, 0, 255);
  return SDL_RenderClear(ren(renderer)) == 0;
}

// A null src takes the whole texture and a null dst fills the whole target, so null is passed on
// as null and not as an empty rectangle.
bool psx_sdl_render_texture(PsxSdlRenderer* renderer, PsxSdlTexture* texture,
                            const PsxSdlRect* src, const PsxSdlRect* dst) {
  if (!renderer || !texture) return false;
  SDL_Rect s{}, d{};
  if (src) s = {src->x, src->y, src->w, src->h};
  if (dst) d = {dst->x, dst->y, dst->w, dst->h};
  return SDL_RenderCopy(ren(renderer), tex(texture), src ? &s : nullptr, dst ? &d : nullptr) == 0;
}

bool psx_sdl_render_present(PsxSdlRenderer* renderer) {
  if (!renderer) return false;
  SDL_RenderPresent(ren(renderer));
  return true;
}

// Reads the whole target into argb as tightly packed rows, so a 640 x 480 output gives 307200
// values at a pitch of 2560 bytes. On failure w and h are 0, and they rather than the size of argb
// tell whether there is a picture.
bool psx_sdl_render_read_pixels(PsxSdlRenderer* renderer, std::vector<uint32_t>* argb, int* w,
                                int* h) {
  if (!renderer || !argb) return false;
  // SDL 2 reads the logical viewport; the whole target is read with the
  // logical canvas lifted for the moment of the read.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(ren(renderer), &lw, &lh);
  int ow = 0, oh = 0;
  bool ok = SDL_GetRendererOutputSize(ren(renderer), &ow, &oh) == 0 && ow > 0 && oh > 0;
  if (ok) {
    // Lifted only when one was set, and put back below under the same test, also when the read
    // fails, so the next frame keeps its letterbox.
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(ren(renderer), 0, 0);
    SDL_RenderSetViewport(ren(renderer), nullptr);
    argb->assign(static_cast<size_t>(ow) * static_cast<size_t>(oh), 0);
    ok = SDL_RenderReadPixels(ren(renderer), nullptr, SDL_PIXELFORMAT_ARGB8888, argb->data(),
                              ow * 4) == 0;
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(ren(renderer), lw, lh);
  }
  if (w) *w = ok ? ow : 0;
  if (h) *h = ok ? oh : 0;
  return ok;
}

// Pixels are 32-bit values in the form 0xAARRGGBB, the same as psx_sdl_render_read_pixels returns.
PsxSdlTexture* psx_sdl_create_streaming_texture(PsxSdlRenderer* renderer, int w, int h) {
  if (!renderer) return nullptr;
  return reinterpret_cast<PsxSdlTexture*>(
      SDL_CreateTexture(ren(renderer), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h));
}

void psx_sdl_destroy_texture(PsxSdlTexture* texture) {
  if (texture) SDL_DestroyTexture(tex(texture));
}

// pitch is the length in bytes of a row of the source, not of the texture. A null rect updates the
// whole texture.
bool psx_sdl_update_texture(PsxSdlTexture* texture, const PsxSdlRect* rect, const void* pixels,
                            int pitch) {
  if (!texture || !pixels) return false;
  SDL_Rect r{};
  if (rect) r = {rect->x, rect->y, rect->w, rect->h};
  return SDL_UpdateTexture(tex(texture), rect ? &r : nullptr, pixels, pitch) == 0;
}

bool psx_sdl_set_texture_scale_nearest(PsxSdlTexture* texture, bool nearest) {
  return texture &&
         SDL_SetTextureScaleMode(tex(texture), nearest ? SDL_ScaleModeNearest
                                                       : SDL_ScaleModeLinear) == 0;
}

bool psx_sdl_set_texture_blend_alpha(PsxSdlTexture* texture) {
  return texture && SDL_SetTextureBlendMode(tex(texture), SDL_BLENDMODE_BLEND) == 0;
}

// Locks the whole texture for writing. The memory need not hold the old picture, so every pixel
// has to be written, and psx_sdl_unlock_texture must follow before the texture is drawn. Rows are
// *pitch bytes apart, which may be more than the width times 4.
bool psx_sdl_lock_texture(PsxSdlTexture* texture, void** pixels, int* pitch) {
  if (!texture || !pixels || !pitch) return false;
  return SDL_LockTexture(tex(texture), nullptr, pixels, pitch) == 0;
}

void psx_sdl_unlock_texture(PsxSdlTexture* texture) {
  if (texture) SDL_UnlockTexture(tex(texture));
}

// ---- Events ----

namespace {
// The one record that polls and waits fill. event->raw points at it, so what it points to changes
// with the next poll or wait; a caller that needs an event longer has to copy it.
SDL_Event s_event;

// Runs only after SDL has filled s_event, as the && in its callers ensures. The input layer is
// told of the event even when the caller passes null, so key state does not miss one. The result
// is true so that it can end that && chain.
bool take_event(PsxSdlEvent* event) {
  // The key binds read the key and mouse state kept from polled events.
  psx_sdl_input_note_polled(&s_event);
  if (event) {
    event->raw = &s_event;
    // Starts as OTHER and is changed just for a quit or a window's close request; for the rest the
    // caller looks at raw.
    event->kind = PSX_SDL_EVENT_OTHER;
    if (s_event.type == SDL_QUIT) event->kind = PSX_SDL_EVENT_QUIT;
    if (s_event.type == SDL_WINDOWEVENT && s_event.window.event == SDL_WINDOWEVENT_CLOSE)
      event->kind = PSX_SDL_EVENT_WINDOW_CLOSE;
  }
  return true;
}
}  // namespace

// With a null event the next event is still taken off the queue and noted by the input layer.
bool psx_sdl_poll_event(PsxSdlEvent* event) { return SDL_PollEvent(&s_event) && take_event(event); }

// SDL 2's wait without a record to fill can miss an event pushed from the
// program itself, so the wait takes the event it finds.
bool psx_sdl_wait_event_timeout(PsxSdlEvent* event, int ms) {
  return SDL_WaitEventTimeout(&s_event, ms) && take_event(event);
}

void psx_sdl_pump_events() { SDL_PumpEvents(); }
// Drops the quit events queued so far; one that arrives later is still delivered.
void psx_sdl_flush_quit_events() { SDL_FlushEvent(SDL_QUIT); }

// ---- Paths ----

std::string psx_sdl_base_path() {
  // SDL allocates this string for the caller, so it is copied and then freed with SDL_free. An
  // empty result means the path is not known.
  char* p = SDL_GetBasePath();
  if (!p) return {};
  std::string out = p;
  SDL_free(p);
  return out;
}
