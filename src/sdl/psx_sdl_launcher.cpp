/*
 * Puts SDL 2 calls behind opaque window, gamepad and event pointers, so callers need no SDL types.
 * The cast helpers turn such a pointer back into SDL's own type, and the window and gamepad
 * functions test it for null first and answer with a neutral result. psx_sdl_launcher_init has to
 * succeed before calls that need video, controllers or sensors. Made-up events go onto SDL's queue
 * through one helper, while mouse scaling edits an event already taken from it.
 */
#include "sdl/psx_sdl_launcher.h"

#include <SDL.h>

#include <cstring>

#include "sdl/psx_sdl.h"

namespace {
SDL_Window* win(PsxSdlWindow* w) { return reinterpret_cast<SDL_Window*>(w); }
SDL_GameController* pad(PsxSdlGamepad* p) { return reinterpret_cast<SDL_GameController*>(p); }
// SDL_PushEvent returns 1 when queued, 0 when an event filter dropped it and a negative value on
// error, so a filtered event counts as not pushed.
bool push(SDL_Event* e) { return SDL_PushEvent(e) == 1; }
}  // namespace

bool psx_sdl_launcher_init() {
  // Has to come before SDL_Init, which can otherwise refuse to run when SDL does not supply the
  // main entry.
  SDL_SetMainReady();
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
  return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) == 0;
}

int psx_sdl_runtime_version() {
  SDL_version v;
  SDL_GetVersion(&v);
  // The three parts are bytes, so none spills into its neighbour: 1, 2 and 3 give 1002003.
  return v.major * 1000000 + v.minor * 1000 + v.patch;
}

const char* psx_sdl_revision() { return SDL_GetRevision(); }

float psx_sdl_window_display_scale(PsxSdlWindow* w) {
  if (!w) return 1.0f;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(win(w), &ww, &wh);
  SDL_GL_GetDrawableSize(win(w), &dw, &dh);
  // Only the widths count: a drawable 1600 wide in a window 800 wide gives 2.0. A zero width falls
  // back to 1.0 and avoids the division.
  return (ww > 0 && dw > 0) ? static_cast<float>(dw) / static_cast<float>(ww) : 1.0f;
}

bool psx_sdl_window_borders(PsxSdlWindow* w, int* top, int* left, int* bottom, int* right) {
  return w && SDL_GetWindowBordersSize(win(w), top, left, bottom, right) == 0;
}

void psx_sdl_center_window(PsxSdlWindow* w) {
  if (w) SDL_SetWindowPosition(win(w), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool psx_sdl_window_minimized(PsxSdlWindow* w) { return w && (SDL_GetWindowFlags(win(w)) & SDL_WINDOW_MINIMIZED); }
bool psx_sdl_open_url(const char* url, std::string* error) {
  if (error) error->clear();
  if (url && SDL_OpenURL(url) == 0) return true;
  if (error) *error = SDL_GetError();
  return false;
}

bool psx_sdl_window_hidden(PsxSdlWindow* w) { return w && (SDL_GetWindowFlags(win(w)) & SDL_WINDOW_HIDDEN); }

void psx_sdl_warp_mouse(PsxSdlWindow* w, float x, float y) {
  if (w) SDL_WarpMouseInWindow(win(w), static_cast<int>(x), static_cast<int>(y));
}

void psx_sdl_global_mouse(float* x, float* y) {
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  if (x) *x = static_cast<float>(gx);
  if (y) *y = static_cast<float>(gy);
}

const char* psx_sdl_video_driver() {
  const char* d = SDL_GetCurrentVideoDriver();
  return d ? d : "";
}

void psx_sdl_event_scale_mouse(const PsxSdlEvent* event, float f) {
  // Written as a negated comparison so that a NaN factor is refused along with zero and negative
  // ones.
  if (!event || !event->raw || !(f > 0.0f)) return;
  // The caller's event is changed in place, so a second call on it would divide again.
  SDL_Event* e = const_cast<SDL_Event*>(static_cast<const SDL_Event*>(event->raw));
  // The cast drops the fraction towards zero: 301 at factor 2 becomes 150.
  auto s = [f](Sint32 v) { return static_cast<Sint32>(static_cast<float>(v) / f); };
  switch (e->type) {
    case SDL_MOUSEMOTION:
      e->motion.x = s(e->motion.x), e->motion.y = s(e->motion.y);
      e->motion.xrel = s(e->motion.xrel), e->motion.yrel = s(e->motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e->button.x = s(e->button.x), e->button.y = s(e->button.y);
      break;
    case SDL_MOUSEWHEEL:
      e->wheel.preciseX /= f, e->wheel.preciseY /= f;
      break;
    default:
      break;
  }
}

int psx_sdl_scancode_from_keycode(int32_t keycode) { return SDL_GetScancodeFromKey(keycode); }

bool psx_sdl_push_text(uint32_t window_id, const char* text) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window_id;
  // The copy stops one byte short of the zeroed buffer, so the text stays terminated and longer
  // text is cut.
  std::strncpy(e.text.text, text ? text : "", sizeof e.text.text - 1);
  return push(&e);
}

bool psx_sdl_push_gamepad_axis(int32_t instance, int axis, int value) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = instance;
  e.caxis.axis = static_cast<Uint8>(axis);
  e.caxis.value = static_cast<Sint16>(value);
  return push(&e);
}

std::string psx_sdl_gamepad_name_for_instance(int32_t instance) {
  const int n = SDL_NumJoysticks();
  // Device indexes shift as pads come and go, so the stable instance id is searched for on each
  // call.
  for (int i = 0; i < n; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
      const char* name = SDL_GameControllerNameForIndex(i);
      return name ? name : "";
    }
  return "";
}

std::string psx_sdl_gamepad_mapping(PsxSdlGamepad* p) {
  if (!p) return "";
  char* m = SDL_GameControllerMapping(pad(p));
  // Copied before the release, because SDL allocates the mapping string and the caller must free
  // it.
  std::string out = m ? m : "";
  if (m) SDL_free(m);
  return out;
}

bool psx_sdl_gamepad_has_gyro(PsxSdlGamepad* p) { return p && SDL_GameControllerHasSensor(pad(p), SDL_SENSOR_GYRO); }

bool psx_sdl_gamepad_set_gyro(PsxSdlGamepad* p, bool on) {
  return p && SDL_GameControllerSetSensorEnabled(pad(p), SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool psx_sdl_gamepad_gyro(PsxSdlGamepad* p, float out[3]) {
  return p && SDL_GameControllerGetSensorData(pad(p), SDL_SENSOR_GYRO, out, 3) == 0;
}
