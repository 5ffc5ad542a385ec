// The Game Boy runner's runtime_prefs.ini (see gb_binds.h).
#include "launcher/gb_binds.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"

// Indexed by action number. The strings are also part of the names in the prefs file, so changing
// one leaves lines saved under the old name unread.
const char* const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

// One row per action, one column per slot; 0 marks an empty slot. No key occurs twice, so the
// table needs no duplicate pass after a reset.
constexpr int kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

// One table for the whole process, not one per path: the path of the first call decides which file
// is loaded, and later calls only use theirs for writing.
int s_gb_binds[8][2];
bool s_gb_binds_init = false;

void defaults() { std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds); }

// Action 4, slot 1 gives "keyboard.a.1".
std::string slot_name(int action, int slot) {
  return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

void ensure(const char* path) {
  if (!s_gb_binds_init) vui_gb_binds_init(path);
}

// One keeper per key: a changed slot beats one at its default, then slot 0,
// then the lower action.
void remove_duplicates() {
  // Example: with the other slots at their defaults, a file that sets up's slot 0 to 4 collides
  // with left's slot 1. Up's 4 differs from its default 82, so up keeps the key and left's slot 1
  // becomes 0.
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      const int k = s_gb_binds[a][s];
      // 0 means unbound and may stand in several slots at once.
      if (k == 0) continue;
      int ka = -1, ks = -1;
      // The slot loop is the outer one, so slot 0 of a later action beats slot 1 of an earlier
      // one.
      for (int s2 = 0; s2 < 2 && ka < 0; ++s2)
        for (int a2 = 0; a2 < 8; ++a2)
          if (s_gb_binds[a2][s2] == k && k != kGbDefaults[a2][s2]) {
            ka = a2, ks = s2;
            break;
          }
      for (int s2 = 0; s2 < 2 && ka < 0; ++s2)
        for (int a2 = 0; a2 < 8; ++a2)
          if (s_gb_binds[a2][s2] == k) {
            ka = a2, ks = s2;
            break;
          }
      for (int a2 = 0; a2 < 8; ++a2)
        for (int s2 = 0; s2 < 2; ++s2)
          if (s_gb_binds[a2][s2] == k && (a2 != ka || s2 != ks)) s_gb_binds[a2][s2] = 0;
    }
}

void gb_write_prefs(const char* path) {
  // Without a path a change still holds in memory for this process, but is not saved.
  if (!path) return;
  std::string text;
  binds_read_whole(path, &text);
  std::vector<std::string> lines;
  for (std::string l : binds_lines(text, 0)) {
    while (!l.empty() && l.back() == '\r') l.pop_back();  // a line's CRs, however many
    lines.push_back(l);
  }
  // A slot's existing line is replaced where it stands and a missing one is appended, so the
  // runner's other preferences and comments keep their text and order.
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      const std::string name = slot_name(a, s);
      const std::string entry =
          name + "=" + (s_gb_binds[a][s] ? "key:" + std::to_string(s_gb_binds[a][s]) : std::string("none"));
      bool done = false;
      for (std::string& l : lines) {
        size_t i = 0;
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        if (l.compare(i, name.size(), name) != 0) continue;
        i += name.size();
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        // The name must be followed by '=', or "keyboard.a.1" would also match a longer name such
        // as "keyboard.a.10".
        if (i < l.size() && l[i] == '=') {
          l = entry;
          done = true;
          break;
        }
      }
      if (!done) lines.push_back(entry);
    }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  binds_write(path, out);
}

}  // namespace

// Lays the text over the current table without resetting it: slots the text does not name keep
// their values, and a later line for the same slot wins.
void gb_parse(const std::string& text) {
  for (const std::string& raw : binds_lines(text, 255)) {
    size_t i = 0;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    const std::string line = raw.substr(i);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = binds_trim(line.substr(0, eq));
    const std::string value = binds_trim(line.substr(eq + 1));
    for (int a = 0; a < 8; ++a)
      for (int s = 0; s < 2; ++s) {
        if (name != slot_name(a, s)) continue;
        if (value.rfind("key:", 0) == 0) {
          const long k = std::strtol(value.c_str() + 4, nullptr, 10);
          // "key:26" stores 26, while "key:600", "key:-1" and "key:abc" all store 0. A value that
          // is neither "key:" nor "none" leaves the slot as it was.
          s_gb_binds[a][s] = k > 0 && k < 512 ? static_cast<int>(k) : 0;
        } else if (value == "none") {
          s_gb_binds[a][s] = 0;
        }
      }
  }
  remove_duplicates();
}

// Defaults go in first because the file may name only some slots. Calling this again drops the
// table in memory and reloads it.
void vui_gb_binds_init(const char* path) {
  defaults();
  std::string text;
  if (path && binds_read_whole(path, &text)) {
    gb_parse(text);
  } else {
    remove_duplicates();
  }
  s_gb_binds_init = true;
}

int vui_gb_binds_get_slot(const char* path, int action, int slot) {
  ensure(path);
  // An index out of range reads as 0, the same as an unbound slot.
  return action >= 0 && action < 8 && slot >= 0 && slot < 2 ? s_gb_binds[action][slot] : 0;
}

int vui_gb_binds_get(const char* path, int action) { return vui_gb_binds_get_slot(path, action, 0); }

// Takes scancodes 0 to 511, where 0 unbinds the slot; other input changes and writes nothing. A
// key in use elsewhere is moved: giving 82 to action 4 clears it from up.
void vui_gb_binds_set_slot(const char* path, int action, int slot, int scancode) {
  ensure(path);
  if (action < 0 || action > 7 || slot < 0 || slot > 1 || scancode >= 512 || scancode < 0) return;
  if (scancode != 0)
    for (int a = 0; a < 8; ++a)
      for (int s = 0; s < 2; ++s)
        if ((a != action || s != slot) && s_gb_binds[a][s] == scancode) s_gb_binds[a][s] = 0;
  s_gb_binds[action][slot] = scancode;
  gb_write_prefs(path);
}

void vui_gb_binds_set(const char* path, int action, int scancode) { vui_gb_binds_set_slot(path, action, 0, scancode); }

void vui_gb_binds_reset(const char* path) {
  // Marks the table as loaded, so that the next getter does not run init over the defaults set
  // here.
  ensure(path);
  defaults();
  gb_write_prefs(path);
}
