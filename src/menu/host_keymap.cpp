// Seam: the hotkey map is not built yet. Nothing is loaded, no key event
// matches an action, no hotkey is ever held, and every label is empty.
#include "menu/host_keymap.h"

void host_keymap_load(const char*) {}
bool host_keymap_match_event(int, int32_t, int, uint16_t) { return false; }
bool host_keymap_down(int, const uint8_t*, uint16_t) { return false; }
const char* host_keymap_label(int, char* buf, size_t size) {
  if (!buf || size == 0) return "";
  buf[0] = '\0';
  return buf;
}
