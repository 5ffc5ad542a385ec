// Stands in for the hotkey map of the menus library in the input tests: it
// defines every function of that unit, so the library's own (which matches
// nothing) is not linked here.
#include "input/fake_keymap.h"

#include <cstdio>
#include <map>
#include <string>

#include "input/host_keymap.h"

namespace {
struct Binding {
  int32_t keycode;
  uint16_t mod_any;
};
std::map<int, Binding> s_bindings;
std::map<int, std::string> s_labels;
std::map<int, bool> s_held;
}  // namespace

namespace fake_keymap {
void reset() {
  s_bindings.clear();
  s_labels.clear();
  s_held.clear();
}
void bind(int action, int32_t keycode, uint16_t mod_any) { s_bindings[action] = {keycode, mod_any}; }
void label(int action, const char* text) { s_labels[action] = text; }
void hold(int action, bool held) { s_held[action] = held; }
}  // namespace fake_keymap

void host_keymap_load(const char*) {}

bool host_keymap_match_event(int action, int32_t keycode, int, uint16_t mod) {
  auto it = s_bindings.find(action);
  if (it == s_bindings.end() || it->second.keycode != keycode) return false;
  return it->second.mod_any == 0 || (mod & it->second.mod_any) != 0;
}

bool host_keymap_down(int action, const uint8_t*, uint16_t) {
  auto it = s_held.find(action);
  return it != s_held.end() && it->second;
}

const char* host_keymap_label(int action, char* buf, size_t size) {
  if (!buf || size == 0) return "";
  auto it = s_labels.find(action);
  std::snprintf(buf, size, "%s", it == s_labels.end() ? "" : it->second.c_str());
  return buf;
}
