// The keyboard hotkeys: config.ini's [KeyMap] section read into up to four
// bindings per action, defaults for every action the file does not mention,
// and the three questions host input asks (does this key event trigger an
// action, is an action held, what is its label). Plain file-level state, no
// locks: loading and matching happen on the main thread.
#include "input/host_keymap.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bounded_file.h"
#include "sdl/psx_sdl_input.h"

namespace {

constexpr int kActions = 18;
constexpr int kMaxBindings = 4;
constexpr uint16_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct Binding {
  int32_t keycode;
  int32_t scancode;
  uint32_t mod;
};

struct Action {
  Binding bindings[kMaxBindings];
  int count;
  int listed;  // named in the file without a key: no default applies
};

Action s_actions[kActions];

const char* const kNames[kActions] = {
    "Fullscreen",   "Turbo",        "VolumeUp",    "VolumeDown",  "DisplayPerf", "Rewind",
    "SaveStateMenu", "Scanlines",   "TurboToggle", "CaptureMark", "OpenLauncher", "MouseCapture",
    "ReplayRecord", "RuntimeMenu",  "SwapControllerPorts", "AnalogMode", "QuickSave", "QuickLoad"};

// The default keys, in the order they are bound.
const char* const kDefaults[kActions] = {
    "F11, Alt+Return, Ctrl+F", "Tab", "Keypad +", "Keypad -", "F", "F8", "F7", "F6", "F9", "Ctrl+M",
    "Ctrl+L, F10", "Ctrl+F10", "F12", "F1", "Ctrl+F6", "F3", "F5", "Shift+F5"};

// Any Shift, Ctrl or Alt bit stands for both; every other modifier is ignored.
uint32_t normalise(uint32_t mod) {
  uint32_t m = 0;
  if (mod & kShift) m |= kShift;
  if (mod & kCtrl) m |= kCtrl;
  if (mod & kAlt) m |= kAlt;
  return m;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool starts_with_ci(const std::string& s, size_t at, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() - at >= n && strncasecmp(s.c_str() + at, prefix, n) == 0;
}

// Binds the comma-separated `keys` to action `a`, replacing what it had.
void bind_line(int a, const std::string& keys) {
  Action& act = s_actions[a];
  act.count = 0;
  act.listed = 0;
  size_t start = 0;
  while (start <= keys.size()) {
    size_t comma = keys.find(',', start);
    if (comma == std::string::npos) comma = keys.size();
    const std::string item = trim(keys.substr(start, comma - start));
    start = comma + 1;
    if (item.empty() || strcasecmp(item.c_str(), "(unbound)") == 0 || strcasecmp(item.c_str(), "None") == 0)
      continue;
    uint32_t mod = 0;
    size_t at = 0;
    for (;;) {
      if (starts_with_ci(item, at, "Shift+")) {
        mod |= kShift;
        at += 6;
      } else if (starts_with_ci(item, at, "Ctrl+")) {
        mod |= kCtrl;
        at += 5;
      } else if (starts_with_ci(item, at, "Alt+")) {
        mod |= kAlt;
        at += 4;
      } else {
        break;
      }
    }
    const std::string name = trim(item.substr(at));
    const int32_t key = psx_sdl_keycode_from_name(name.c_str());
    if (key == 0) {
      std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
      continue;
    }
    if (act.count < kMaxBindings)
      act.bindings[act.count++] = {key, psx_sdl_scancode_from_name(name.c_str()), mod};
  }
  if (act.count == 0) act.listed = 1;
}

int action_of(const std::string& name) {
  for (int a = 0; a < kActions; ++a)
    if (strcasecmp(name.c_str(), kNames[a]) == 0) return a;
  return -1;
}

void apply_defaults() {
  for (int a = 0; a < kActions; ++a)
    if (s_actions[a].count == 0 && !s_actions[a].listed) {
      bind_line(a, kDefaults[a]);
      s_actions[a].listed = 0;
    }
}

bool binding_matches(const Binding& b, int32_t keycode, int scancode, uint16_t mod) {
  const bool key = b.keycode == keycode || (scancode > 0 && b.scancode == scancode);
  return key && normalise(b.mod) == normalise(mod);
}

// One-character key names the 8 x 8 menu font has no glyph for.
const char* symbol_word(char c) {
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
  }
}

}  // namespace

void host_keymap_parse(const std::string& text) {
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // Lines are read in pieces of at most 511 bytes, as a fixed line buffer
    // would; the rest of a longer line is read as a line of its own.
    const size_t len = eol - pos > 511 ? 511 : eol - pos;
    std::string line = text.substr(pos, len);
    pos = (len < eol - pos) ? pos + len : eol + 1;
    size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    line = line.substr(b);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      in_section = strcasecmp(name.c_str(), "KeyMap") == 0;
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int a = action_of(trim(line.substr(0, eq)));
    if (a < 0) continue;
    std::string value = trim(line.substr(eq + 1));
    if (value.size() > 255) value.resize(255);
    bind_line(a, value);
  }
}

void host_keymap_load(const char* path) {
  for (Action& a : s_actions) a = Action{};
  if (path && *path) {
    // config.ini is the player's file: a regular file of bounded size.
    static constexpr psx::BoundedFileKind kKeymapFile{"hotkey file", 256u * 1024u};
    std::string text;
    if (psx::read_bounded_file(path, kKeymapFile, &text, nullptr)) host_keymap_parse(text);
  }
  apply_defaults();
}

bool host_keymap_match_event(int action, int32_t keycode, int scancode, uint16_t mod) {
  if (action < 0 || action >= kActions) return false;
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i)
    if (binding_matches(a.bindings[i], keycode, scancode, mod)) return true;
  return false;
}

bool host_keymap_match(int action, int32_t keycode, uint16_t mod) {
  return host_keymap_match_event(action, keycode, 0, mod);
}

bool host_keymap_down(int action, const uint8_t* host_keys, uint16_t mod) {
  if (action < 0 || action >= kActions || !host_keys) return false;
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.bindings[i];
    if (b.scancode >= 1 && b.scancode <= 511 && host_keys[b.scancode] && normalise(b.mod) == normalise(mod))
      return true;
  }
  return false;
}

const char* host_keymap_label(int action, char* buf, size_t size) {
  if (!buf || size == 0) return "";
  buf[0] = '\0';
  if (action < 0 || action >= kActions) return buf;
  const Action& a = s_actions[action];
  if (a.count == 0) {
    if (!a.listed) {
      const char* fallback = action == kKeymapRewind          ? "F8"
                             : action == kKeymapSaveStateMenu ? "F7"
                             : action == kKeymapMouseCapture  ? "Ctrl+F10"
                                                              : "";
      std::snprintf(buf, size, "%s", fallback);
    }
    return buf;
  }
  const Binding& b = a.bindings[0];
  std::string label;
  const uint32_t m = normalise(b.mod);
  if (m & kCtrl) label += "Ctrl+";
  if (m & kAlt) label += "Alt+";
  if (m & kShift) label += "Shift+";
  const char* name = psx_sdl_keycode_name(b.keycode);
  std::string key = (name && *name) ? name : "?";
  if (key.size() == 1)
    if (const char* word = symbol_word(key[0])) key = word;
  for (char& c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z')
      c = static_cast<char>(u - 32);
    else if (u < 32 || u > 90)
      c = '?';
  }
  label += key;
  std::snprintf(buf, size, "%s", label.c_str());
  return buf;
}
