#pragma once
// The hotkey map as input tests see it: nothing matches until a test binds
// an action to a key (with the modifier bits it needs).

#include <cstdint>

namespace fake_keymap {
void reset();
void bind(int action, int32_t keycode, uint16_t mod_any = 0);
// Hotkey labels handed out by host_keymap_label.
void label(int action, const char* text);
// Actions held for host_keymap_down.
void hold(int action, bool held);
}  // namespace fake_keymap
