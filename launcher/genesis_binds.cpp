// The Genesis runner's settings.ini (see genesis_binds.h).
#include "launcher/genesis_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"
#include "sdl/psx_sdl_input.h"

// The position is the button number used by the tables below, and the text forms the file's "key."
// and "pad." names.
const char* const kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};

namespace {

struct PadInput {
  // kind is 0 for unbound, 1 for a button and 2 for an axis; code is the button or axis number.
  // dir is -1 or 1 for an axis and 0 otherwise.
  int kind, code, dir;
};

constexpr int kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
constexpr int kGenDefaultPadButtons[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// Shared by the whole process and loaded once, from the path of the first call.
int s_key[4][12];
PadInput s_pad[4][12];
bool s_init = false;

void defaults_of(int player) {
  for (int b = 0; b < 12; ++b) {
    // Only the first two players have default keys; players 2 and 3 start with 0. The gamepad
    // defaults are the same for all four.
    s_key[player][b] = player == 0 ? kGenDefaultKeyP1[b] : player == 1 ? kGenDefaultKeyP2[b] : 0;
    s_pad[player][b] = PadInput{1, kGenDefaultPadButtons[b], 0};
  }
}

// Both loading and saving go through this, so a null or empty path means the same file, in the
// working directory, for both.
std::string path_of(const char* path) { return path && *path ? path : "settings.ini"; }

void ensure(const char* path) {
  if (!s_init) vui_genesis_binds_init(path);
}

bool in_range(int player, int button) { return player >= 0 && player < 4 && button >= 0 && button < 12; }

// Writes the form gen_parse reads back: {1, 11, 0} becomes "button:11" and {2, 1, -1} becomes
// "axis:1:-".
std::string pad_value(const PadInput& p) {
  if (p.kind == 1) return "button:" + std::to_string(p.code);
  if (p.kind == 2) return "axis:" + std::to_string(p.code) + ":" + (p.dir < 0 ? '-' : '+');
  return "none";
}

size_t lead(const std::string& l) {
  size_t i = 0;
  while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
  // For a blank line this equals the line's length, which is still a valid start for compare();
  // code that indexes the line must check for it first.
  return i;
}

// Rewrites one player's section inside the existing text. Other sections, comments and unknown
// names stay as they are.
void gen_write_player(const std::string& path, int player) {
  std::string text;
  binds_read_whole(path.c_str(), &text);
  std::vector<std::string> lines;
  for (std::string l : binds_lines(text, 0)) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    lines.push_back(l);
  }
  const std::string header = "[input.p" + std::to_string(player + 1) + "]";
  std::vector<std::pair<std::string, std::string>> entries;
  for (int b = 0; b < 12; ++b) entries.emplace_back(std::string("key.") + kGenKeyName[b], std::to_string(s_key[player][b]));
  for (int b = 0; b < 12; ++b) entries.emplace_back(std::string("pad.") + kGenKeyName[b], pad_value(s_pad[player][b]));
  // lines.size() stands for "no such section"; the loop stops at the first header that matches.
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size() && start == lines.size(); ++i)
    if (lines[i].compare(lead(lines[i]), header.size(), header) == 0) start = i;
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (const auto& [k, v] : entries) lines.push_back(k + " = " + v);
  } else {
    for (const auto& [k, v] : entries) {
      // The section's end is searched again for each entry, because an insertion below moves it.
      // The section runs up to the next line whose first non-blank character is '[', or to the end
      // of the file.
      size_t end = start + 1;
      while (end < lines.size() && !(lead(lines[end]) < lines[end].size() && lines[end][lead(lines[end])] == '[')) ++end;
      // Here end stands for "not found", as it lies just past the section's last line.
      size_t found = end;
      for (size_t i = start + 1; i < end && found == end; ++i) {
        size_t j = lead(lines[i]);
        if (lines[i].compare(j, k.size(), k) != 0) continue;
        j += k.size();
        while (j < lines[i].size() && (lines[i][j] == ' ' || lines[i][j] == '\t')) ++j;
        if (j < lines[i].size() && lines[i][j] == '=') found = i;
      }
      if (found != end) {
        lines[found] = k + " = " + v;
      } else {
        // New entries go after the last non-empty line, so blank lines before the next section
        // stay there. With the header at 3, entries at 4 and 5 and a blank at 6, the new line
        // becomes 6 and the blank moves to 7. A section without entries inserts right after its
        // header.
        size_t last = start;
        for (size_t i = start + 1; i < end; ++i)
          if (!lines[i].empty()) last = i;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), k + " = " + v);
      }
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  binds_write(path.c_str(), out);
}

}  // namespace

// Lays the text over the current tables; buttons it does not name keep their values. Unlike the
// Game Boy table, one key may serve several buttons, and no duplicates are removed.
void gen_parse(const std::string& text) {
  int player = -1;
  for (const std::string& raw : binds_lines(text, 511)) {
    std::string line = raw.substr(lead(raw));
    while (!line.empty() && (line.back() == '\t' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) continue;
      const std::string name = line.substr(1, close - 1);
      // Cleared before the names are compared, so the lines of an unknown section are skipped and
      // not credited to the player before it.
      player = -1;
      for (int p = 1; p <= 4; ++p)
        if (name == "input.p" + std::to_string(p)) player = p - 1;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || player < 0) continue;
    const std::string name = binds_trim(line.substr(0, eq));
    const std::string value = binds_trim(line.substr(eq + 1));
    for (int b = 0; b < 12; ++b) {
      if (name == std::string("key.") + kGenKeyName[b]) {
        s_key[player][b] = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
      } else if (name == std::string("pad.") + kGenKeyName[b]) {
        PadInput& p = s_pad[player][b];
        // Cleared first, so "none" and any unknown form both unbind the input.
        p = PadInput{0, 0, 0};
        if (value.rfind("button:", 0) == 0) {
          p = PadInput{1, static_cast<int>(std::strtol(value.c_str() + 7, nullptr, 10)), 0};
        } else if (value.rfind("axis:", 0) == 0) {
          // In "axis:1:-" the last colon is followed by '-', giving -1. In "axis:1" the last colon
          // is the one before the number, so a missing direction counts as positive.
          const size_t colon = value.rfind(':');
          p = PadInput{2, static_cast<int>(std::strtol(value.c_str() + 5, nullptr, 10)),
                       colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1};
        }
      }
    }
  }
}

void vui_genesis_binds_init(const char* path) {
  // The file may cover only some players or buttons, so the defaults are set for everyone before
  // it is read.
  for (int p = 0; p < 4; ++p) defaults_of(p);
  std::string text;
  if (binds_read_whole(path_of(path).c_str(), &text)) gen_parse(text);
  s_init = true;
}

int vui_genesis_binds_get_key(const char* path, int player, int button) {
  ensure(path);
  return in_range(player, button) ? s_key[player][button] : 0;
}

void vui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* dir) {
  ensure(path);
  // An index out of range reports an unbound input, and each output pointer may be null.
  const PadInput p = in_range(player, button) ? s_pad[player][button] : PadInput{0, 0, 0};
  if (kind) *kind = p.kind;
  if (code) *code = p.code;
  if (dir) *dir = p.dir;
}

void vui_genesis_binds_set_key(const char* path, int player, int button, int scancode) {
  ensure(path);
  if (!in_range(player, button)) return;
  s_key[player][button] = scancode;
  gen_write_player(path_of(path), player);
}

void vui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int dir) {
  ensure(path);
  if (!in_range(player, button)) return;
  // Normalised to what the file can express: an axis gets -1 for a negative dir and 1 for the
  // rest, 0 included; other kinds get 0.
  s_pad[player][button] = PadInput{kind, code, kind == 2 ? (dir < 0 ? -1 : 1) : 0};
  gen_write_player(path_of(path), player);
}

// Resets both the keys and the gamepad inputs of one player and saves only that section.
void vui_genesis_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player > 3) return;
  defaults_of(player);
  gen_write_player(path_of(path), player);
}

// A button without a name keeps the "(unbound)" text, while an unnamed axis still shows its
// direction, as in "axis-".
void genesis_pad_label(int kind, int code, int dir, char out[32]) {
  std::string text = "(unbound)";
  if (kind == 1) {
    const char* n = psx_sdl_gamepad_button_string(code);
    if (*n) text = n;
  } else if (kind == 2) {
    const char* n = psx_sdl_gamepad_axis_string(code);
    text = std::string(*n ? n : "axis") + (dir < 0 ? '-' : '+');
  }
  binds_copy(out, 32, text);
}
