/*
 * Maps keyboard keys and mouse buttons to pad buttons, stick directions and GunCon inputs for each
 * player, and keeps the map in an ini file. psx_keybinds_init finds the file and parses it into
 * static tables, or writes it when it is missing; the pad word, stick and GunCon queries then test
 * those tables against a key array and the mouse buttons. A control is one number throughout: 0
 * none, 1 to 511 a scancode, 513 to 517 a mouse button. A session map replaces a player's saved
 * binds without reaching the file, and a suppressed control reads as up until it is released.
 */
#include "input/psx_keybinds.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "input/input_host_link.h"
#include "sdl/psx_sdl_input.h"

namespace {

// key is the word used in the file and must be lower case, since the parser lowers what it reads
// before comparing. bit is the input's place in the pad word, 0 for stick directions.
struct ButtonInfo {
  const char* key;
  const char* label;
  uint16_t bit;
};

// The position in this table is the input number. Entries 0 to 3 must stay the d-pad and 0 to 15
// the inputs with a pad bit, because loops below stop at 4 and 16; entries 16 to 23 must match
// kLsUp to kRsDown, and kDefaultMap follows the same order.
constexpr ButtonInfo s_buttons[kKeybindInputs] = {
    {"up", "Up", 0x0010},          {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},      {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},  {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},          {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},          {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},  {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// Up, Down, Left, Right, X, S, Z, A, Q, W, E, R, T, Y, Return, Right Shift,
// the arrows again for the left stick, nothing for the right stick.
constexpr int kDefaultMap[kKeybindInputs] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                             23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

// Shares its order with s_guncon_defaults, and the names must be lower case for the parser to
// match them.
constexpr const char* s_guncon_names[kKeybindGunconInputs] = {"trigger", "a", "b", "no_light",
                                                            "offscreen_shot"};
// Mouse1; Mouse3, A; Mouse2, D; Mouse4; W.
constexpr int s_guncon_defaults[kKeybindGunconInputs][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};

// The stick-direction inputs.
constexpr int kLsUp = 16, kLsDown = 17, kLsLeft = 18, kLsRight = 19;
constexpr int kRsUp = 20, kRsDown = 21, kRsLeft = 22, kRsRight = 23;

int s_binds[kKeybindPlayers][kKeybindInputs];
int s_alt_binds[kKeybindPlayers][kKeybindInputs];
// Holds one control per input, with no alternates; it counts only while the player's
// s_session_active flag is set.
int s_session_binds[kKeybindPlayers][kKeybindInputs];
bool s_session_active[kKeybindPlayers];
int s_guncon[kKeybindGunconInputs][2];
// Indexed by player - 1 and then by control number. Entry 0 is never set, so it can stand in for
// controls out of range.
uint8_t s_suppressed[kKeybindPlayers][kKeybindControls];
std::string s_ini_path;
bool s_tables_ready = false;

// The header comment block of the file: its first 17 lines.
constexpr const char* kHeader =
    "# Kestralon Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// Opens the [guncon] section itself, so the GunCon lines must follow it directly in the written
// text.
constexpr const char* kGunconComment =
    "[guncon]\n"
    "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
    "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
    "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
    "# offscreen_shot: held, no light AND trigger (Ashgrove walks).\n";

void reset_tables() {
  for (int p = 0; p < kKeybindPlayers; ++p) {
    std::memcpy(s_binds[p], kDefaultMap, sizeof kDefaultMap);
    std::memset(s_alt_binds[p], 0, sizeof s_alt_binds[p]);
    std::memset(s_session_binds[p], 0, sizeof s_session_binds[p]);
    s_session_active[p] = false;
  }
  std::memcpy(s_guncon, s_guncon_defaults, sizeof s_guncon);
  std::memset(s_suppressed, 0, sizeof s_suppressed);
  s_tables_ready = true;
}

void ensure_tables() {
  if (!s_tables_ready) reset_tables();
}

bool valid_player(int player) { return player >= 1 && player <= kKeybindPlayers; }
bool valid_input(int input) { return input >= 0 && input < kKeybindInputs; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The held test of one control for a player (1-5): a suppressed control
// counts as not held and its flag clears once it is seen released.
bool control_held(const uint8_t* keys, int player, int control) {
  // An out-of-range control borrows entry 0 to keep the index inside the table, and is then
  // answered as not held below.
  uint8_t& flag = s_suppressed[player - 1][control >= 0 && control < kKeybindControls ? control : 0];
  if (control == 512) {
    flag = 0;
    return false;
  }
  bool down = false;
  // Mouse controls count up from bit 0 of the button mask: 513 tests bit 0 and 515 tests bit 2.
  // They do not look at keys.
  if (control >= 513 && control <= 517) {
    down = (psx_sdl_mouse_buttons() >> (control - 513)) & 1u;
  } else if (control >= 1 && control <= 511) {
    down = keys && keys[control] != 0;
  } else {
    return false;
  }
  // The call that sees the release clears the flag and still answers false; the next press counts
  // again.
  if (flag) {
    if (!down) flag = 0;
    return false;
  }
  return down;
}

bool input_held(const uint8_t* keys, int player, int input) {
  const int p = player - 1;
  // A session map hides both the primary and the alternate binds of the player.
  if (s_session_active[p]) return control_held(keys, player, s_session_binds[p][input]);
  const bool primary = control_held(keys, player, s_binds[p][input]);
  // Both controls are tested before they are combined. A short-circuit would skip the alternate
  // while the primary is held, and its suppression flag could miss the release.
  const bool alternate = control_held(keys, player, s_alt_binds[p][input]);
  return primary || alternate;
}

// Section selection while reading: -2 none (lines ignored), -1 GunCon,
// 0..4 a player.
int section_target(const std::string& name) {
  if (name == "guncon") return -1;
  if (name.rfind("player", 0) == 0) {
    // Reads the digits after "player": "player3" gives 2, while "player9" is beyond the player
    // range and falls through to -2, so its lines are ignored here and kept by foreign_sections.
    // Section names are matched with their case.
    const long n = std::strtol(name.c_str() + 6, nullptr, 10);
    if (n >= 1 && n <= kKeybindPlayers) return static_cast<int>(n - 1);
  }
  return -2;
}

// The section name of a line that opens one ("[name]..."), or false.
bool section_name(const std::string& line, std::string* name) {
  if (line.empty() || line[0] != '[') return false;
  // Without a closing bracket the rest of the line is the name. In "[guncon]" the bracket is at 7,
  // so 6 characters are taken.
  const size_t close = line.find(']');
  *name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  return true;
}

// Splits text into lines (without their line feeds or carriage returns).
// A line longer than 255 characters is cut there rather than carried on as
// a line of its own.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 255) line.resize(255);
    out.push_back(std::move(line));
    pos = end + 1;
  }
  return out;
}

std::string derive_ini_path(const char* anchor) {
  // A trailing separator marks a directory even if it does not exist yet. An anchor that is an
  // existing directory gets the file inside it; for anything else the last component is replaced,
  // so "/games/app" gives "/games/keybinds.ini". With no separator the file lands in the working
  // directory.
  if (!anchor || !*anchor) return "keybinds.ini";
  const std::string a = anchor;
  if (a.back() == '/' || a.back() == '\\') return a + "keybinds.ini";
  struct stat st {};
  if (::stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return a + "/keybinds.ini";
  const size_t sep = a.find_last_of("/\\");
  if (sep == std::string::npos) return "keybinds.ini";
  return a.substr(0, sep + 1) + "keybinds.ini";
}

// Sections of an existing file that the binds do not own, verbatim.
std::string foreign_sections(const std::string& path) {
  std::string text;
  if (psx::read_bounded_file_status(path, kKeybindsFile, &text, nullptr) != psx::BoundedRead::ok) return {};
  std::string out;
  // Text before the first header, and the whole of the player and GunCon sections, is dropped
  // because psx_keybinds_text writes that part anew. Keeping it would double it on each save.
  bool keep = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string raw = text.substr(pos, next - pos);
    std::string name;
    if (section_name(trim(raw), &name)) keep = section_target(name) == -2;
    if (keep) {
      out += raw;
      // Ends an unfinished last line, so that the kept text always closes with a line feed.
      if (end == std::string::npos) out += '\n';
    }
    pos = next;
  }
  return out;
}

bool write_ini() {
  ensure_tables();
  // The old file is read for its foreign sections before the write replaces it; the other order
  // would lose them.
  const std::string text = psx_keybinds_text() + foreign_sections(s_ini_path);
  std::string error;
  if (!psx::atomic_write_file(s_ini_path, text, &error)) {
    std::fprintf(stderr, "[Keybinds] Could not write %s: %s\n", s_ini_path.c_str(), error.c_str());
    return false;
  }
  std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
  return true;
}

}  // namespace

std::string keybinds_anchor(const char* argv0) {
  const InputHostLink& link = input_host_link();
  const std::string dir = link.user_data_dir ? link.user_data_dir() : std::string();
  // The added slash makes derive_ini_path take this as a directory without asking the file system.
  // Otherwise the file goes next to the program.
  if (!dir.empty()) return dir + "/";
  return argv0 ? argv0 : "";
}

int psx_keybinds_control_from_name(const char* name) {
  if (!name) return 0;
  const std::string n = trim(name);
  if (n.empty()) return 0;
  // SDL's own names come first and the aliases only fill in what SDL does not know. An unknown
  // name ends as 0, which leaves the input unbound rather than reporting an error.
  if (const int sc = psx_sdl_scancode_from_name(n.c_str()); sc > 0) return sc;
  if (n.size() > 31) return 0;
  struct Alias {
    const char* name;
    int control;
  };
  static constexpr Alias kAliases[] = {
      {"enter", 40},      {"return", 40},      {"tab", 43},          {"space", 44},
      {"lshift", 225},    {"rshift", 229},     {"lctrl", 224},       {"rctrl", 228},
      {"lalt", 226},      {"ralt", 230},       {"backslash", 49},    {"escape", 41},
      {"esc", 41},        {"backspace", 42},   {"none", 0},          {"mouse1", 513},
      {"mouse2", 514},    {"mouse3", 515},     {"mouse4", 516},      {"mouse5", 517},
      {"lmb", 513},       {"mouse left", 513}, {"mmb", 514},         {"mouse middle", 514},
      {"rmb", 515},       {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
      {"comma", 54},      {"keypad comma", 133},
  };
  const std::string l = lower(n);
  for (const Alias& a : kAliases)
    if (l == a.name) return a.control;
  return 0;
}

// Must give names that psx_keybinds_control_from_name reads back to the same control: 515 becomes
// "Mouse3", which the alias table turns into 515 again.
std::string psx_keybinds_control_name(int control) {
  if (control == 0) return "None";
  if (control >= 513 && control <= 517) return "Mouse" + std::to_string(control - 512);
  // SDL names these keys with a comma, which separates a primary from an
  // alternate key in the file.
  if (control == 54) return "Comma";
  if (control == 133) return "Keypad Comma";
  const char* n = psx_sdl_scancode_name(control);
  // A name with a comma would be split in two when read back, so it is written as "None", like a
  // control without a name.
  return (n && *n && !std::strchr(n, ',')) ? n : "None";
}

// Writes the saved binds even while a session map is active, so a session never leaks into the
// file. An alternate is written only when set; reading a line without one sets it to 0.
std::string psx_keybinds_text() {
  ensure_tables();
  std::string out = kHeader;
  char line[128];
  for (int p = 0; p < kKeybindPlayers; ++p) {
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int i = 0; i < kKeybindInputs; ++i) {
      const std::string primary = psx_keybinds_control_name(s_binds[p][i]);
      if (s_alt_binds[p][i] != 0)
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", s_buttons[i].key, primary.c_str(),
                      psx_keybinds_control_name(s_alt_binds[p][i]).c_str());
      else
        std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[i].key, primary.c_str());
      out += line;
    }
    out += "\n";
  }
  out += kGunconComment;
  for (int g = 0; g < kKeybindGunconInputs; ++g) {
    const std::string primary = psx_keybinds_control_name(s_guncon[g][0]);
    if (s_guncon[g][1] != 0)
      std::snprintf(line, sizeof line, "%-14s = %s, %s\n", s_guncon_names[g], primary.c_str(),
                    psx_keybinds_control_name(s_guncon[g][1]).c_str());
    else
      std::snprintf(line, sizeof line, "%-14s = %s\n", s_guncon_names[g], primary.c_str());
    out += line;
  }
  out += "\n";
  return out;
}

void psx_keybinds_parse(const std::string& text) {
  ensure_tables();
  // GunCon binds go back to their defaults before parsing, whereas player binds that the text does
  // not mention keep their current values.
  std::memcpy(s_guncon, s_guncon_defaults, sizeof s_guncon);
  int target = -2;
  for (const std::string& raw : split_lines(text)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string name;
    if (section_name(line, &name)) {
      target = section_target(name);
      continue;
    }
    // The first equals sign splits the line, so "cross = =" binds the equals key. Lines outside a
    // known section are skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || target == -2) continue;
    const std::string key = lower(trim(std::string_view(line).substr(0, eq)));
    const std::string value = trim(std::string_view(line).substr(eq + 1));
    // Only the first comma separates: "X, Mouse1" gives primary 27 and alternate 513. Without a
    // comma the whole value is the primary.
    const size_t comma = value.find(',');
    const std::string first = trim(std::string_view(value).substr(0, comma));
    const int primary = psx_keybinds_control_from_name(first.c_str());
    const int alternate =
        comma == std::string::npos
            ? 0
            : psx_keybinds_control_from_name(trim(std::string_view(value).substr(comma + 1)).c_str());
    if (target == -1) {
      for (int g = 0; g < kKeybindGunconInputs; ++g)
        if (key == s_guncon_names[g]) {
          s_guncon[g][0] = primary;
          s_guncon[g][1] = alternate;
        }
      continue;
    }
    for (int i = 0; i < kKeybindInputs; ++i)
      if (key == s_buttons[i].key) {
        // A repeated key overwrites the earlier one, alternate included, so the last line wins.
        s_binds[target][i] = primary;
        s_alt_binds[target][i] = alternate;
      }
  }
  // A player left with no primary bind at all gets the default map back. Alternates do not count
  // here and are not changed, so a slot bound only through alternates gains the default primaries
  // beside them.
  for (int p = 0; p < kKeybindPlayers; ++p) {
    bool empty = true;
    for (int i = 0; i < kKeybindInputs; ++i) empty = empty && s_binds[p][i] == 0;
    if (empty) std::memcpy(s_binds[p], kDefaultMap, sizeof kDefaultMap);
  }
}

void psx_keybinds_init(const char* anchor) {
  ensure_tables();
  s_ini_path = derive_ini_path(anchor);
  if (s_ini_path.size() > 1023) {
    std::fprintf(stderr, "[Keybinds] Path too long; keybinds not loaded: %.64s...\n", s_ini_path.c_str());
    // With the path cleared, a later psx_keybinds_save falls back to keybinds.ini in the working
    // directory.
    s_ini_path.clear();
    return;
  }
  std::string text;
  switch (psx::read_bounded_file_status(s_ini_path, kKeybindsFile, &text, nullptr)) {
    case psx::BoundedRead::ok:
      psx_keybinds_parse(text);
      std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
      return;
    case psx::BoundedRead::missing:
      // Creates the file from the current tables, which gives the user something to edit.
      write_ini();
      return;
    case psx::BoundedRead::refused:
    case psx::BoundedRead::unreadable:
      // Something is there that cannot be read as a binds file: it is left
      // alone (never overwritten) and the current binds stay.
      std::fprintf(stderr, "[Keybinds] Cannot read %s (not a readable file of at most %zu bytes); using "
                           "the current binds\n",
                   s_ini_path.c_str(), kKeybindsFileLimit);
      return;
  }
}

void psx_keybinds_save() {
  if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
  write_ini();
}

// The pointer belongs to the stored path and is good only until init, save or reset changes it. It
// is an empty string before init.
const char* psx_keybinds_path() { return s_ini_path.c_str(); }

// Also drops session maps and suppression flags, and forgets the path, so init must run again
// before a save reaches the same file.
void psx_keybinds_reset_all() {
  reset_tables();
  s_ini_path.clear();
}

uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
  // Without a key array nothing is reported, mouse binds included.
  if (!keys || !valid_player(player)) return 0xFFFF;
  ensure_tables();
  // The word is active low: all bits set means nothing is held, and each held input clears its
  // bit. Cross alone gives 0xFFFF & ~0x4000 = 0xBFFF.
  uint16_t word = 0xFFFF;
  for (int i = 0; i < 16; ++i)
    if (input_held(keys, player, i)) word &= static_cast<uint16_t>(~s_buttons[i].bit);
  return word;
}

// Only held directions are written, so the caller must fill sticks first, with centred values or a
// gamepad's; whatever is not overridden here stays as it was. Bytes 0 and 1 are the left stick's
// horizontal and vertical axes, 2 and 3 the right stick's.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]) {
  if (!keys || !sticks || !valid_player(player)) return;
  ensure_tables();
  // ls_left / ls_right, ls_up / ls_down, rs_left / rs_right, rs_up / rs_down:
  // the second of each pair wins.
  if (input_held(keys, player, kLsLeft)) sticks[0] = 0;
  if (input_held(keys, player, kLsRight)) sticks[0] = 255;
  if (input_held(keys, player, kLsUp)) sticks[1] = 0;
  if (input_held(keys, player, kLsDown)) sticks[1] = 255;
  if (input_held(keys, player, kRsLeft)) sticks[2] = 0;
  if (input_held(keys, player, kRsRight)) sticks[2] = 255;
  if (input_held(keys, player, kRsUp)) sticks[3] = 0;
  if (input_held(keys, player, kRsDown)) sticks[3] = 255;
}

bool psx_keybinds_dpad_active(const uint8_t* keys, int player) {
  if (!keys || !valid_player(player)) return false;
  ensure_tables();
  for (int i = 0; i < 4; ++i)
    if (input_held(keys, player, i)) return true;
  return false;
}

// The gun has one set of binds, not one per player, and uses player 1's suppression flags. As in
// input_held, both controls are tested so that both flags see a release.
bool psx_keybinds_guncon_held(const uint8_t* keys, int input) {
  if (!keys || input < 0 || input >= kKeybindGunconInputs) return false;
  ensure_tables();
  const bool primary = control_held(keys, 1, s_guncon[input][0]);
  const bool alternate = control_held(keys, 1, s_guncon[input][1]);
  return primary || alternate;
}

int psx_keybinds_guncon_get(int input, bool alternate) {
  if (input < 0 || input >= kKeybindGunconInputs) return 0;
  ensure_tables();
  return s_guncon[input][alternate ? 1 : 0];
}

const char* psx_keybinds_guncon_name(int input) {
  return (input >= 0 && input < kKeybindGunconInputs) ? s_guncon_names[input] : "?";
}

// Gives host code a copy of the keyboard in which player 1's suppressed keys look released. It
// only reads the flags; they are cleared elsewhere, when control_held sees the key up. Both arrays
// must hold kPsxSdlKeyCount bytes.
void psx_keybinds_host_keys(const uint8_t* source, uint8_t* destination) {
  if (!destination) return;
  if (!source) {
    std::memset(destination, 0, kPsxSdlKeyCount);
    return;
  }
  std::memcpy(destination, source, kPsxSdlKeyCount);
  for (int c = 1; c < kPsxSdlKeyCount; ++c)
    if (s_suppressed[0][c]) destination[c] = 0;
}

// Meant for a control that is down now: if it is already up, the next test just clears the flag.
// The flag of a control that no tested input is bound to stays set until
// psx_keybinds_release_control or a full reset.
void psx_keybinds_suppress_control(int player, int control) {
  if (valid_player(player) && control >= 1 && control <= 517) s_suppressed[player - 1][control] = 1;
}

void psx_keybinds_release_control(int player, int control) {
  if (valid_player(player) && control >= 1 && control <= 517) s_suppressed[player - 1][control] = 0;
}

bool psx_keybinds_control_suppressed(int player, int control) {
  return valid_player(player) && control >= 1 && control <= 517 && s_suppressed[player - 1][control] != 0;
}

// Exposes the live primary table, indexed by player - 1; later rebinds show through the pointer.
// Alternates and session maps are not in it.
const int (*psx_keybinds_get())[kKeybindInputs] {
  ensure_tables();
  return s_binds;
}

int psx_keybinds_button_count() { return kKeybindInputs; }
const char* psx_keybinds_button_name(int input) { return valid_input(input) ? s_buttons[input].key : "?"; }
const char* psx_keybinds_button_label(int input) { return valid_input(input) ? s_buttons[input].label : "?"; }

int psx_keybinds_get_button(int player, int input) {
  if (!valid_player(player) || !valid_input(input)) return 0;
  ensure_tables();
  return s_binds[player - 1][input];
}

// A player out of range reads slot 1 here, whereas psx_keybinds_get_button answers 0.
int psx_keybinds_get_button_alt(int player, int input) {
  if (!valid_input(input)) return 0;
  ensure_tables();
  return s_alt_binds[valid_player(player) ? player - 1 : 0][input];
}

void psx_keybinds_set_button(int player, int input, int control) {
  if (!valid_input(input) || !valid_player(player)) return;
  ensure_tables();
  int* primary = s_binds[player - 1];
  int* alternate = s_alt_binds[player - 1];
  if (control != 0) {
    // Takes the control away from the player's other inputs, and from this input's own alternate,
    // so that one key does not drive two inputs after a rebind. With the default map, giving cross
    // the up arrow (82) unbinds both up and ls_up. Other players and the GunCon binds are not
    // touched, and the file changes only on a save.
    for (int i = 0; i < kKeybindInputs; ++i) {
      if (i != input && primary[i] == control) primary[i] = 0;
      if (alternate[i] == control) alternate[i] = 0;
    }
  }
  primary[input] = control;
}

void psx_keybinds_set_button_alt(int player, int input, int control) {
  if (!valid_input(input)) return;
  ensure_tables();
  if (control != 0 && valid_player(player)) {
    int* primary = s_binds[player - 1];
    int* alternate = s_alt_binds[player - 1];
    for (int i = 0; i < kKeybindInputs; ++i) {
      // Includes this input's own primary: choosing the same key as alternate moves it there and
      // leaves the primary unbound.
      if (primary[i] == control) primary[i] = 0;
      if (i != input && alternate[i] == control) alternate[i] = 0;
    }
  }
  s_alt_binds[valid_player(player) ? player - 1 : 0][input] = control;
}

// Changes the saved tables in memory only. An active session map keeps hiding them until it is
// cleared.
void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  ensure_tables();
  std::memcpy(s_binds[player - 1], kDefaultMap, sizeof kDefaultMap);
  std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[player - 1]);
}

// map must hold kKeybindInputs control numbers in the order of s_buttons, with 0 for none. They
// are copied, so the caller may free the array afterwards.
bool psx_keybinds_set_session_player(int player, const int* map) {
  if (!valid_player(player) || !map) return false;
  ensure_tables();
  std::memcpy(s_session_binds[player - 1], map, sizeof s_session_binds[player - 1]);
  s_session_active[player - 1] = true;
  return true;
}

// Dropping the flags is enough to bring the saved binds back, since a session never changes them;
// the old maps stay in memory unread.
void psx_keybinds_clear_session_players() {
  for (bool& active : s_session_active) active = false;
}
