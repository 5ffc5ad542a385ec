// The N64 runner's input.cfg (see n64_binds.h).
#include "launcher/n64_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds_file.h"
#include "sdl/psx_sdl_input.h"

// The position in this list is the input number used by both default tables and s_binds, so all of
// them must keep one order; "C_UP", for example, is input 10. n64_parse compares these names
// exactly, case included.
const char* const kN64InputKey[18] = {"A",         "B",        "Z",      "START",   "DPAD_UP",  "DPAD_DOWN",
                                      "DPAD_LEFT", "DPAD_RIGHT", "L",    "R",       "C_UP",     "C_DOWN",
                                      "C_LEFT",    "C_RIGHT",  "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

namespace {

// kind is an index into kFieldToken and decides how code is read: a scancode, a button number or
// an axis number.
struct Slot {
  int kind, code;
};

constexpr Slot kNone{0, -1};
const Slot kN64DefaultsKb[18][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},   {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},   {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// Same layout as the keyboard table. Z fills both slots with {3, 4} and {3, 5}, which n64_text
// would write as axis+:4 and axis+:5.
const Slot kN64DefaultsPad[18][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}},  {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},   {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},   {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};
// The position equals the slot kind, so reordering the tokens would change the meaning of existing
// files and of the numeric kinds callers pass.
const char* const kFieldToken[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// Indexed by device, input, slot. It holds the live layout that every getter reads and every save
// writes out in full.
Slot s_binds[2][18][2];
bool s_init = false;
std::string s_path;

void defaults(int device) {
  for (int i = 0; i < 18; ++i)
    for (int s = 0; s < 2; ++s) s_binds[device][i][s] = device == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s];
}

std::string path_of(const char* path) { return path && *path ? path : "input.cfg"; }

// Loads only once. After that the path argument of get, set and reset has no effect, and saves go
// to the path held in s_path until vui_n64_binds_init is called again.
void ensure(const char* path) {
  if (!s_init) vui_n64_binds_init(path);
}

bool in_range(int device, int input, int slot) {
  return device >= 0 && device < 2 && input >= 0 && input < 18 && slot >= 0 && slot < 2;
}

void save_file() { binds_write(s_path.c_str(), n64_text()); }

}  // namespace

// Starting from the defaults means an absent line keeps its default and empty text gives the
// complete default layout. A malformed line is skipped without touching its slot.
void n64_parse(const std::string& text) {
  defaults(0);
  defaults(1);
  for (const std::string& raw : binds_lines(text, 255)) {
    // A carriage return left at the end would make "none\r" miss its comparison and "key:27\r"
    // fail the end-of-number check below, so both lines would be dropped.
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string left = line.substr(0, eq), field = line.substr(eq + 1);
    // Splits at the first and last dot: "kb.C_UP.0" gives "kb", "C_UP" and "0". With one dot both
    // positions are equal and the line is skipped.
    const size_t first = left.find('.'), last = left.rfind('.');
    if (first == std::string::npos || first == last) continue;
    const std::string dev = left.substr(0, first), input = left.substr(first + 1, last - first - 1),
                      idx = left.substr(last + 1);
    const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int in = -1;
    for (int i = 0; i < 18; ++i)
      if (input == kN64InputKey[i]) in = i;
    if (device < 0 || in < 0 || (idx != "0" && idx != "1")) continue;
    const int slot = idx[0] - '0';
    Slot value{0, -1};
    if (field != "none") {
      const size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      const std::string token = field.substr(0, colon), number = field.substr(colon + 1);
      char* end = nullptr;
      const long code = std::strtol(number.c_str(), &end, 10);
      int kind = 0;
      for (int k = 1; k < 8; ++k)
        if (token == kFieldToken[k]) kind = k;
      // The empty check is needed because strtol accepts "" as 0 with nothing left over. The range
      // check also rejects the clamped result of an overflowing number, so the cast to int keeps
      // the value.
      if (kind == 0 || number.empty() || *end || code < -1000000 || code > 1000000) continue;
      value = Slot{kind, static_cast<int>(code)};
    }
    s_binds[device][in][slot] = value;
    // Giving slot 0 drops the default alternative: "kb.Z.0=key:29" alone leaves Z without its
    // default second key 44. A slot 1 line must therefore come after its slot 0 line, which is the
    // order n64_text writes.
    if (slot == 0) s_binds[device][in][1] = Slot{0, -1};
  }
}

std::string n64_text() {
  std::string out =
      "# brightmoor input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 18; ++i)
      for (int s = 0; s < 2; ++s) {
        const Slot& v = s_binds[d][i][s];
        // An unbound slot whose default binds something is written as
        // "none", so the player's choice survives the next load.
        const Slot& def = d == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s];
        if (v.kind == 0 && def.kind == 0) continue;
        // vui_n64_binds_set stores any kind unchecked; the 1 to 7 test keeps the token index
        // inside the table and writes other kinds as "none".
        const std::string field =
            v.kind >= 1 && v.kind <= 7 ? std::string(kFieldToken[v.kind]) + ":" + std::to_string(v.code) : "none";
        out += std::string(d == 0 ? "kb" : "pad") + "." + kN64InputKey[i] + "." + std::to_string(s) + "=" + field + "\n";
      }
  return out;
}

// Each call replaces the layout in memory with what the file holds. If nothing is read, the text
// stays empty and the defaults apply.
void vui_n64_binds_init(const char* path) {
  s_path = path_of(path);
  std::string text;
  binds_read_whole(s_path.c_str(), &text);
  n64_parse(text);
  s_init = true;
}

// Both outputs are preset to unbound, so an out-of-range request still yields kind 0 and code -1.
// Either pointer may be null.
void vui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code) {
  if (kind) *kind = 0;
  if (code) *code = -1;
  ensure(path);
  if (!in_range(device, input, slot)) return;
  if (kind) *kind = s_binds[device][input][slot].kind;
  if (code) *code = s_binds[device][input][slot].code;
}

// Changes only the named slot; unlike parsing, setting slot 0 leaves slot 1 alone. Kind 0 unbinds,
// and out-of-range indexes return before anything is written.
void vui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code) {
  ensure(path);
  if (!in_range(device, input, slot)) return;
  s_binds[device][input][slot] = Slot{kind, code};
  save_file();
}

// Restores one device but saves both, so the other device's current binds are written back as they
// are.
void vui_n64_binds_reset_device(const char* path, int device) {
  ensure(path);
  if (device < 0 || device > 1) return;
  defaults(device);
  save_file();
}

void vui_n64_binds_label(int kind, int code, char* out, std::size_t size) {
  if (!out || size == 0) return;
  static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                           "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                           "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  // Indexed by axis number, as is kMinus: kind 3 with code 3 reads "R-Stick Down", kind 4 with
  // code 3 "R-Stick Up". Axes 4 and 5 have the same label in both directions.
  static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  char buf[64];
  switch (kind) {
    case 1: {
      const char* n = psx_sdl_scancode_name(code);
      // An empty name falls back to the number, such as "Key 300", so a bound key never shows as
      // blank.
      if (*n)
        std::snprintf(buf, sizeof buf, "%s", n);
      else
        std::snprintf(buf, sizeof buf, "Key %d", code);
      break;
    }
    case 2: std::snprintf(buf, sizeof buf, "%s", code >= 0 && code < 15 ? kButtons[code] : "Button"); break;
    case 3: std::snprintf(buf, sizeof buf, "%s", code >= 0 && code < 6 ? kPlus[code] : "Axis+"); break;
    case 4: std::snprintf(buf, sizeof buf, "%s", code >= 0 && code < 6 ? kMinus[code] : "Axis-"); break;
    case 5: std::snprintf(buf, sizeof buf, "Btn %d", code); break;
    case 6: std::snprintf(buf, sizeof buf, "Axis %d+", code); break;
    case 7: std::snprintf(buf, sizeof buf, "Axis %d-", code); break;
    default: std::snprintf(buf, sizeof buf, "\u2014"); break;
  }
  binds_copy(out, size, buf);
}
