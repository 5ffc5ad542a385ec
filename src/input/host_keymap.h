#pragma once
// The keyboard hotkeys of config.ini's [KeyMap] as host input matches them.
// Actions: 0 Fullscreen, 1 Turbo, 2 VolumeUp, 3 VolumeDown, 4 DisplayPerf,
// 5 Rewind, 6 SaveStateMenu, 7 Scanlines, 8 TurboToggle, 9 CaptureMark,
// 10 OpenLauncher, 11 MouseCapture, 12 ReplayRecord, 13 RuntimeMenu,
// 14 SwapControllerPorts, 15 AnalogMode, 16 QuickSave, 17 QuickLoad.

#include <cstddef>
#include <cstdint>
#include <string>

enum HostKeymapAction : int {
  kKeymapFullscreen = 0,
  kKeymapTurbo = 1,
  kKeymapVolumeUp = 2,
  kKeymapVolumeDown = 3,
  kKeymapDisplayPerf = 4,
  kKeymapRewind = 5,
  kKeymapSaveStateMenu = 6,
  kKeymapScanlines = 7,
  kKeymapTurboToggle = 8,
  kKeymapCaptureMark = 9,
  kKeymapOpenLauncher = 10,
  kKeymapMouseCapture = 11,
  kKeymapReplayRecord = 12,
  kKeymapRuntimeMenu = 13,
  kKeymapSwapControllerPorts = 14,
  kKeymapAnalogMode = 15,
  kKeymapQuickSave = 16,
  kKeymapQuickLoad = 17,
};

// Loads the [KeyMap] section of a config.ini (the defaults for null or an
// unreadable file).
void host_keymap_load(const char* path);
// Reads the lines of a config.ini text into the map (no clearing, no
// defaults: host_keymap_load does both around it).
void host_keymap_parse(const std::string& text);
// True when the key event matches the action's hotkey.
bool host_keymap_match_event(int action, int32_t keycode, int scancode, uint16_t mod);
// The same on the key code alone.
bool host_keymap_match(int action, int32_t keycode, uint16_t mod);
// True while the action's hotkey is held in `host_keys` (512 key flags by
// scancode, as psx_keybinds_host_keys gives them) with the modifier state.
bool host_keymap_down(int action, const uint8_t* host_keys, uint16_t mod);
// Writes the action's hotkey label ("Ctrl+F10") and returns the buffer.
const char* host_keymap_label(int action, char* buf, size_t size);
