/*
 * Translates SDL 2 events into the program's own input records and answers questions about keys,
 * mouse, gamepads and haptics through opaque handles. A polled event takes two separate paths:
 * psx_sdl_input_event converts it without touching the held state, while psx_sdl_input_note_polled
 * updates the mouse position, the motion sums and the keys and buttons held by pushed events. The
 * state queries then join that record with SDL's live state. The push functions at the end put
 * events on SDL's queue, so a pushed key or button counts as held only once its event has been
 * polled and noted. Haptic calls go through a replaceable table that starts out pointing at SDL's
 * functions.
 */
#include "sdl/psx_sdl_input.h"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The opaque handles are the SDL pointers themselves under another type, with no wrapper object
// behind them, so these casts work only on pointers that came from SDL.
SDL_Window* win(PsxSdlWindow* w) { return reinterpret_cast<SDL_Window*>(w); }
SDL_GameController* gc(PsxSdlGamepad* p) { return reinterpret_cast<SDL_GameController*>(p); }

// Keys and mouse buttons held through events the program pushed itself
// (tagged by psx_sdl_push_key and psx_sdl_push_mouse_button), kept from the
// polled events; SDL's own state holds the real ones. Touched only by the
// thread that polls events, which is the main thread.
constexpr Uint8 kPushedTag = 0xA5;
// Indexed by scancode and holding 0 or 1; real keys are never recorded here.
uint8_t s_pushed_keys[kPsxSdlKeyCount];
// The joined answer of psx_sdl_key_state, rebuilt in place on each call, so a caller that needs to
// compare two moments must copy it.
uint8_t s_keys[kPsxSdlKeyCount];
// Laid out like SDL's own button mask so that the two can simply be ORed together.
uint32_t s_pushed_mouse_buttons = 0;
float s_mouse_x = 0, s_mouse_y = 0;
// Sums of relative motion that grow with each noted motion event until psx_sdl_take_mouse_motion
// empties them.
float s_motion_x = 0, s_motion_y = 0;

// SDL 2 stamps events with 32-bit milliseconds; they are placed on the 64-bit
// clock as the latest time with those low 32 bits not after now.
uint64_t event_ns(Uint32 stamp) {
  // The unsigned 32-bit subtraction gives the event's age even across a wrap of the stamp. With
  // now at 0x100000010 and a stamp of 0xFFFFFFF0, the age is 0x20 ms and the event lands at
  // 0xFFFFFFF0 on the 64-bit clock.
  const uint64_t now = SDL_GetTicks64();
  const uint32_t back = static_cast<uint32_t>(now) - stamp;
  // A stamp ahead of a still small clock wraps to a huge age: now 100 and stamp 105 give
  // 4294967291, which is more than now, so the time becomes 0 instead of underflowing.
  const uint64_t ms = back <= now ? now - back : 0;
  return ms * 1000000ull;
}

// Out-of-range numbers become SDL's invalid value, which psx_sdl_gamepad_button reports as not
// held without asking SDL.
SDL_GameControllerButton sdl_button(int button) {
  // The program's numbering is SDL's up to the touchpad; SDL 2 has no more.
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return SDL_CONTROLLER_BUTTON_INVALID;
  return static_cast<SDL_GameControllerButton>(button);
}

SDL_GameControllerAxis sdl_axis(int axis) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return SDL_CONTROLLER_AXIS_INVALID;
  return static_cast<SDL_GameControllerAxis>(axis);
}

}  // namespace

// Returns false only for a null argument; an event of no interest still gives true, with the kind
// left at PSX_SDL_INPUT_OTHER. The record is reset first, so fields that do not belong to the
// event's kind keep their defaults, such as -1 for the instance.
bool psx_sdl_input_event(const void* raw, PsxSdlInputEvent* out) {
  if (!raw || !out) return false;
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  *out = PsxSdlInputEvent{};
  out->timestamp_ns = event_ns(e.common.timestamp);
  switch (e.type) {
    case SDL_QUIT:
      out->kind = PSX_SDL_INPUT_QUIT;
      break;
    // Window events other than these four keep the default kind but still carry their window id. A
    // close request becomes the same kind as SDL_QUIT, told apart only by the window id.
    case SDL_WINDOWEVENT:
      out->window_id = e.window.windowID;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) out->kind = PSX_SDL_INPUT_QUIT;
      if (e.window.event == SDL_WINDOWEVENT_HIDDEN) out->kind = PSX_SDL_INPUT_WINDOW_HIDDEN;
      if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) out->kind = PSX_SDL_INPUT_WINDOW_MINIMIZED;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) out->kind = PSX_SDL_INPUT_WINDOW_FOCUS_LOST;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out->kind = e.type == SDL_KEYDOWN ? PSX_SDL_INPUT_KEY_DOWN : PSX_SDL_INPUT_KEY_UP;
      out->window_id = e.key.windowID;
      out->scancode = e.key.keysym.scancode;
      out->keycode = e.key.keysym.sym;
      out->mod = e.key.keysym.mod;
      out->repeat = e.key.repeat != 0;
      break;
    case SDL_MOUSEMOTION:
      out->kind = PSX_SDL_INPUT_MOUSE_MOTION;
      out->window_id = e.motion.windowID;
      out->x = static_cast<float>(e.motion.x);
      out->y = static_cast<float>(e.motion.y);
      out->xrel = static_cast<float>(e.motion.xrel);
      out->yrel = static_cast<float>(e.motion.yrel);
      out->touch = e.motion.which == SDL_TOUCH_MOUSEID;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out->kind = e.type == SDL_MOUSEBUTTONDOWN ? PSX_SDL_INPUT_MOUSE_BUTTON_DOWN : PSX_SDL_INPUT_MOUSE_BUTTON_UP;
      out->window_id = e.button.windowID;
      out->button = e.button.button;
      out->x = static_cast<float>(e.button.x);
      out->y = static_cast<float>(e.button.y);
      out->touch = e.button.which == SDL_TOUCH_MOUSEID;
      break;
    case SDL_MOUSEWHEEL:
      out->kind = PSX_SDL_INPUT_MOUSE_WHEEL;
      out->window_id = e.wheel.windowID;
      // The precise values keep the fractions of a step that SDL's whole-number wheel fields lose.
      // The sign is passed on as SDL gives it, so a reader who cares about direction must look at
      // wheel_flipped.
      out->wheel_x = e.wheel.preciseX;
      out->wheel_y = e.wheel.preciseY;
      out->wheel_flipped = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
      out->x = static_cast<float>(e.wheel.mouseX);
      out->y = static_cast<float>(e.wheel.mouseY);
      out->touch = e.wheel.which == SDL_TOUCH_MOUSEID;
      break;
    case SDL_CONTROLLERDEVICEADDED:
      // SDL 2 names the added device by its index.
      out->kind = PSX_SDL_INPUT_GAMEPAD_ADDED;
      // A device index holds only until the device list changes, so it is turned into the lasting
      // instance id here; the result is -1 if the device has already gone.
      out->instance = SDL_JoystickGetDeviceInstanceID(e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      out->kind = PSX_SDL_INPUT_GAMEPAD_REMOVED;
      // Unlike the added event, the removed event already carries the instance id, so it needs no
      // lookup.
      out->instance = e.cdevice.which;
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      out->kind = e.type == SDL_CONTROLLERBUTTONDOWN ? PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN
                                                     : PSX_SDL_INPUT_GAMEPAD_BUTTON_UP;
      out->instance = e.cbutton.which;
      out->gamepad_button = e.cbutton.button;
      break;
    case SDL_CONTROLLERAXISMOTION:
      out->kind = PSX_SDL_INPUT_GAMEPAD_AXIS;
      out->instance = e.caxis.which;
      out->gamepad_axis = e.caxis.axis;
      out->axis_value = e.caxis.value;
      break;
    // Text input ends up here too; its text is read from the raw event with psx_sdl_event_text.
    default:
      out->kind = PSX_SDL_INPUT_OTHER;
      break;
  }
  return true;
}

// SDL's clock counts milliseconds, so results are whole multiples of 1,000,000 ns.
uint64_t psx_sdl_ticks_ns() { return SDL_GetTicks64() * 1000000ull; }

// ---- Key and mouse state ----

const uint8_t* psx_sdl_key_state() {
  int n = 0;
  // Without the video subsystem there is no real keyboard state to read, and pushed keys alone
  // decide the result. The length SDL reports bounds the reads from its array in the loop below.
  const Uint8* real = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(&n) : nullptr;
  for (int i = 0; i < kPsxSdlKeyCount; ++i) s_keys[i] = (s_pushed_keys[i] || (real && i < n && real[i])) ? 1 : 0;
  return s_keys;
}

// Forgets held keys and buttons only; the mouse position and the motion not yet taken stay as they
// are.
void psx_sdl_input_state_clear() {
  std::memset(s_pushed_keys, 0, sizeof s_pushed_keys);
  s_pushed_mouse_buttons = 0;
}

uint32_t psx_sdl_mouse_buttons() {
  // The mask 0x1F keeps buttons 1 to 5. A real left button (1) together with a pushed right button
  // (4) gives 5.
  const Uint32 real = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(nullptr, nullptr) : 0;
  return (real & 0x1Fu) | s_pushed_mouse_buttons;
}

// The position follows noted motion and button events, pushed ones included, but not wheel events.
// Either pointer may be null.
void psx_sdl_mouse_position(float* x, float* y) {
  if (x) *x = s_mouse_x;
  if (y) *y = s_mouse_y;
}

// This is SDL's state alone: the modifiers given to psx_sdl_push_key travel in that event and are
// not joined in here.
uint16_t psx_sdl_mod_state() { return static_cast<uint16_t>(SDL_GetModState()); }

// Both sums are reset even when one pointer is null, so the motion of an axis not asked for is
// dropped. Two events of +3 and -1 read as 2, and a second call straight after reads 0.
void psx_sdl_take_mouse_motion(float* dx, float* dy) {
  if (dx) *dx = s_motion_x;
  if (dy) *dy = s_motion_y;
  s_motion_x = s_motion_y = 0;
}

void psx_sdl_input_note_polled(const void* raw) {
  if (!raw) return;
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int sc = e.key.keysym.scancode;
      // The tag sits in a padding byte, which travels through SDL's queue with the rest of the
      // event. Untagged keys are skipped because SDL's own array already follows them. Scancode 0
      // means unknown and is not recorded, and the upper bound protects the array.
      if (e.key.padding3 == kPushedTag && sc > 0 && sc < kPsxSdlKeyCount)
        s_pushed_keys[sc] = e.type == SDL_KEYDOWN ? 1 : 0;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // Button n maps to bit n-1, so button 3 sets or clears 0x4. The range check also keeps the
      // shift valid, since button 0 would shift by -1.
      if (e.button.padding1 == kPushedTag && e.button.button >= 1 && e.button.button <= 5) {
        const uint32_t bit = 1u << (e.button.button - 1);
        s_pushed_mouse_buttons =
            e.type == SDL_MOUSEBUTTONDOWN ? (s_pushed_mouse_buttons | bit) : (s_pushed_mouse_buttons & ~bit);
      }
      s_mouse_x = static_cast<float>(e.button.x);
      s_mouse_y = static_cast<float>(e.button.y);
      break;
    case SDL_MOUSEMOTION:
      // Pushed motion events carry zero relative motion, so they move the position but add nothing
      // to the sums.
      s_mouse_x = static_cast<float>(e.motion.x);
      s_mouse_y = static_cast<float>(e.motion.y);
      s_motion_x += static_cast<float>(e.motion.xrel);
      s_motion_y += static_cast<float>(e.motion.yrel);
      break;
    case SDL_WINDOWEVENT:
      // A pushed key or button still down is let go here; when its up event arrives later it
      // merely clears the entry again.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) psx_sdl_input_state_clear();
      break;
    default:
      break;
  }
}

// ---- Key names ----

namespace {

// Changes only A to Z whatever the locale, so the bytes of non-ASCII names pass through untouched.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// SDL's own lookup compares the name with every scancode's name in turn;
// binding files name dozens of keys, so the names are put in a hash table
// once (the same answers: SDL compares without ASCII case and takes the
// first scancode of a name).
int psx_sdl_scancode_from_name(const char* name) {
  if (!name || !*name) return 0;
  // Built on the first lookup, under the language's guarantee of one-time initialisation, and only
  // read afterwards, so lookups from several threads can share it.
  static const std::unordered_map<std::string, int> by_name = [] {
    std::unordered_map<std::string, int> names;
    // Counting down lets the lowest scancode of a shared name be written last and win. Scancode 0
    // is left out because 0 is the answer for no match.
    for (int sc = SDL_NUM_SCANCODES - 1; sc > 0; --sc) {
      const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(sc));
      if (!n || !*n) continue;
      std::string lower(n);
      for (char& c : lower) c = ascii_lower(c);
      names[lower] = sc;  // a lower scancode of the same name replaces a higher one
    }
    return names;
  }();
  // Keeps its storage between calls, so repeated lookups seldom allocate, and each thread has its
  // own copy.
  thread_local std::string wanted;
  wanted.assign(name);
  for (char& c : wanted) c = ascii_lower(c);
  const auto it = by_name.find(wanted);
  return it == by_name.end() ? 0 : it->second;
}

const char* psx_sdl_scancode_name(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  return n ? n : "";
}

int32_t psx_sdl_keycode_from_scancode(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  return SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
}

void psx_sdl_start_text_input() { SDL_StartTextInput(); }
void psx_sdl_stop_text_input() { SDL_StopTextInput(); }
const char* psx_sdl_event_text(const void* raw) {
  const SDL_Event* e = static_cast<const SDL_Event*>(raw);
  // The returned pointer leads into the event itself, so it lasts only as long as the caller's
  // event storage.
  return (e && e->type == SDL_TEXTINPUT) ? e->text.text : nullptr;
}

int32_t psx_sdl_keycode_from_name(const char* name) {
  if (!name || !*name) return 0;
  SDL_Keycode key = SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN) {
    // Before the video subsystem is up SDL has no keymap yet; a key it can
    // name still gets the code its scancode stands for without a layout.
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    // The macro sets bit 30 on the scancode: F1, scancode 58 (0x3A), becomes 0x4000003A.
    if (sc != SDL_SCANCODE_UNKNOWN) key = SDL_SCANCODE_TO_KEYCODE(sc);
  }
  // A failed first lookup leaves an error text even when the second one succeeds. Clearing it also
  // removes any error set before this call.
  SDL_ClearError();
  return static_cast<int32_t>(key);
}

// The text is SDL's and is only sure to last until the next call, so copy it to keep it.
const char* psx_sdl_keycode_name(int32_t keycode) { return SDL_GetKeyName(static_cast<SDL_Keycode>(keycode)); }

int psx_sdl_gamepad_axis_from_string(const char* name) {
  if (!name || !*name) return -1;
  const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name);
  return a == SDL_CONTROLLER_AXIS_INVALID ? -1 : static_cast<int>(a);
}

const char* psx_sdl_gamepad_button_string(int button) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return "";
  const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  return n ? n : "";
}

const char* psx_sdl_gamepad_axis_string(int axis) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return "";
  const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
  return n ? n : "";
}

// ---- Windows, relative mouse and cursor ----

uint32_t psx_sdl_window_id(PsxSdlWindow* window) { return window ? SDL_GetWindowID(win(window)) : 0; }

bool psx_sdl_window_input_focused(PsxSdlWindow* window) {
  if (!window || SDL_GetKeyboardFocus() != win(window)) return false;
  const Uint32 flags = SDL_GetWindowFlags(win(window));
  return (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

bool psx_sdl_set_relative_mouse(PsxSdlWindow* window, bool on) {
  // The window serves only as a null check, since the mode is global.
  if (!window) return false;
  return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

PsxSdlCursor* psx_sdl_crosshair_cursor() {
  // The first call decides the result for the whole run, a null included, so it should come once
  // video is running.
  static SDL_Cursor* s_cross = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
  return reinterpret_cast<PsxSdlCursor*>(s_cross);
}

void psx_sdl_set_cursor(PsxSdlCursor* cursor) {
  // With no default cursor there is nothing to restore, and the null is not passed on because SDL
  // takes it as a request to redraw the current cursor.
  SDL_Cursor* c = cursor ? reinterpret_cast<SDL_Cursor*>(cursor) : SDL_GetDefaultCursor();
  if (c) SDL_SetCursor(c);
}

// ---- Gamepads ----

bool psx_sdl_init_gamepads() {
  // SDL counts subsystem starts, so checking first keeps repeated calls from raising that count.
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return true;
  return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

// The return value is the full count, not the number filled: three joysticks with a cap of 2 fill
// two entries and return 3. A null `out` just counts.
int psx_sdl_joysticks(PsxSdlJoystickInfo* out, int cap) {
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return 0;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n && i < cap && out; ++i) {
    PsxSdlJoystickInfo& info = out[i];
    info.instance = SDL_JoystickGetDeviceInstanceID(i);
    info.gamepad = SDL_IsGameController(i) == SDL_TRUE;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), info.guid, sizeof info.guid);
    info.vendor = SDL_JoystickGetDeviceVendor(i);
    info.product = SDL_JoystickGetDeviceProduct(i);
  }
  return n < 0 ? 0 : n;
}

PsxSdlGamepad* psx_sdl_gamepad_open(int32_t instance) {
  if (instance < 0 || !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return nullptr;
  // SDL opens by device index, so the list is searched for the index that currently has this
  // instance id. Opening the same pad twice gives the same pointer with a higher use count, and
  // each open needs its own close.
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance)
      return reinterpret_cast<PsxSdlGamepad*>(SDL_GameControllerOpen(i));
  SDL_SetError("no joystick with instance %d", instance);
  return nullptr;
}

void psx_sdl_gamepad_close(PsxSdlGamepad* pad) {
  if (pad) SDL_GameControllerClose(gc(pad));
}

bool psx_sdl_gamepad_connected(PsxSdlGamepad* pad) {
  return pad && SDL_GameControllerGetAttached(gc(pad)) == SDL_TRUE;
}

int32_t psx_sdl_gamepad_instance(PsxSdlGamepad* pad) {
  if (!pad) return -1;
  SDL_Joystick* j = SDL_GameControllerGetJoystick(gc(pad));
  return j ? SDL_JoystickInstanceID(j) : -1;
}

void psx_sdl_gamepad_guid(PsxSdlGamepad* pad, char out[33]) {
  // The text is ended before anything can return early, so the caller gets a valid string on each
  // path. `out` must not be null.
  out[0] = '\0';
  if (!pad) return;
  SDL_Joystick* j = SDL_GameControllerGetJoystick(gc(pad));
  if (!j || !SDL_JoystickGetAttached(j)) return;
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), out, 33);
}

const char* psx_sdl_gamepad_name(PsxSdlGamepad* pad) { return pad ? SDL_GameControllerName(gc(pad)) : nullptr; }
uint16_t psx_sdl_gamepad_vendor(PsxSdlGamepad* pad) { return pad ? SDL_GameControllerGetVendor(gc(pad)) : 0; }
uint16_t psx_sdl_gamepad_product(PsxSdlGamepad* pad) { return pad ? SDL_GameControllerGetProduct(gc(pad)) : 0; }

bool psx_sdl_gamepad_button(PsxSdlGamepad* pad, int button) {
  const SDL_GameControllerButton b = sdl_button(button);
  return pad && b != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(gc(pad), b) != 0;
}

int16_t psx_sdl_gamepad_axis(PsxSdlGamepad* pad, int axis) {
  const SDL_GameControllerAxis a = sdl_axis(axis);
  // A 0 can mean a centred axis, a null pad or an unknown axis; psx_sdl_gamepad_has_axis tells
  // them apart.
  return (pad && a != SDL_CONTROLLER_AXIS_INVALID) ? SDL_GameControllerGetAxis(gc(pad), a) : 0;
}

bool psx_sdl_gamepad_has_axis(PsxSdlGamepad* pad, int axis) {
  const SDL_GameControllerAxis a = sdl_axis(axis);
  return pad && a != SDL_CONTROLLER_AXIS_INVALID && SDL_GameControllerHasAxis(gc(pad), a) == SDL_TRUE;
}

bool psx_sdl_gamepad_rumble(PsxSdlGamepad* pad, uint16_t low, uint16_t high, uint32_t ms) {
  if (!pad) return false;
  // Each call replaces the rumble already running instead of adding to it.
  return SDL_GameControllerRumble(gc(pad), low, high, ms) == 0;
}

PsxSdlJoystick* psx_sdl_gamepad_joystick(PsxSdlGamepad* pad) {
  // The joystick is borrowed from the pad: it must not be closed separately or used after the pad
  // is closed.
  return pad ? reinterpret_cast<PsxSdlJoystick*>(SDL_GameControllerGetJoystick(gc(pad))) : nullptr;
}

void psx_sdl_update_gamepads() {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
}

// ---- Haptics ----

namespace {

SDL_Haptic* hap(PsxSdlHaptic* h) { return reinterpret_cast<SDL_Haptic*>(h); }

// SDL's effect is a union, so it is cleared whole and then filled through one member. Constant
// force uses `constant`; any other type is treated as a condition effect, with its type value
// handed to SDL unchanged.
SDL_HapticEffect to_sdl(const PsxSdlHapticEffect& in) {
  SDL_HapticEffect e;
  std::memset(&e, 0, sizeof e);
  if (in.type == kPsxSdlHapticConstant) {
    e.constant.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = in.direction_type;
    for (int i = 0; i < 3; ++i) e.constant.direction.dir[i] = in.dir[i];
    e.constant.length = in.length;
    e.constant.level = in.level;
  } else {
    e.condition.type = in.type;
    e.condition.direction.type = in.direction_type;
    for (int i = 0; i < 3; ++i) e.condition.direction.dir[i] = in.dir[i];
    e.condition.length = in.length;
    // Saturation and coefficient are set for the first axis only; the entries of the other axes
    // stay 0 from the clearing above.
    e.condition.right_sat[0] = in.right_sat;
    e.condition.left_sat[0] = in.left_sat;
    e.condition.right_coeff[0] = in.right_coeff;
    e.condition.left_coeff[0] = in.left_coeff;
  }
  return e;
}

bool sdl_haptic_ready() {
  if (SDL_WasInit(SDL_INIT_HAPTIC)) return true;
  return SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
}
PsxSdlHaptic* sdl_haptic_open(PsxSdlJoystick* j) {
  return j ? reinterpret_cast<PsxSdlHaptic*>(SDL_HapticOpenFromJoystick(reinterpret_cast<SDL_Joystick*>(j)))
           : nullptr;
}
uint32_t sdl_haptic_features(PsxSdlHaptic* h) { return h ? SDL_HapticQuery(hap(h)) : 0; }
// Returns the effect id that the update, run and stop calls take. The local description may go out
// of scope because SDL keeps its own copy.
int sdl_haptic_create(PsxSdlHaptic* h, const PsxSdlHapticEffect* e) {
  if (!h || !e) return -1;
  SDL_HapticEffect s = to_sdl(*e);
  return SDL_HapticNewEffect(hap(h), &s);
}
int sdl_haptic_update(PsxSdlHaptic* h, int id, const PsxSdlHapticEffect* e) {
  if (!h || !e) return -1;
  SDL_HapticEffect s = to_sdl(*e);
  return SDL_HapticUpdateEffect(hap(h), id, &s);
}
int sdl_haptic_run(PsxSdlHaptic* h, int id, uint32_t n) { return h ? SDL_HapticRunEffect(hap(h), id, n) : -1; }
int sdl_haptic_stop(PsxSdlHaptic* h, int id) { return h ? SDL_HapticStopEffect(hap(h), id) : -1; }
int sdl_haptic_stop_all(PsxSdlHaptic* h) { return h ? SDL_HapticStopAll(hap(h)) : -1; }
void sdl_haptic_close(PsxSdlHaptic* h) {
  if (h) SDL_HapticClose(hap(h));
}

// The initialisers are matched by position, so their order must follow the members of
// PsxSdlHapticOps. Members of the same signature, such as run and any like it, would swap without
// a compile error.
const PsxSdlHapticOps kSdlHaptics = {sdl_haptic_ready, sdl_haptic_open,   sdl_haptic_features,
                                     sdl_haptic_create, sdl_haptic_update, sdl_haptic_run,
                                     sdl_haptic_stop,   sdl_haptic_stop_all, sdl_haptic_close};
// Never null, so psx_sdl_haptic_ops can dereference it unchecked.
const PsxSdlHapticOps* s_haptics = &kSdlHaptics;

}  // namespace

const PsxSdlHapticOps& psx_sdl_haptic_ops() { return *s_haptics; }
// Only the pointer is kept, so a replacement table must stay alive until another is set. Haptic
// handles opened through one table should be closed through that same table.
void psx_sdl_haptic_set_ops(const PsxSdlHapticOps* ops) { s_haptics = ops ? ops : &kSdlHaptics; }

// ---- Pushed events ----

namespace {
// SDL returns 1 when the event was queued, 0 when a filter dropped it and a negative value on
// error; the last two both count as failure. SDL also stamps the time, which is why the callers
// leave it at 0.
bool push(SDL_Event* e) { return SDL_PushEvent(e) == 1; }
}  // namespace

bool psx_sdl_push_key(bool down, int scancode, int32_t keycode, uint16_t mod, uint32_t window_id) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.windowID = window_id;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.sym = keycode;
  e.key.keysym.mod = mod;
  // Lets psx_sdl_input_note_polled recognise the event and record the key as held or released.
  e.key.padding3 = kPushedTag;
  return push(&e);
}

// Delivers an event only: there is no held record for pushed gamepad buttons, so
// psx_sdl_gamepad_button does not see them.
bool psx_sdl_push_gamepad_button(int32_t instance, int button, bool down) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = instance;
  e.cbutton.button = static_cast<Uint8>(button);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return push(&e);
}

bool psx_sdl_push_mouse_motion(uint32_t window_id, float x, float y) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id;
  // Rounds to the nearest whole pixel, halves away from zero: 10.5 becomes 11.
  e.motion.x = static_cast<Sint32>(std::lround(x));
  e.motion.y = static_cast<Sint32>(std::lround(y));
  return push(&e);
}

bool psx_sdl_push_mouse_wheel(uint32_t window_id, float amount, float x, float y) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window_id;
  // The whole-step field drops the fraction, so an amount of 0.5 gives 0 here, while preciseY
  // keeps the 0.5 that psx_sdl_input_event reads.
  e.wheel.y = static_cast<Sint32>(amount);
  e.wheel.preciseY = amount;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouseX = static_cast<Sint32>(std::lround(x));
  e.wheel.mouseY = static_cast<Sint32>(std::lround(y));
  return push(&e);
}

bool psx_sdl_push_mouse_button(uint32_t window_id, int button, bool down, int clicks, float x, float y) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window_id;
  e.button.button = static_cast<Uint8>(button);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = static_cast<Uint8>(clicks);
  e.button.x = static_cast<Sint32>(std::lround(x));
  e.button.y = static_cast<Sint32>(std::lround(y));
  // Without this tag the press would still be delivered and move the stored position, but
  // psx_sdl_mouse_buttons would not show it as held.
  e.button.padding1 = kPushedTag;
  return push(&e);
}

// Arrives as PSX_SDL_INPUT_QUIT with window id 0, since it names no window.
bool psx_sdl_push_quit() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_QUIT;
  return push(&e);
}
