// Hotkeys and assist keys: config.ini's [KeyMap] as the launcher shows and
// edits it, and the line-keeping writer of one INI key.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "sdl/psx_sdl_input.h"

// Keeps the hotkey texts and assist keys in the model in step with the [KeyMap] lines. A hotkey is
// an index from 0 to 26 that means the same entry in the name table, the default table and the
// model's hotkey_text, so these must keep one order. reload_hotkey_display fills in the defaults
// and then lays the file's values over them. An edit turns a key and its modifiers into text, has
// launcher_ini_kv_write replace one line, and copies the result into the model. The same writer
// also serves other sections of the file.
const char* const kHotkeyKey[27] = {
    "Fullscreen",    "Reset",        "Pause",        "PauseDimmed", "Turbo",         "WindowBigger",
    "WindowSmaller", "VolumeUp",     "VolumeDown",   "DisplayPerf", "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive",    "Rewind",       "SaveStateMenu", "OpenLauncher", "TurboToggle",
    "QuickSave",     "QuickLoad",    "Scanlines",    "ReplayRecord", "AnalogMode",    "RuntimeMenu",
    "SwapControllerPorts", "MouseCapture", "CaptureMark"};

namespace {

// An empty text means there is no default: it shows as empty until the file says otherwise, and a
// reset writes None for it.
const char* const kHotkeyDef[27] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",       "Tab",      "",       "",
                                    "Keypad +",   "Keypad -", "F",     "R",       "",         "",       "",
                                    "F8",         "F7",     "Ctrl+L",  "F9",      "F5",       "Shift+F5", "F6",
                                    "F12",        "F3",     "F1",      "Ctrl+F6", "Ctrl+F10", "Ctrl+M"};
// These four names also stand in kHotkeyKey, so under the psx profile one line such as "Turbo =
// Tab" fills both a hotkey text and an assist scancode.
const char* const kAssistName[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
const int kAssistDefault[4] = {65, 64, 43, 66};

// Each mask holds two bits. Parsing sets both, while formatting accepts either one, so modifiers
// 0x0040 print as "Ctrl+" and read back as 0x00C0.
constexpr uint16_t kModCtrl = 0x00C0, kModAlt = 0x0300, kModShift = 0x0003;

bool psx(const LauncherModel* m) { return lb_profile_is(m, "psx"); }

// The two overrides are comma lists: one action with several alternative combinations, which
// launcher_binds_hotkey_slots splits up again.
const char* hotkey_default(const LauncherModel* m, int i) {
  if (psx(m) && i == 0) return "F11,Alt+Return,Ctrl+F";
  if (psx(m) && i == 16) return "Ctrl+L,F10";
  return kHotkeyDef[i];
}

bool unbound_text(const std::string& t) {
  return t.empty() || binds_ieq(t, "None") || binds_ieq(t, "(unbound)");
}

std::string strip(std::string s, const char* chars) {
  const size_t a = s.find_first_not_of(chars);
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(chars);
  return s.substr(a, b - a + 1);
}

// Clamped to 0..4, because the result bounds loops over the four-entry assist tables.
int assist_count(const LauncherModel* m) {
  const int n = m->host_shortcut_count < 0 ? 0 : m->host_shortcut_count;
  return n > 4 ? 4 : n;
}

// One line per hotkey value: a value must stay on its line.
std::string one_line(const char* value) {
  std::string v = value ? value : "";
  // Without this, the text after a line break would be read back as a separate entry or even a
  // section header.
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  return v;
}

}  // namespace

// The caller owns the malloc'd buffer and must free() it. The closing NUL is not counted in
// length, which stays 0 when null is returned.
char* read_whole(const char* path, std::size_t* length) {
  if (length) *length = 0;
  std::string text;
  if (!binds_read_whole(path, &text)) return nullptr;
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  if (length) *length = text.size();
  return out;
}

// Rewrites the whole file with one entry changed; other lines keep their text and order, apart
// from trailing carriage returns. A refused read returns before any write, so the contents on disk
// survive.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path || !section || !key) return false;
  std::string text;
  const BindsRead r = binds_read(path, &text);
  if (r == BindsRead::refused) {
    binds_write_failed(path, "it is not a readable text file");  // left as it is
    return false;
  }
  std::vector<std::string> lines;
  for (std::string l : binds_lines(text, 0)) {
    while (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::string entry = std::string(key) + " = " + one_line(value);
  if (entry.size() > 767) entry.resize(767);
  const std::string header = std::string("[") + section + "]";
  auto after_blanks = [](const std::string& l) {
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    return i;
  };
  auto opens_section = [&](const std::string& l) {
    const size_t i = after_blanks(l);
    return i < l.size() && l[i] == '[';
  };
  if (lines.empty()) {
    lines = {header, entry};
  } else {
    // lines.size() stands for "not found". The first section with the name is used, compared
    // without regard to case, and a header lacking its ']' still counts.
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size() && start == lines.size(); ++i) {
      if (!opens_section(lines[i])) continue;
      const std::string rest = lines[i].substr(after_blanks(lines[i]) + 1);
      if (binds_ieq(rest.substr(0, rest.find(']')), section)) start = i;
    }
    if (start == lines.size()) {
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(entry);
    } else {
      // The section's body is the range from start + 1 up to end, which is the next header or the
      // end of the file.
      size_t end = start + 1;
      while (end < lines.size() && !opens_section(lines[end])) ++end;
      const size_t klen = std::strlen(key);
      // The key must be followed by '=' after optional blanks, so looking for Turbo does not hit
      // "TurboToggle = F9". With comment set, only lines such as "# Turbo = Tab" match.
      auto matches = [&](const std::string& l, bool comment) {
        size_t i = after_blanks(l);
        if (comment) {
          if (i >= l.size() || l[i] != '#') return false;
          ++i;
          while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        } else if (i < l.size() && l[i] == '#') {
          return false;
        }
        if (l.size() < i + klen || !binds_ieq(std::string_view(l).substr(i, klen), key)) return false;
        i += klen;
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        return i < l.size() && l[i] == '=';
      };
      size_t found = end;
      // A live line wins over a commented one, even when the commented one comes first. Only
      // without a live line is a commented entry turned into the real one, in its place.
      for (size_t i = start + 1; i < end && found == end; ++i)
        if (matches(lines[i], false)) found = i;
      for (size_t i = start + 1; i < end && found == end; ++i)
        if (matches(lines[i], true)) found = i;
      if (found != end) {
        lines[found] = entry;
      } else {
        // A new entry goes after the section's last non-empty line, which keeps the blank lines
        // before the next header. In an empty section that is right below the header.
        size_t last = start;
        for (size_t i = start + 1; i < end; ++i)
          if (!lines[i].empty()) last = i;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), entry);
      }
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return binds_write(path, out);
}

// Returns 1 only if a key is named; the outputs are zeroed first, so they are defined on failure
// too. "Ctrl+Shift+F5" gives modifiers 0x00C3 and the key for "F5".
int hotkey_token(const char* text, int32_t* key, uint16_t* modifiers) {
  if (key) *key = 0;
  if (modifiers) *modifiers = 0;
  if (!text) return 0;
  std::string t = std::string(text).substr(0, 63);
  const size_t lead = t.find_first_not_of(" \t");
  t = lead == std::string::npos ? std::string() : t.substr(lead);
  uint16_t mods = 0;
  // Passes repeat until one strips no prefix, so the modifiers may come in any order:
  // "Shift+Ctrl+P" loses Shift+ in the first pass and Ctrl+ in the second.
  for (bool more = true; more;) {
    more = false;
    for (const auto& [prefix, bits] : {std::pair<const char*, uint16_t>{"ctrl+", kModCtrl}, {"alt+", kModAlt},
                                       {"shift+", kModShift}}) {
      const size_t n = std::strlen(prefix);
      if (t.size() >= n && binds_ieq(std::string_view(t).substr(0, n), prefix)) {
        mods |= bits;
        t = t.substr(n);
        more = true;
      }
    }
  }
  const std::string rest = strip(t, " \t");
  const int32_t k = rest.empty() ? 0 : psx_sdl_keycode_from_name(rest.c_str());
  if (key) *key = k;
  if (modifiers) *modifiers = mods;
  return k != 0 ? 1 : 0;
}

// Leaves out empty for key 0, for a key without a name and for a name containing a comma, since a
// comma separates the entries of a stored list.
void format_hotkey(int32_t key, uint16_t modifiers, char out[64]) {
  out[0] = '\0';
  const char* name = key ? psx_sdl_keycode_name(key) : nullptr;
  if (!name || !*name || std::strchr(name, ',')) return;
  std::string text;
  if (modifiers & kModCtrl) text += "Ctrl+";
  if (modifiers & kModAlt) text += "Alt+";
  if (modifiers & kModShift) text += "Shift+";
  binds_copy(out, 64, text + name);
}

void reload_hotkey_display(LauncherModel* m) {
  if (!m) return;
  // Defaults come first, so a file that cannot be read, or lacks a key, leaves them standing.
  for (int i = 0; i < 27; ++i) binds_copy(m->hotkey_text[i], sizeof m->hotkey_text[i], hotkey_default(m, i));
  const int assists = assist_count(m);
  if (psx(m))
    for (int i = 0; i < assists; ++i) m->settings.shortcut_keys[i] = m->host_shortcut_default_keys[i] = kAssistDefault[i];
  std::string text;
  if (!binds_read_whole(lb_config_path(), &text)) return;
  bool in_keymap = false;
  for (const std::string& raw : binds_lines(text, 0)) {
    const std::string line = strip(raw, " \t\r");
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const std::string name = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      in_keymap = name.size() == 6 && binds_ieq(name, "KeyMap");
      continue;
    }
    if (!in_keymap) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = strip(line.substr(0, eq), " \t");
    std::string value = line.substr(eq + 1);
    // A '#' ends the value: "F5 # note" yields F5.
    value = value.substr(0, value.find('#'));
    value = strip(value, " \t");
    for (int i = 0; i < 27; ++i)
      if (binds_ieq(name, kHotkeyKey[i]))
        binds_copy(m->hotkey_text[i], sizeof m->hotkey_text[i], unbound_text(value) ? "(unbound)" : value);
    // An assist key is one plain scancode, so a value with '+' or ',' cannot be held and becomes
    // 0.
    if (psx(m))
      for (int i = 0; i < assists; ++i)
        if (binds_ieq(name, kAssistName[i]))
          m->settings.shortcut_keys[i] =
              value.find_first_of("+,") != std::string::npos ? 0 : psx_sdl_scancode_from_name(value.c_str());
  }
}

// Fills up to four slots without gaps. Unbound entries are skipped, so a slot number is not always
// the position between commas; "(unbound)" yields 0 slots.
int launcher_binds_hotkey_slots(const LauncherModel* m, int index, char out[4][64]) {
  if (!m || index < 0 || index > 26) return 0;
  int n = 0;
  const std::string text = m->hotkey_text[index];
  size_t start = 0;
  while (start <= text.size() && n < 4) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = strip(text.substr(start, comma - start), " \t");
    if (!unbound_text(entry)) binds_copy(out[n++], 64, entry);
    start = comma + 1;
  }
  return n;
}

// Replaces the whole list with one combination. No usable key is stored as None in the file but
// shown as "(unbound)".
void launcher_binds_set_hotkey(LauncherModel* m, int index, int32_t key, uint16_t modifiers) {
  if (!m || index < 0 || index > 26) return;
  LbOp op(m);
  char text[64];
  format_hotkey(key, modifiers, text);
  launcher_ini_kv_write(lb_config_path(), "KeyMap", kHotkeyKey[index], text[0] ? text : "None");
  binds_copy(m->hotkey_text[index], sizeof m->hotkey_text[index], text[0] ? text : "(unbound)");
}

// Slot n, one past the last, appends; a lower slot replaces. An empty combination removes the
// entry and later ones move up: from "F11,Alt+Return,Ctrl+F", clearing slot 1 leaves "F11,Ctrl+F".
void launcher_binds_set_hotkey_slot(LauncherModel* m, int index, int slot, int32_t key, uint16_t modifiers) {
  if (!m || index < 0 || index > 26) return;
  char slots[4][64];
  const int n = launcher_binds_hotkey_slots(m, index, slots);
  if (slot < 0 || slot > n || slot >= 4) return;
  LbOp op(m);
  char entry[64];
  format_hotkey(key, modifiers, entry);
  std::string list;
  // The second condition gives one extra round when slot equals n, which is the append.
  for (int i = 0; i < n || i == slot; ++i) {
    const char* e = i == slot ? entry : slots[i];
    if (!*e) continue;
    if (!list.empty()) list += ',';
    list += e;
  }
  if (list.size() > 259) list.resize(259);
  launcher_ini_kv_write(lb_config_path(), "KeyMap", kHotkeyKey[index], list.empty() ? "None" : list.c_str());
  binds_copy(m->hotkey_text[index], sizeof m->hotkey_text[index], list.empty() ? "(unbound)" : list);
}

// Bit i of mask selects hotkey i. Defaults are written out as explicit lines, and the reload must
// follow the writes because it takes the texts from the file.
void launcher_binds_reset_hotkeys(LauncherModel* m, uint32_t mask) {
  if (!m) return;
  LbOp op(m);
  launcher_model_cancel_hk_capture(m);
  for (int i = 0; i < 27; ++i)
    if (mask & (1u << i)) {
      const char* d = hotkey_default(m, i);
      launcher_ini_kv_write(lb_config_path(), "KeyMap", kHotkeyKey[i], *d ? d : "None");
    }
  reload_hotkey_display(m);
}

// Compares the parsed key and modifiers, not the spelling, so "Ctrl+Shift+P" equals
// "Shift+Ctrl+P". Lists and texts that name no key equal nothing, not even themselves.
int launcher_binds_hotkeys_equal(const char* a, const char* b) {
  if (!a || !b || std::strchr(a, ',') || std::strchr(b, ',')) return 0;
  int32_t ka = 0, kb = 0;
  uint16_t ma = 0, mb = 0;
  if (!hotkey_token(a, &ka, &ma) || !hotkey_token(b, &kb, &mb)) return 0;
  return ka == kb && ma == mb ? 1 : 0;
}

void launcher_binds_set_assist_key(LauncherModel* m, int index, int scancode) {
  if (!psx(m) || index < 0 || index > 3 || index >= assist_count(m)) return;
  LbOp op(m);
  const char* name = scancode >= 1 ? psx_sdl_scancode_name(scancode) : "";
  // A name with a comma would read back as a list, so None is written instead.
  const bool named = name && *name && !std::strchr(name, ',');
  launcher_ini_kv_write(lb_config_path(), "KeyMap", kAssistName[index], named ? name : "None");
  m->settings.shortcut_keys[index] = scancode;
}
