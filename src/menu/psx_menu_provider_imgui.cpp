// The built-in provider's event and drawing side: SDL events routed to it
// by the host's input sink, and the menu drawn with Dear ImGui in the
// provider's own ImGui context on the game's OpenGL context (called on the
// presenting thread).
#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>

#include "menu/psx_menu_provider.h"
#include "menu/runtime_ui_imgui.h"
#include "base/text_audit.h"
#include "menu/zelvar_runtime_ui.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_imgui.h"
#include "sdl/psx_sdl_input.h"

namespace vui_psx {
extern float g_display_scale;
extern PsxSdlWindow* g_window;
}  // namespace vui_psx

namespace {

ImGuiContext* g_ctx = nullptr;
bool g_gl_ready = false;
int64_t g_last_ns = 0;
// One bit per gamepad button currently down. It is kept up to date while the menu is closed too,
// since the opening chord is detected from it.
uint32_t g_pad_held = 0;
float g_atlas_scale = 0.0f;
// Atomic so that last_draw_scale can read it without taking the lock.
std::atomic<float> g_last_scale{0.0f};

// SDL keycodes; the values with 0x40000000 set are derived from scancodes because those keys
// produce no character.
constexpr int32_t kEscape = 27, kBackspace = 8, kReturn = 13, kSpace = 32;
constexpr int32_t kF10 = 0x40000043, kRight = 0x4000004F, kLeft = 0x40000050, kDown = 0x40000051,
                  kUp = 0x40000052, kKpEnter = 0x40000058;
constexpr int kBack = 4, kLeftStick = 7, kSouth = 0, kEast = 1, kDpadUp = 11, kDpadDown = 12, kDpadLeft = 13,
              kDpadRight = 14;

float window_scale() {
  if (!vui_psx::g_window) return 1.0f;
  const float s = psx_sdl_imgui_pixel_scale(vui_psx::g_window);
  return s > 0.0f ? s : 1.0f;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace vui_psx {

void set_window(PsxSdlWindow* window) {
  g_window = window;
  g_display_scale = window_scale();
}

// Takes the larger of the 720-line fit and the display scale, capped so that a 640x480 layout
// still fits. 1920x1080 with scale 1 gives max(1.5, 1) = 1.5, below the cap of 2.25. 640x480 with
// scale 2 gives 2, capped to 1. The 0.1 floor keeps the divisions in draw above zero.
float draw_scale(int width, int height, float s) {
  if (!std::isfinite(s) || s <= 0.0f) s = 1.0f;
  const float fit720 = std::fmin(height / 720.0f, width / 1280.0f);
  const float fit480 = std::fmin(height / 480.0f, width / 640.0f);
  float scale = std::fmin(fit480, std::fmax(fit720, s));
  if (scale <= 0.1f) scale = 0.1f;
  return scale;
}

// Returns 1 when the event is consumed. While the menu is closed only the toggle shortcuts are;
// while it is open, unmapped keys and buttons are consumed too.
int sdl_event(const void* event) {
  if (!event) return 0;
  PsxSdlInputEvent e;
  psx_sdl_input_event(event, &e);
  std::lock_guard<std::mutex> guard(lock());
  ZelvarRuntimeUi* ui = model();
  if (!ui) return 0;
  const bool open = zelvar_runtime_ui_is_open(ui) != 0;
  if (e.kind == PSX_SDL_INPUT_KEY_DOWN) {
    const bool ctrl = (e.mod & 0x00C0) != 0;
    // Repeats are excluded so that holding the key does not flip the menu open and shut.
    if (!e.repeat && (e.keycode == kF10 || (e.keycode == 'l' && ctrl))) {
      input(0);
      return 1;
    }
    if (!open) return 0;
    // Codes for the model: 1 back, 2 up, 3 down, 4 left, 5 right, 6 accept; 0 means unmapped.
    int code = 0;
    switch (e.keycode) {
      case kEscape: case kBackspace: code = 1; break;
      case kReturn: case kSpace: case kKpEnter: code = 6; break;
      case kUp: code = 2; break;
      case kDown: code = 3; break;
      case kLeft: code = 4; break;
      case kRight: code = 5; break;
      default: break;
    }
    if (code) zelvar_runtime_ui_handle_input(ui, code, 1, e.repeat ? 1 : 0);
    return 1;
  }
  if (e.kind == PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN) {
    // The range check keeps the shift within the 32-bit mask.
    if (e.gamepad_button >= 0 && e.gamepad_button < 32) g_pad_held |= 1u << e.gamepad_button;
    const uint32_t chord = (1u << kBack) | (1u << kLeftStick);
    // The button just pressed must belong to the chord; otherwise pressing a third button while
    // both are held would toggle the menu again.
    if ((g_pad_held & chord) == chord && (e.gamepad_button == kBack || e.gamepad_button == kLeftStick)) {
      input(0);
      return 1;
    }
    if (!open) return 0;
    int code = 0;
    switch (e.gamepad_button) {
      case kSouth: code = 6; break;
      case kEast: code = 1; break;
      case kDpadUp: code = 2; break;
      case kDpadDown: code = 3; break;
      case kDpadLeft: code = 4; break;
      case kDpadRight: code = 5; break;
      default: break;
    }
    if (code) zelvar_runtime_ui_handle_input(ui, code, 1, 0);
    return 1;
  }
  if (e.kind == PSX_SDL_INPUT_GAMEPAD_BUTTON_UP) {
    if (e.gamepad_button >= 0 && e.gamepad_button < 32) g_pad_held &= ~(1u << e.gamepad_button);
    return open ? 1 : 0;
  }
  if (!open) return 0;
  switch (e.kind) {
    case PSX_SDL_INPUT_KEY_UP:
    case PSX_SDL_INPUT_MOUSE_BUTTON_DOWN:
    case PSX_SDL_INPUT_MOUSE_BUTTON_UP:
    case PSX_SDL_INPUT_MOUSE_WHEEL:
      return 1;
    default:
      return psx_sdl_event_text(event) ? 1 : 0;
  }
}

void draw(int width, int height) {
  std::lock_guard<std::mutex> guard(lock());
  ZelvarRuntimeUi* ui = model();
  if (!ui || !zelvar_runtime_ui_is_open(ui) || width <= 0 || height <= 0) return;
  // The menu has its own ImGui context, so the one current on entry is put back on every path
  // after this point.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (!g_ctx) {
    g_ctx = ImGui::CreateContext();
    // CreateContext does not replace a context that is already current, so without this call GetIO
    // could return another context's settings. A null IniFilename stops ImGui from saving a layout
    // file.
    ImGui::SetCurrentContext(g_ctx);
    ImGui::GetIO().IniFilename = nullptr;
  }
  ImGui::SetCurrentContext(g_ctx);
  if (!g_gl_ready) {
    // A failed init leaves g_gl_ready false, so the next draw tries again.
    g_gl_ready = runtime_ui_imgui_gl_init();
    if (!g_gl_ready) {
      ImGui::SetCurrentContext(previous);
      return;
    }
  }
  const float scale = draw_scale(width, height, g_display_scale);
  g_last_scale.store(scale);
  ImGuiIO& io = ImGui::GetIO();
  // Layout is in logical units: 1920x1080 at scale 1.5 becomes 1280x720, and the framebuffer scale
  // brings it back to pixels.
  io.DisplaySize = ImVec2(width / scale, height / scale);
  io.DisplayFramebufferScale = ImVec2(scale, scale);
  // Glyphs are rasterised for one scale, so the atlas is rebuilt when the scale moves by more than
  // 0.001.
  if (io.Fonts->Fonts.empty() || std::fabs(g_atlas_scale - scale) > 0.001f) {
    runtime_ui_imgui_build_fonts(scale);
    g_atlas_scale = scale;
  }
  // ImGui's value for "no mouse", so nothing is hovered.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  const int64_t now = now_ns();
  // ImGui needs a positive time step; the first frame, or a clock that did not advance, uses 1/60
  // s.
  io.DeltaTime = (g_last_ns != 0 && g_last_ns < now) ? static_cast<float>(now - g_last_ns) / 1e9f : 1.0f / 60.0f;
  g_last_ns = now;
  runtime_ui_imgui_gl_new_frame();
  ImGui::NewFrame();
  text_audit_begin("menu-imgui", g_ctx, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
  zelvar_runtime_ui_render_imgui(ui);
  ImGui::Render();
  runtime_ui_imgui_gl_render();
  text_audit_end(3);
  ImGui::SetCurrentContext(previous);
}

float last_draw_scale() { return g_last_scale.load(); }

void release_gl() {
  std::lock_guard<std::mutex> guard(lock());
  if (!g_ctx) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(g_ctx);
  // Backend shutdown needs g_ctx to be current and alive, so it comes before DestroyContext.
  if (g_gl_ready) runtime_ui_imgui_gl_shutdown();
  ImGui::DestroyContext(g_ctx);
  // If the menu's own context was current on entry, restoring it would leave a dangling pointer,
  // so null is set instead.
  ImGui::SetCurrentContext(previous == g_ctx ? nullptr : previous);
  // Back to the initial state, so a draw after a later attach creates the context, backend and
  // fonts again.
  g_ctx = nullptr;
  g_gl_ready = false;
  g_last_ns = 0;
  g_atlas_scale = 0.0f;
}

}  // namespace vui_psx
