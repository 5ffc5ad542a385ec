// The NES profile's keybinds.ini (see nes_binds.h).
#include "launcher/nes_binds.h"

#include <cstring>
#include <string>

#include "launcher/binds_file.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds.h"
#include "sdl/psx_sdl_input.h"

// Holds the NES key tables, Zapper flags and camera keys in static memory and mirrors them in an
// ini file. The getters load the file on first use through ensure, while vui_nes_binds_init always
// reloads: defaults go in first, then nes_kb_parse lays the file's lines over them. A setter
// changes the table and then writes just the affected keys through launcher_ini_kv_write. The
// array index is the link between everything: button b has its key name, default and current
// scancode at the same position.
const char* const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraKeyName[12] = {"look_up",  "look_down", "look_left",      "look_right",
                                           "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                           "sprite_smaller", "sprite_larger", "reset", "toggle"};

namespace {

// Indexed like kNesKbKeyName, so the first entry, 82, is "up" and the last, 49, is "select".
// Reordering either array alone would silently move the bindings.
constexpr int32_t kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int32_t kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
constexpr int32_t kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// Order in which the default file lists the buttons: a, b, select, start, up, down, left, right.
// It affects layout only, since parsing matches keys by name.
constexpr int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};

// Scancodes by player and button; 0 means no key and is written as "None".
int32_t s_nes_binds[4][8];
int32_t s_nes_camera_binds[12];
// Records which camera keys the last parsed text contained, so that init can add the others to the
// file.
bool s_nes_camera_seen[12];
int s_nes_zapper_mouse = 1, s_nes_zapper_crosshair = 1;
bool s_nes_binds_init = false;

// Players 3 and 4 start without keys. The seen flags are cleared here too, so a reload judges the
// new text alone; the Zapper flags are set by init itself.
void defaults() {
  std::memcpy(s_nes_binds[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
  std::memcpy(s_nes_binds[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
  std::memset(s_nes_binds[2], 0, sizeof s_nes_binds[2]);
  std::memset(s_nes_binds[3], 0, sizeof s_nes_binds[3]);
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof kNesCameraDefaults);
  std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
}

int nes_kb_name_to_scancode(const std::string& name) { return zelvarui_keybinds_name_to_scancode(name); }

// Code 0 skips the SDL lookup, and a code with an empty name also becomes "None", so a written
// line always has a value.
std::string key_name(int code) {
  const char* n = code ? psx_sdl_scancode_name(code) : "";
  return *n ? n : "None";
}

std::string path_of(const char* path) { return path && *path ? path : "keybinds.ini"; }

// Loads once. The path counts only for that load: a later call with another path still uses the
// tables in memory, until vui_nes_binds_init is called.
void ensure(const char* path) {
  if (!s_nes_binds_init) vui_nes_binds_init(path);
}

}  // namespace

// Overlays the tables without resetting them: a key absent from the text keeps its value, and of
// duplicate lines the last one wins. It must not depend on ensure, because init calls it while
// loading.
void nes_kb_parse(const std::string& text) {
  enum { kNone, kPlayer, kZapper, kCamera } kind = kNone;
  int player = 0;
  for (const BindsIniLine& l : binds_ini_lines(text, 255)) {
    if (l.section) {
      // An unknown section must end the previous one. Otherwise "a = a,b" under [gamepad1] would
      // be taken for a keyboard key if that section followed a player's.
      kind = kNone;
      for (int p = 1; p <= 4; ++p)
        if (l.name == "player" + std::to_string(p)) kind = kPlayer, player = p - 1;
      if (l.name == "zapper") kind = kZapper;
      if (l.name == "camera") kind = kCamera;
      continue;
    }
    if (kind == kNone) continue;
    const std::string& key = l.key;
    const std::string& value = l.value;
    if (kind == kPlayer) {
      for (int b = 0; b < 8; ++b)
        if (key == kNesKbKeyName[b]) s_nes_binds[player][b] = nes_kb_name_to_scancode(value);
    } else if (kind == kZapper) {
      // "Yes", "TRUE" and "1" switch an option on; anything else, such as "on" or an empty value,
      // switches it off.
      const std::string v = binds_lower(value.substr(0, 15));
      const int on = v == "true" || v == "1" || v == "yes" ? 1 : 0;
      if (key == "mouse") s_nes_zapper_mouse = on;
      if (key == "crosshair") s_nes_zapper_crosshair = on;
    } else {
      for (int a = 0; a < 12; ++a)
        if (key == kNesCameraKeyName[a]) {
          s_nes_camera_binds[a] = nes_kb_name_to_scancode(value);
          // Set whatever the value was, so a key deliberately left at "None" counts as present and
          // init does not write the default over it.
          s_nes_camera_seen[a] = true;
        }
    }
  }
}

// Prints the current tables, not the default constants. Init gets a default file from it only
// because defaults() has just run and nothing has been parsed.
std::string nes_kb_default_file() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // Only the first two players get sections here; players 3 and 4 have no keys by default, and
  // their lines are written when a bind is set or reset.
  for (int p = 0; p < 2; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int i : kRunnerOrder) out += std::string(kNesKbKeyName[i]) + " = " + key_name(s_nes_binds[p][i]) + "\n";
    out += "\n";
  }
  out += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int a = 0; a < 12; ++a) out += std::string(kNesCameraKeyName[a]) + " = " + key_name(s_nes_camera_binds[a]) + "\n";
  out += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
  // Fixed text that no table here backs; nes_kb_parse skips these sections.
  for (int n = 1; n <= 2; ++n)
    out += "[gamepad" + std::to_string(n) +
           "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  return out;
}

void vui_nes_binds_init(const char* path) {
  const std::string p = path_of(path);
  s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
  // Has to come before the parse, which fills in only what the file mentions.
  defaults();
  std::string text;
  const BindsRead r = binds_read(p.c_str(), &text);
  // Set whatever the read returned, so after a failed read the defaults stay in use and ensure
  // does not try again.
  s_nes_binds_init = true;
  if (r == BindsRead::ok) {
    nes_kb_parse(text);
    // Adds only the camera keys the file lacked, with their default values; lines the player
    // already has are not touched.
    for (int a = 0; a < 12; ++a)
      if (!s_nes_camera_seen[a])
        launcher_ini_kv_write(p.c_str(), "camera", kNesCameraKeyName[a], key_name(s_nes_camera_binds[a]).c_str());
  } else if (r == BindsRead::missing) {
    // Only a missing file is created. Any other read failure leaves the disk alone.
    binds_write(p.c_str(), nes_kb_default_file());
  }
}

int vui_nes_binds_get(const char* path, int player, int button) {
  ensure(path);
  // An index out of range gives 0, the same answer as an unbound button.
  return player >= 0 && player < 4 && button >= 0 && button < 8 ? s_nes_binds[player][button] : 0;
}

void vui_nes_binds_set(const char* path, int player, int button, int scancode) {
  ensure(path);
  if (player < 0 || player > 3 || button < 0 || button > 7) return;
  s_nes_binds[player][button] = scancode;
  // Sections count from 1, so player 0 is written under [player1].
  launcher_ini_kv_write(path_of(path).c_str(), ("player" + std::to_string(player + 1)).c_str(), kNesKbKeyName[button],
                        key_name(scancode).c_str());
}

void vui_nes_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player > 3) return;
  if (player == 0) std::memcpy(s_nes_binds[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
  if (player == 1) std::memcpy(s_nes_binds[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
  // Players 3 and 4 reset to no keys, which the loop below writes as eight "None" lines.
  if (player >= 2) std::memset(s_nes_binds[player], 0, sizeof s_nes_binds[player]);
  const std::string section = "player" + std::to_string(player + 1);
  for (int b = 0; b < 8; ++b)
    launcher_ini_kv_write(path_of(path).c_str(), section.c_str(), kNesKbKeyName[b], key_name(s_nes_binds[player][b]).c_str());
}

void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure(path);
  if (mouse) *mouse = s_nes_zapper_mouse;
  if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void vui_nes_zapper_set(const char* path, int mouse, int crosshair) {
  // Stored as exactly 0 or 1, and written as "true" or "false", both of which nes_kb_parse reads
  // back to the same value.
  s_nes_zapper_mouse = mouse ? 1 : 0;
  s_nes_zapper_crosshair = crosshair ? 1 : 0;
  launcher_ini_kv_write(path_of(path).c_str(), "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false");
  launcher_ini_kv_write(path_of(path).c_str(), "zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false");
}

int vui_nes_camera_bind_get(const char* path, int action) {
  ensure(path);
  return action >= 0 && action < 12 ? s_nes_camera_binds[action] : 0;
}

void vui_nes_camera_bind_set(const char* path, int action, int scancode) {
  ensure(path);
  if (action < 0 || action > 11) return;
  s_nes_camera_binds[action] = scancode;
  launcher_ini_kv_write(path_of(path).c_str(), "camera", kNesCameraKeyName[action], key_name(scancode).c_str());
}

// Restores all twelve keys in memory before writing them out one by one.
void vui_nes_camera_bind_reset(const char* path) {
  ensure(path);
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof kNesCameraDefaults);
  for (int a = 0; a < 12; ++a)
    launcher_ini_kv_write(path_of(path).c_str(), "camera", kNesCameraKeyName[a], key_name(s_nes_camera_binds[a]).c_str());
}
