// The generic keybinds file (see keybinds.h).
#include "launcher/keybinds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds_file.h"
#include "sdl/psx_sdl_input.h"

namespace {

// Keeps a table of SDL scancodes, eight players by sixteen buttons, and moves it between memory
// and an INI text. Init picks the file, then parses it over the table, or writes the table out
// when the file is missing. The setters change memory only, so an edit lasts past the run only if
// save is called. Reading a player combines that player's row with an SDL key-state array into a
// pad word.
struct Button {
  const char* name;
  int index;
};
// The null name ends the loops over this table. Its order is the order of the lines in the file,
// while index is the column in a row of s_binds.
const Button s_buttons[] = {{"a", 0},     {"b", 1},     {"x", 2},      {"y", 3},       {"l", 4},  {"r", 5},
                            {"start", 6}, {"select", 7}, {"up", 8},    {"down", 9},    {"left", 10},
                            {"right", 11}, {"l2", 12},  {"r2", 13},    {"l3", 14},     {"r3", 15}, {nullptr, 0}};

// Indexed by Button::index: start (6) is 40, Return, and the zeros at 14 and 15 leave l3 and r3
// unbound.
constexpr int32_t kDefaultRow[16] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

int32_t s_binds[8][16];
bool s_binds_ready = false;
std::string s_ini_path;
// Bit n - 3 is set when the file had a section for player n, so [player5] sets bit 2. It keeps
// that section in the written text even when all its buttons are unbound.
unsigned s_extra_named = 0;

constexpr const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

void default_row(int row, int32_t out[16]) {
  if (row <= 1)
    std::memcpy(out, kDefaultRow, sizeof kDefaultRow);
  else
    std::memset(out, 0, sizeof(int32_t) * 16);
}

// The functions that use the table call this first, so they work before init. The flag stops a
// later call from putting the defaults back over edits.
void ensure_table() {
  if (s_binds_ready) return;
  for (int r = 0; r < 8; ++r) default_row(r, s_binds[r]);
  s_binds_ready = true;
}

// Players count from 1; a number outside 1 to 8 falls back to row 0, player 1.
int row_of(int player) { return player >= 2 && player <= 8 ? player - 1 : 0; }

}  // namespace

int zelvarui_keybinds_name_to_scancode(const std::string& value) {
  if (value.empty()) return 0;
  if (const int sc = psx_sdl_scancode_from_name(value.c_str()); sc > 0) return sc;
  static const struct {
    const char* name;
    int code;
  } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},      {"space", 44}, {"lshift", 225},
                  {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},  {"backslash", 49}, {"escape", 41},
                  {"esc", 41},    {"backspace", 42}};
  // The cut at 31 characters cannot create a false match, because the aliases are all shorter.
  const std::string l = binds_lower(value.substr(0, 31));
  for (const auto& a : kAliases)
    if (l == a.name) return a.code;
  return 0;
}

namespace {

std::string block(const char* section, int row) {
  std::string out = std::string("[") + section + "]\n";
  char line[96];
  for (const Button* b = s_buttons; b->name; ++b) {
    const char* n = psx_sdl_scancode_name(s_binds[row][b->index]);
    std::snprintf(line, sizeof line, "%-7s = %s\n", b->name, s_binds[row][b->index] && *n ? n : "None");
    out += line;
  }
  return out + "\n";
}

// Writes whatever the table holds now: init uses it for a missing file, save for an edited table.
void write_defaults() {
  binds_write(s_ini_path.c_str(), zelvarui_keybinds_text());
  std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

}  // namespace

void zelvarui_keybinds_parse(const std::string& text) {
  ensure_table();
  int row = -1;
  for (const BindsIniLine& l : binds_ini_lines(text, 255)) {
    if (l.section) {
      // Cleared first, so lines under an unknown section are dropped instead of landing in the
      // previous player's row.
      row = -1;
      if (l.name == "player1") row = 0;
      if (l.name == "player2") row = 1;
      for (int n = 3; n <= 8; ++n)
        if (l.name == "player" + std::to_string(n)) {
          row = n - 1;
          s_extra_named |= 1u << (n - 3);
        }
      continue;
    }
    if (row < 0) continue;
    // Buttons the text does not mention keep their keys, and a repeated line wins over the earlier
    // one. An unknown key name stores 0, which unbinds the button.
    for (const Button* b = s_buttons; b->name; ++b)
      if (l.key == b->name) s_binds[row][b->index] = zelvarui_keybinds_name_to_scancode(l.value);
  }
}

void zelvarui_keybinds_init(const char* path) {
  ensure_table();
  s_ini_path = "keybinds.ini";
  if (path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* sep = back > slash ? back : slash;
    // Keeps the directory with its separator: "cfg/config.ini" gives "cfg/keybinds.ini". A path
    // without a directory, or with one too long, leaves the bare name.
    if (sep && sep - path <= 497) s_ini_path = std::string(path, static_cast<size_t>(sep - path) + 1) + "keybinds.ini";
  }
  s_extra_named = 0;
  std::string text;
  const BindsRead r = binds_read(s_ini_path.c_str(), &text);
  if (r == BindsRead::missing) {
    write_defaults();
    return;
  }
  // A file that exists but could not be read is not replaced with defaults; the table stays as it
  // was.
  if (r != BindsRead::ok) return;
  zelvarui_keybinds_parse(text);
  std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

// Points at the live table, so later edits show through it. Row 0 is player 1.
const int32_t (*zelvarui_keybinds_get())[16] {
  ensure_table();
  return s_binds;
}

int zelvarui_keybinds_button_count() { return 16; }

const char* zelvarui_keybinds_button_name(int index) {
  for (const Button* b = s_buttons; b->name; ++b)
    if (b->index == index) return b->name;
  return "?";
}

int zelvarui_keybinds_get_button(int player, int index) {
  ensure_table();
  return index >= 0 && index < 16 ? s_binds[row_of(player)][index] : 0;
}

void zelvarui_keybinds_set_button(int player, int index, int scancode) {
  ensure_table();
  if (index >= 0 && index < 16) s_binds[row_of(player)][index] = scancode;
}

// Only players 1 and 2 have default keys; for the others a reset unbinds everything.
void zelvarui_keybinds_reset_player(int player) {
  ensure_table();
  const int row = row_of(player);
  default_row(row, s_binds[row]);
}

void zelvarui_keybinds_save() {
  if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
  write_defaults();
}

std::string zelvarui_keybinds_text() {
  ensure_table();
  std::string out = kHeader;
  out += block("player1", 0);
  out += block("player2", 1);
  for (int row = 2; row < 8; ++row) {
    // Players 3 to 8 are written only if the file named them or they have a key, which keeps a
    // usual file to two sections.
    bool any = (s_extra_named & (1u << (row - 2))) != 0;
    for (int i = 0; i < 16; ++i) any = any || s_binds[row][i] != 0;
    if (any) out += block(("player" + std::to_string(row + 1)).c_str(), row);
  }
  return out;
}

const char* zelvarui_keybinds_path() { return s_ini_path.c_str(); }

uint16_t zelvarui_keybinds_read_player(const uint8_t* key_state, int player) {
  if (!key_state) return 0;
  ensure_table();
  const int32_t* b = s_binds[row_of(player)];
  // A code outside 1 to 511 counts as not held, so key_state needs 512 entries, SDL's scancode
  // count.
  auto held = [&](int index) { return b[index] > 0 && b[index] < 512 && key_state[b[index]] != 0; };
  // From bit 0: r, l, x, a, right, left, down, up, start, select, y, b.
  static const int kBitOrder[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
  uint16_t word = 0;
  // Holding up, index 8, is found at position 7 and sets 1 << 7 = 0x80. l2, r2, l3 and r3 are not
  // in the order, so they do not reach the word.
  for (int bit = 0; bit < 12; ++bit)
    if (held(kBitOrder[bit])) word |= static_cast<uint16_t>(1u << bit);
  return word;
}
