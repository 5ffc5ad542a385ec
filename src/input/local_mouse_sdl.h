#pragma once
// The host side of the local mouse policy: the one policy object, the game
// window it captures the mouse in, and the host state it decides by. The
// host frame starts each frame with psx_local_mouse_begin, the event pump
// offers every event to psx_local_mouse_event, and the pad resolution folds
// the policy's stick values into port 1's right stick.

#include <cstdint>

struct PsxSdlWindow;
struct PsxSdlInputEvent;
struct RODIdeMousePolicy;

namespace psx {
class LocalMousePolicy;
}

void psx_local_mouse_begin(PsxSdlWindow* window, int enabled);
// 1 when the event is consumed (it goes no further).
int psx_local_mouse_event(const PsxSdlInputEvent& event);
void psx_local_mouse_pad(bool pad_valid, bool pad_analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
void psx_local_mouse_clear();
bool psx_local_mouse_installed();
void psx_local_mouse_reset();
// The glue's policy object (tests).
psx::LocalMousePolicy& psx_local_mouse_policy();

// Mod services.
int psx_mod_set_local_mouse_policy(const RODIdeMousePolicy* rec);
int psx_mod_set_local_mouse_persistent_capture(uint32_t on);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on);
