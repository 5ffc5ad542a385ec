#pragma once
// The host-input half of the SDL layer: input events, the key and mouse state
// the key binds read, gamepads and their rumble, haptic force feedback,
// relative mouse mode, the GunCon cursor, and events pushed by the program
// itself (the debug server's synthetic input).
//
// Gamepad buttons and axes use the program's numbering (psx_sdl.h): buttons
// 0..25 (0 south ... 15 misc1, 16..19 paddles, 20 touchpad, 21..25 misc2..6),
// axes 0 left X, 1 left Y, 2 right X, 3 right Y, 4 left trigger, 5 right
// trigger. SDL 2 knows buttons 0..20 only: 21..25 are never held. Joystick
// instance ids are SDL 2's (the first device is 0); -1 means none.

#include <cstdint>

struct PsxSdlWindow;
struct PsxSdlGamepad;
struct PsxSdlJoystick;
struct PsxSdlHaptic;
struct PsxSdlCursor;

// ---- Input events ----------------------------------------------------------------

enum PsxSdlInputKind : int {
  PSX_SDL_INPUT_OTHER = 0,
  PSX_SDL_INPUT_QUIT = 1,  // the application or its window is asked to close
  PSX_SDL_INPUT_WINDOW_HIDDEN = 2,
  PSX_SDL_INPUT_WINDOW_MINIMIZED = 3,
  PSX_SDL_INPUT_WINDOW_FOCUS_LOST = 4,
  PSX_SDL_INPUT_KEY_DOWN = 5,
  PSX_SDL_INPUT_KEY_UP = 6,
  PSX_SDL_INPUT_MOUSE_MOTION = 7,
  PSX_SDL_INPUT_MOUSE_BUTTON_DOWN = 8,
  PSX_SDL_INPUT_MOUSE_BUTTON_UP = 9,
  PSX_SDL_INPUT_MOUSE_WHEEL = 10,
  PSX_SDL_INPUT_MOUSE_REMOVED = 11,  // SDL 2 never reports a mouse going away
  PSX_SDL_INPUT_GAMEPAD_ADDED = 12,
  PSX_SDL_INPUT_GAMEPAD_REMOVED = 13,
  PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN = 14,
  PSX_SDL_INPUT_GAMEPAD_BUTTON_UP = 15,
  PSX_SDL_INPUT_GAMEPAD_AXIS = 16,
};

// Key modifier bits (SDL's): left/right Shift 0x0001/0x0002, Ctrl
// 0x0040/0x0080, Alt 0x0100/0x0200.
inline constexpr uint16_t kPsxSdlModCtrl = 0x00C0;

struct PsxSdlInputEvent {
  int kind = PSX_SDL_INPUT_OTHER;
  // Host clock nanoseconds (the clock of psx_sdl_ticks_ns) of the event.
  uint64_t timestamp_ns = 0;
  uint32_t window_id = 0;
  // Keys.
  int scancode = 0;
  int32_t keycode = 0;
  uint16_t mod = 0;
  bool repeat = false;
  // Mouse: position in the window, relative motion, button 1..5, wheel.
  float x = 0, y = 0, xrel = 0, yrel = 0;
  int button = 0;
  bool touch = false;  // a mouse event synthesised from a touch or pen
  float wheel_x = 0, wheel_y = 0;
  bool wheel_flipped = false;
  // Gamepads.
  int32_t instance = -1;
  int gamepad_button = -1;
  int gamepad_axis = -1;
  int axis_value = 0;  // -32768..32767
};

// Translates an event polled with psx_sdl_poll_event (its `raw` pointer).
bool psx_sdl_input_event(const void* raw, PsxSdlInputEvent* out);

// Text entry: started and stopped around a name being typed; the text of
// a polled text-input event (null for any other event).
void psx_sdl_start_text_input();
void psx_sdl_stop_text_input();
const char* psx_sdl_event_text(const void* raw);

// Host clock in nanoseconds; event times are on the same clock.
uint64_t psx_sdl_ticks_ns();

// ---- Key and mouse state ---------------------------------------------------------
// SDL 2 leaves events pushed by the program out of its own key array and
// button mask, so the state the key binds read is SDL's (real keys and
// buttons, current as of the last pump) joined with the keys and buttons the
// program's own pushed events hold down, kept from every such event polled
// through psx_sdl_poll_event.

inline constexpr int kPsxSdlKeyCount = 512;
// Key-down flags indexed by scancode (kPsxSdlKeyCount entries).
const uint8_t* psx_sdl_key_state();
// Forgets the keys and buttons pushed events hold down (also done when the
// window loses the keyboard focus).
void psx_sdl_input_state_clear();
// Held mouse buttons: bit n-1 for button n (1 left, 2 middle, 3 right, 4, 5).
uint32_t psx_sdl_mouse_buttons();
// The last mouse position polled, in window coordinates.
void psx_sdl_mouse_position(float* x, float* y);
// The keyboard modifier state (kPsxSdlModCtrl and the other SDL bits).
uint16_t psx_sdl_mod_state();
// Relative motion polled since the last call (then reset).
void psx_sdl_take_mouse_motion(float* dx, float* dy);
// Called by psx_sdl_poll_event for every event it returns.
void psx_sdl_input_note_polled(const void* raw);

// ---- Key names -------------------------------------------------------------------
// The scancode SDL names so (any letter case), 0 when none.
int psx_sdl_scancode_from_name(const char* name);
// SDL's name of a scancode; "" when it has none.
const char* psx_sdl_scancode_name(int scancode);
// The key code of a scancode without modifiers.
int32_t psx_sdl_keycode_from_scancode(int scancode);
// The key code SDL names so (SDL_GetKeyFromName; a named key without a
// keyboard layout yet gets SDL's layout-free code for its scancode), 0 when
// none; and SDL's name of a key code (null or "" when it has none).
int32_t psx_sdl_keycode_from_name(const char* name);
const char* psx_sdl_keycode_name(int32_t keycode);
// The axis number of an SDL gamepad axis name, -1 when none.
int psx_sdl_gamepad_axis_from_string(const char* name);
// SDL's lower-case names of a gamepad button ("a", "leftshoulder", "dpup")
// and axis ("leftx", "righttrigger"); "" when SDL has none.
const char* psx_sdl_gamepad_button_string(int button);
const char* psx_sdl_gamepad_axis_string(int axis);

// ---- Windows, relative mouse and cursor ------------------------------------------
uint32_t psx_sdl_window_id(PsxSdlWindow* window);
// The window has the keyboard focus and is neither hidden nor minimized.
bool psx_sdl_window_input_focused(PsxSdlWindow* window);
// Relative mouse mode for the window (SDL 2 has one mode for all windows).
bool psx_sdl_set_relative_mouse(PsxSdlWindow* window, bool on);
// The system crosshair cursor (made once, never freed); shown with
// psx_sdl_set_cursor; the default cursor comes back with a null cursor.
PsxSdlCursor* psx_sdl_crosshair_cursor();
void psx_sdl_set_cursor(PsxSdlCursor* cursor);

// ---- Gamepads --------------------------------------------------------------------
// Starts the gamepad subsystem when it is not running (tests, headless runs).
bool psx_sdl_init_gamepads();

struct PsxSdlJoystickInfo {
  int32_t instance;
  bool gamepad;    // SDL knows a gamepad mapping for it
  char guid[33];   // the GUID as SDL writes it (32 hexadecimal digits)
  uint16_t vendor;
  uint16_t product;
};
// The connected joysticks in SDL's order; fills at most `cap` and returns how
// many there are.
int psx_sdl_joysticks(PsxSdlJoystickInfo* out, int cap);

PsxSdlGamepad* psx_sdl_gamepad_open(int32_t instance);
void psx_sdl_gamepad_close(PsxSdlGamepad* pad);
bool psx_sdl_gamepad_connected(PsxSdlGamepad* pad);
int32_t psx_sdl_gamepad_instance(PsxSdlGamepad* pad);
// The GUID text; empty when the pad is gone.
void psx_sdl_gamepad_guid(PsxSdlGamepad* pad, char out[33]);
// SDL's name of the pad; null when it has none.
const char* psx_sdl_gamepad_name(PsxSdlGamepad* pad);
uint16_t psx_sdl_gamepad_vendor(PsxSdlGamepad* pad);
uint16_t psx_sdl_gamepad_product(PsxSdlGamepad* pad);
bool psx_sdl_gamepad_button(PsxSdlGamepad* pad, int button);
// −32768..32767; the triggers 0..32767.
int16_t psx_sdl_gamepad_axis(PsxSdlGamepad* pad, int axis);
bool psx_sdl_gamepad_has_axis(PsxSdlGamepad* pad, int axis);
// Low- and high-frequency motors for `ms` milliseconds (0 stops); false with
// psx_sdl_error() set when the pad refuses.
bool psx_sdl_gamepad_rumble(PsxSdlGamepad* pad, uint16_t low, uint16_t high, uint32_t ms);
PsxSdlJoystick* psx_sdl_gamepad_joystick(PsxSdlGamepad* pad);
// Brings every open gamepad's state up to date.
void psx_sdl_update_gamepads();

// ---- Haptic force feedback -------------------------------------------------------
inline constexpr uint16_t kPsxSdlHapticConstant = 0x0001;
inline constexpr uint16_t kPsxSdlHapticSpring = 0x0080;
inline constexpr uint8_t kPsxSdlHapticCartesian = 1;

// The fields of SDL's effect description the program sets; every other field
// is 0.
struct PsxSdlHapticEffect {
  uint16_t type = 0;
  uint8_t direction_type = 0;
  int32_t dir[3] = {0, 0, 0};
  uint32_t length = 0;  // ms
  int16_t level = 0;    // constant force
  uint16_t right_sat = 0, left_sat = 0;
  int16_t right_coeff = 0, left_coeff = 0;
};

// The haptic calls, replaceable as one table so that force feedback can be
// checked without a wheel. Results follow SDL: negative on failure.
struct PsxSdlHapticOps {
  bool (*subsystem_ready)();  // starts the haptic subsystem when needed
  PsxSdlHaptic* (*open_from_joystick)(PsxSdlJoystick* joystick);
  uint32_t (*features)(PsxSdlHaptic* haptic);
  int (*create_effect)(PsxSdlHaptic* haptic, const PsxSdlHapticEffect* effect);
  int (*update_effect)(PsxSdlHaptic* haptic, int id, const PsxSdlHapticEffect* effect);
  int (*run_effect)(PsxSdlHaptic* haptic, int id, uint32_t iterations);
  int (*stop_effect)(PsxSdlHaptic* haptic, int id);
  int (*stop_all)(PsxSdlHaptic* haptic);
  void (*close)(PsxSdlHaptic* haptic);
};
const PsxSdlHapticOps& psx_sdl_haptic_ops();
// Replaces the table (null: SDL's own again).
void psx_sdl_haptic_set_ops(const PsxSdlHapticOps* ops);

// ---- Pushed events ---------------------------------------------------------------
// Each pushes one event onto SDL's queue (safe from any thread); false when
// the push failed.
bool psx_sdl_push_key(bool down, int scancode, int32_t keycode, uint16_t mod, uint32_t window_id);
bool psx_sdl_push_gamepad_button(int32_t instance, int button, bool down);
bool psx_sdl_push_mouse_motion(uint32_t window_id, float x, float y);
bool psx_sdl_push_mouse_wheel(uint32_t window_id, float amount, float x, float y);
bool psx_sdl_push_mouse_button(uint32_t window_id, int button, bool down, int clicks, float x, float y);
bool psx_sdl_push_quit();
