/*
 * Plays the part of gamepads for tests through SDL's virtual joysticks. Attaching allocates a
 * record, hands its address to SDL as callback data and files it in a map under the instance id.
 * The setters look the record up there and ignore unknown ids; detaching closes the handle,
 * removes the device and frees the record. psx_sdl_test_init has to run first, since attaching
 * needs the joystick subsystem.
 */
#include "sdl/testing/psx_sdl_virtual_pads.h"

#include <SDL.h>

#include <map>

namespace {

struct Pad {
  SDL_Joystick* joystick = nullptr;
  void (*rumble)(void*, uint16_t, uint16_t) = nullptr;
  void* ctx = nullptr;
};
// Owns the records. SDL holds their addresses too, so a record must stay where it is until its
// device is detached.
std::map<int32_t, Pad*> s_pads;

int rumble_cb(void* userdata, Uint16 low, Uint16 high) {
  Pad* p = static_cast<Pad*>(userdata);
  if (p && p->rumble) p->rumble(p->ctx, low, high);
  // Zero reports success to SDL even when the test gave no rumble callback.
  return 0;
}

int device_index(int32_t instance) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
  return -1;
}

}  // namespace

bool psx_sdl_test_init() {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Key codes come from the video subsystem's keymap: a display-less one
  // gives the default layout.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    // The dummy driver is forced for this one start, and the hint is cleared after it so that a
    // later video start can choose its own.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  }
  return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) == 0;
}

int32_t psx_sdl_test_attach_pad(const char* name, uint16_t vendor, uint16_t product,
                                void (*rumble)(void*, uint16_t, uint16_t), void* ctx) {
  Pad* pad = new Pad{nullptr, rumble, ctx};
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  d.userdata = pad;
  d.Rumble = rumble_cb;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) {
    // No device was made, so nothing else will free the record.
    delete pad;
    return -1;
  }
  const int32_t instance = SDL_JoystickGetDeviceInstanceID(index);
  // The test's own handle keeps the virtual device's state settable.
  pad->joystick = SDL_JoystickOpen(index);
  // Must precede the trigger calls below, which find the pad through this map.
  s_pads[instance] = pad;
  // Triggers rest at 0, not at the middle of the joystick axis range.
  psx_sdl_test_set_axis(instance, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
  psx_sdl_test_set_axis(instance, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  return instance;
}

bool psx_sdl_test_detach_pad(int32_t instance) {
  auto it = s_pads.find(instance);
  if (it == s_pads.end()) return false;
  // Looked up afresh because indexes move when other devices leave.
  const int index = device_index(instance);
  if (it->second->joystick) SDL_JoystickClose(it->second->joystick);
  const bool ok = index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
  delete it->second;
  // The entry goes whatever the detach returned, which lets the loop in psx_sdl_test_detach_all
  // end.
  s_pads.erase(it);
  return ok;
}

void psx_sdl_test_detach_all() {
  while (!s_pads.empty()) psx_sdl_test_detach_pad(s_pads.begin()->first);
}

void psx_sdl_test_set_button(int32_t instance, int button, bool down) {
  auto it = s_pads.find(instance);
  if (it != s_pads.end()) SDL_JoystickSetVirtualButton(it->second->joystick, button, down ? 1 : 0);
}

void psx_sdl_test_set_axis(int32_t instance, int axis, int16_t value) {
  auto it = s_pads.find(instance);
  if (it == s_pads.end()) return;
  int v = value;
  // A virtual pad's triggers are its joystick axes mapped onto 0..32767.
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
    // Stretches 0..32767 over the whole joystick range: 0 gives -32768, 16384 gives 0 and 32767
    // gives 32766. Negative input counts as 0.
    v = 2 * (value < 0 ? 0 : value) - 32768;
    if (v > 32767) v = 32767;
  }
  SDL_JoystickSetVirtualAxis(it->second->joystick, axis, static_cast<Sint16>(v));
}

void psx_sdl_test_flush_events() {
  // Pumping first brings waiting device changes into the queue, so the flush drops them too.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

bool psx_sdl_test_push_key_repeat(int scancode, int32_t keycode, uint16_t mod) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  // This flag is what tells a held key's repeat from its first press.
  e.key.repeat = 1;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.sym = keycode;
  e.key.keysym.mod = mod;
  return SDL_PushEvent(&e) == 1;
}
