/*
 * Turns input.ini text into tables of PlayStation inputs and their host sources, then reads
 * gamepads through them to make pad words, stick bytes and a D-pad test. load_input_config passes
 * the file's text to input_config_parse, which resets the shared table, the per-GUID tables and
 * the deadzone and fills them by way of parse_source_list. On reading, controller_map_for picks a
 * seat's table and seat_deadzone its threshold. These tables are globals used here without a lock,
 * so a reload must not overlap a read on another thread.
 */
#include "input/input_mapping.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/psx_stick.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

// When the file is missing this text is written but not parsed, and that run keeps the tables from
// default_mapping. Its names, sources and deadzone therefore have to agree with kEntries and
// controller_deadzone, or the second start would behave differently from the first.
const char* const kInputIniDefaultText =
    "; Kestralon input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {

struct EntryDefault {
  const char* name;
  uint16_t psx_bit;
  uint16_t dpad_alias;
  const char* sources;
};

// Row order matters, because the kLs and kRs constants below index rows 16 to 23. A psx_bit of 0
// presses nothing in the pad word. The ls_ rows carry the bit of the matching D-pad row as alias,
// so ls_up and up share 0x0010; the rs_ rows act only through pad_sticks_for.
constexpr EntryDefault kEntries[kMappedInputs] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

enum : int { kLsUp = 16, kLsDown = 17, kLsLeft = 18, kLsRight = 19, kRsUp = 20, kRsDown = 21, kRsLeft = 22, kRsRight = 23 };
enum : int32_t { kButton = 1, kAxisPositive = 2, kAxisNegative = 3 };

// Also runs while globals are initialised, since controller_map starts from it. The default
// sources are all found in the parser's own tables, so no SDL name lookup happens that early.
ControllerMapping default_mapping() {
  ControllerMapping m;
  for (int i = 0; i < kMappedInputs; ++i)
    m[i] = PsxButtonMap{kEntries[i].psx_bit, kEntries[i].name, parse_source_list(kEntries[i].sources),
                        kEntries[i].dpad_alias};
  return m;
}

// The casts are needed because std::isspace is undefined for negative char values. The result is a
// view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Replaces the list instead of adding to it, so the last line for a name wins and an empty value
// unbinds the entry. Unknown names are ignored. The comparison is exact, so callers must pass
// lower-case names.
void apply_to(ControllerMapping& map, std::string_view name, std::string_view text) {
  for (PsxButtonMap& entry : map)
    if (name == entry.name) entry.sources = parse_source_list(text);
}

// Both axis comparisons are strict: with threshold 3277 an axis at 3277 is still at rest, while
// 3278 or -3278 counts as pressed.
bool source_pressed(PsxSdlGamepad* pad, const ControllerSource& s, int threshold) {
  switch (s.source_type) {
    case kButton:
      return psx_sdl_gamepad_button(pad, s.index);
    case kAxisPositive:
      return psx_sdl_gamepad_axis(pad, s.index) > threshold;
    case kAxisNegative:
      return psx_sdl_gamepad_axis(pad, s.index) < -threshold;
    default:
      return false;
  }
}

// Axes 0 to 3 are the sticks. The triggers, 4 and 5, stay out, so they still act as buttons where
// stick sources are skipped.
bool is_stick_axis(const ControllerSource& s) {
  return (s.source_type == kAxisPositive || s.source_type == kAxisNegative) && s.index >= 0 && s.index <= 3;
}

bool entry_pressed(const PsxButtonMap& entry, PsxSdlGamepad* pad, int threshold) {
  for (const ControllerSource& s : entry.sources)
    if (source_pressed(pad, s, threshold)) return true;
  return false;
}

// An entry that is exactly the one axis direction, so the stick is read as
// an analog stick rather than built from mapped sources.
bool exactly(const PsxButtonMap& entry, int32_t type, int32_t axis) {
  return entry.sources.size() == 1 && entry.sources[0] == ControllerSource{type, axis};
}

// Writes only 0 or 255 and leaves an unpressed axis alone, so the caller must put the centre in
// first. Later writes win: left and right together give x = 255, up and down together y = 255.
void emulated_stick(const ControllerMapping& map, PsxSdlGamepad* pad, int threshold, int left, int right,
                    int up, int down, uint8_t* x, uint8_t* y) {
  if (entry_pressed(map[left], pad, threshold)) *x = 0;
  if (entry_pressed(map[right], pad, threshold)) *x = 255;
  if (entry_pressed(map[up], pad, threshold)) *y = 0;
  if (entry_pressed(map[down], pad, threshold)) *y = 255;
}

}  // namespace

ControllerMapping controller_map = default_mapping();
ControllerMappingsByGuid controller_maps_by_guid;
int controller_deadzone = 3277;
// input_config_reset leaves this value alone and input_config_parse has no key for it, so it
// survives a reload.
int controller_anti_deadzone = 0;

// Each comma-separated piece gives at most one source, in text order. Unknown pieces are dropped
// without losing the rest, and duplicates are kept. For example "a, lefty-" gives button 0 and
// axis 1 negative.
std::vector<ControllerSource> parse_source_list(std::string_view text) {
  struct Named {
    const char* name;
    int32_t type;  // kButton, or 0 for the trigger rows below
    int32_t index;
  };
  static constexpr Named kButtonsByName[] = {
      {"a", kButton, 0},           {"b", kButton, 1},           {"x", kButton, 2},
      {"y", kButton, 3},           {"back", kButton, 4},        {"view", kButton, 4},
      {"select", kButton, 4},      {"guide", kButton, 5},       {"start", kButton, 6},
      {"menu", kButton, 6},        {"leftstick", kButton, 7},   {"rightstick", kButton, 8},
      {"leftshoulder", kButton, 9}, {"lb", kButton, 9},         {"l1", kButton, 9},
      {"rightshoulder", kButton, 10}, {"rb", kButton, 10},      {"r1", kButton, 10},
      {"dpup", kButton, 11},       {"dpadup", kButton, 11},     {"dpdown", kButton, 12},
      {"dpaddown", kButton, 12},   {"dpleft", kButton, 13},     {"dpadleft", kButton, 13},
      {"dpright", kButton, 14},    {"dpadright", kButton, 14},
  };
  static constexpr Named kTriggers[] = {
      {"lefttrigger", 0, 4}, {"lt", 0, 4}, {"l2", 0, 4}, {"righttrigger", 0, 5}, {"rt", 0, 5}, {"r2", 0, 5},
  };
  static constexpr Named kSticks[] = {{"leftx", 0, 0}, {"lefty", 0, 1}, {"rightx", 0, 2}, {"righty", 0, 3}};
  static constexpr Named kDirections[] = {
      {"lsright", kAxisPositive, 0}, {"lsleft", kAxisNegative, 0}, {"lsdown", kAxisPositive, 1},
      {"lsup", kAxisNegative, 1},    {"rsright", kAxisPositive, 2}, {"rsleft", kAxisNegative, 2},
      {"rsdown", kAxisPositive, 3},  {"rsup", kAxisNegative, 3},
  };

  std::vector<ControllerSource> out;
  size_t pos = 0;
  // The <= admits an empty last piece, since substr is still valid at pos == size. After the last
  // piece pos becomes size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = lower(trim(text.substr(pos, comma - pos)));
    pos = comma + 1;
    if (piece.empty() || piece == "none" || piece == "disabled") continue;
    int direction = 0;  // +1, -1, or 0 when the piece carries none
    if (piece.size() >= 2 && (piece.back() == '+' || piece.back() == '-')) {
      const unsigned char prev = static_cast<unsigned char>(piece[piece.size() - 2]);
      // Only a sign right after a name character is taken off: lefty- becomes lefty with direction
      // -1, while lefty-- stays whole and matches no table.
      if (std::isalnum(prev) || prev == '_') {
        direction = piece.back() == '+' ? 1 : -1;
        piece.pop_back();
      }
    }
    bool found = false;
    for (const Named& n : kButtonsByName)
      if (piece == n.name) {
        out.push_back({kButton, n.index});
        found = true;
      }
    for (const Named& n : kTriggers)
      if (!found && piece == n.name) {
        out.push_back({direction < 0 ? kAxisNegative : kAxisPositive, n.index});
        found = true;
      }
    for (const Named& n : kSticks)
      if (!found && piece == n.name) {
        if (direction != 0) out.push_back({direction < 0 ? kAxisNegative : kAxisPositive, n.index});
        found = true;  // without a direction the piece adds nothing
      }
    for (const Named& n : kDirections)
      if (!found && piece == n.name) {
        out.push_back({n.type, n.index});
        found = true;
      }
    if (found) continue;
    // Names outside the tables go to the SDL wrapper, where a negative result means unknown. An
    // axis found this way without a sign counts as positive, unlike the stick names above.
    if (const int b = psx_sdl_gamepad_button_from_string(piece.c_str()); b >= 0) {
      out.push_back({kButton, b});
    } else if (const int a = psx_sdl_gamepad_axis_from_string(piece.c_str()); a >= 0) {
      out.push_back({direction < 0 ? kAxisNegative : kAxisPositive, a});
    }
  }
  return out;
}

void apply_sources_to_map(const char* name, std::string_view text) {
  if (name) apply_to(controller_map, name, text);
}

void input_config_reset() {
  controller_map = default_mapping();
  // This destroys the device tables, so pointers and references obtained from
  // controller_mapping_for_guid or controller_map_for must not be used after a reset.
  controller_maps_by_guid.clear();
  controller_deadzone = 3277;
}

void input_config_parse(const std::string& text) {
  input_config_reset();
  bool enabled = true;
  enum class Section { none, controller, mapping, device };
  Section section = Section::none;
  ControllerMapping* device_map = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    const size_t comment = line.find_first_of(";#");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = lower(trim(line.substr(1, line.size() - 2)));
      // Cleared before the names are compared, so lines under an unknown header are ignored
      // instead of landing in the previous section.
      section = Section::none;
      device_map = nullptr;
      if (name == "controller") {
        section = Section::controller;
      } else if (name == "mapping") {
        section = Section::mapping;
      } else if (name.rfind("mapping.", 0) == 0 && name.size() > 8) {
        const std::string guid = name.substr(8);
        auto it = controller_maps_by_guid.find(std::string_view(guid));
        // A device table starts as a copy of the shared table as it stands at this point. With
        // cross = b under an earlier [mapping], the device has b too unless it says otherwise; a
        // [mapping] line further down no longer reaches it. A repeated header continues the
        // existing table.
        if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
        device_map = &it->second;
        section = Section::device;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    switch (section) {
      case Section::controller: {
        if (key == "enabled") {
          const std::string v = lower(value);
          if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
          if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
        } else if (key == "deadzone") {
          // Text that is not a number reads as 0. Clamping comes before the cast to int: 99999
          // becomes 32767 and -5 becomes 0.
          const long n = std::strtol(std::string(value).c_str(), nullptr, 10);
          controller_deadzone = static_cast<int>(std::clamp(n, 0L, 32767L));
        }
        // "device" is read by the launcher; the run-time has no use for it.
        break;
      }
      case Section::mapping:
        apply_to(controller_map, key, value);
        break;
      case Section::device:
        apply_to(*device_map, key, value);
        break;
      case Section::none:
        break;
    }
  }
  // Done after the loop so that the key works wherever it stands in the file. With no sources
  // left, gamepads read as 0xFFFF and their sticks stay centred, since the exact-axis test fails
  // on empty lists.
  if (!enabled) {
    for (PsxButtonMap& e : controller_map) e.sources.clear();
    for (auto& [guid, map] : controller_maps_by_guid)
      for (PsxButtonMap& e : map) e.sources.clear();
  }
}

void load_input_config(const char* argv0) {
  input_config_reset();
  const InputHostLink& link = input_host_link();
  std::string dir = link.input_dir ? link.input_dir(argv0) : std::string();
  const std::string path = dir.empty() ? std::string("input.ini") : dir + "/input.ini";
  std::string text;
  switch (psx::read_bounded_file_status(path, kInputIniFile, &text, nullptr)) {
    case psx::BoundedRead::ok:
      input_config_parse(text);
      break;
    case psx::BoundedRead::missing:
      psx::atomic_write_file(path, std::string_view(kInputIniDefaultText), nullptr);
      break;
    case psx::BoundedRead::refused:
    case psx::BoundedRead::unreadable:
      break;  // the defaults stay; the file is left as it is
  }
  psx_keybinds_init(keybinds_anchor(argv0).c_str());
}

// Lower-cases into a stack buffer because the keys are stored in lower case and the lookup is
// exact. A text of 64 characters or more gives null.
const ControllerMapping* controller_mapping_for_guid(std::string_view guid) {
  if (guid.empty() || controller_maps_by_guid.empty()) return nullptr;
  char buf[64];
  if (guid.size() >= sizeof buf) return nullptr;
  for (size_t i = 0; i < guid.size(); ++i)
    buf[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(guid[i])));
  auto it = controller_maps_by_guid.find(std::string_view(buf, guid.size()));
  return it == controller_maps_by_guid.end() ? nullptr : &it->second;
}

const ControllerMapping& controller_map_for(const PlayerInput& seat) {
  const ControllerMapping* m = controller_mapping_for_guid(seat.device_guid);
  return m ? *m : controller_map;
}

int seat_deadzone(const PlayerInput& seat) { return seat.deadzone >= 1 ? seat.deadzone : controller_deadzone; }

// The word is active low: it starts at 0xFFFF and a pressed entry clears its bit, so cross alone
// gives 0xBFFF. In digital mode lefty at -20000 with threshold 3277 presses ls_up, whose alias
// 0x0010 gives 0xFFEF. In analog mode stick axes are skipped, because pad_sticks_for reports them.
uint16_t mapping_buttons_for_gamepad(const ControllerMapping& map, PsxSdlGamepad* pad, int threshold,
                                     bool analog, uint32_t claimed) {
  if (!pad) return 0xFFFF;
  uint16_t word = 0xFFFF;
  for (const PsxButtonMap& entry : map) {
    bool pressed = false;
    for (const ControllerSource& s : entry.sources) {
      if (analog && is_stick_axis(s)) continue;
      // A claimed button removes one source, not the entry, so another source can still press it.
      // The range test keeps the shift below 32, where a wider one is undefined.
      if (s.source_type == kButton && s.index >= 0 && s.index < 32 && ((claimed >> s.index) & 1u)) continue;
      if (source_pressed(pad, s, threshold)) {
        pressed = true;
        break;
      }
    }
    if (!pressed) continue;
    if (entry.psx_bit) word &= static_cast<uint16_t>(~entry.psx_bit);
    if (!analog && entry.dpad_alias) word &= static_cast<uint16_t>(~entry.dpad_alias);
  }
  return word;
}

uint16_t pad_buttons_for(const PlayerInput& seat, int player, bool analog) {
  if (!seat.gamepad) return 0xFFFF;
  return mapping_buttons_for_gamepad(controller_map_for(seat), seat.gamepad, seat_deadzone(seat), analog,
                                     player == 1 ? g_p1_claimed_buttons : 0u);
}

// Stick aliases and claimed buttons play no part here. 0x00F0 joins the four direction bits, so up
// alone leaves 0x00E0 and the result is true. A threshold of 0 or less means controller_deadzone.
bool mapping_dpad_active(const ControllerMapping& map, PsxSdlGamepad* pad, int threshold) {
  if (!pad) return false;
  const int t = threshold > 0 ? threshold : controller_deadzone;
  uint16_t word = 0xFFFF;
  for (const PsxButtonMap& entry : map) {
    bool pressed = false;
    for (const ControllerSource& s : entry.sources) {
      if (is_stick_axis(s)) continue;
      if (source_pressed(pad, s, t)) {
        pressed = true;
        break;
      }
    }
    if (pressed && entry.psx_bit) word &= static_cast<uint16_t>(~entry.psx_bit);
  }
  return (word & 0x00F0) != 0x00F0;
}

bool controller_mapped_dpad_active(const PlayerInput& seat, PsxSdlGamepad* pad, int threshold) {
  return mapping_dpad_active(controller_map_for(seat), pad, threshold);
}

// The order in out is left x, left y, right x, right y. The centre is written first, so the later
// early returns and emulated_stick start from sticks at rest.
void pad_sticks_for(const PlayerInput& seat, int player, uint8_t out[4], bool twist) {
  if (!out) return;
  out[0] = out[1] = out[2] = out[3] = 0x80;
  if (seat.kind == kPlayerKeyboard) {
    if (!input_window_focused_or_absent()) return;
    psx_keybinds_sticks(psx_sdl_key_state(), player, out);
    return;
  }
  if (seat.kind != kPlayerGamepad || !seat.gamepad) return;
  const ControllerMapping& map = controller_map_for(seat);
  const int threshold = seat_deadzone(seat);
  PsxSdlGamepad* pad = seat.gamepad;
  // All four directions must have exactly their default source for an analog reading. Binding just
  // ls_up to dpup moves the whole left stick to emulated_stick, where an axis gives only 0, 128 or
  // 255. The right stick is judged separately.
  if (exactly(map[kLsUp], kAxisNegative, 1) && exactly(map[kLsDown], kAxisPositive, 1) &&
      exactly(map[kLsLeft], kAxisNegative, 0) && exactly(map[kLsRight], kAxisPositive, 0)) {
    psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 0), psx_sdl_gamepad_axis(pad, 1), threshold,
                           controller_anti_deadzone, &out[0], &out[1]);
    // The twist follows X alone, so pushing the stick up does not lessen it.
    if (twist) out[0] = psx_stick_axis_to_byte(psx_sdl_gamepad_axis(pad, 0), threshold, controller_anti_deadzone);
  } else {
    emulated_stick(map, pad, threshold, kLsLeft, kLsRight, kLsUp, kLsDown, &out[0], &out[1]);
  }
  if (exactly(map[kRsUp], kAxisNegative, 3) && exactly(map[kRsDown], kAxisPositive, 3) &&
      exactly(map[kRsLeft], kAxisNegative, 2) && exactly(map[kRsRight], kAxisPositive, 2)) {
    psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 2), psx_sdl_gamepad_axis(pad, 3), threshold,
                           controller_anti_deadzone, &out[2], &out[3]);
  } else {
    emulated_stick(map, pad, threshold, kRsLeft, kRsRight, kRsUp, kRsDown, &out[2], &out[3]);
  }
}
