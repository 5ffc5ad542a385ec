// settings.toml: reading, writing and the one-run overrides.
#include "config/user_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/atomic_write.h"
#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "config/config_loader.h"
#include "config/config_toml.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

using config_detail::find_key;

namespace {

// One --set override.
struct UserSettingsRunOverride {
  std::string section;
  std::string key;
  // Holds the parsed TOML value, so the reader applies the same type checks to it as to a value
  // from the file.
  toml::value value;
};

// Shared by the load and save paths. Adding an override removes an earlier one for the same
// section and key, so a pair occurs here at most once.
std::vector<UserSettingsRunOverride> g_run_overrides;
// The settings file the overrides belong to. While this is empty they apply to no file, even when
// the list is filled.
fs::path g_run_override_path;
// Handed to relative_to_folder as the base for the memory card paths when settings are written;
// the BIOS and disc paths pass an empty base instead.
fs::path g_user_settings_install_root;

// ---------------------------------------------------------------------------
// Overrides

const char* const kFixedKnownKeys[][2] = {
    {"video", "renderer"},
    {"video", "window_width"},
    {"video", "fov_scale"},
    {"video", "auto_skip_fmv"},
    {"video", "turbo_loads"},
    {"video", "fast_boot"},
    {"video", "bios_hle"},
    {"video", "fullscreen"},
    {"video", "low_latency_input"},
    {"video", "render_thread"},
    {"video", "present_thread"},
    {"video", "frame_generation"},
    {"video", "vsync"},
    {"video", "frame_interpolation"},
    {"video", "frame_interpolation_fps"},
    {"video", "aspect_ratio"},
    {"video", "adaptive_view"},
    {"audio", "volume"},
    {"hotkeys", "rewind_pad"},
    {"hotkeys", "save_state_menu_pad"},
    {"hotkeys", "fast_forward_speed"},
    {"hotkeys", "fast_forward_mode"},
    {"hotkeys", "fast_forward_pad"},
    {"hotkeys", "fast_forward_toggle_pad"},
    {"launcher", "skip_launcher"},
    {"netplay", "player_name"},
    {"netplay", "lobby_url"},
    {"bios", "path"},
    {"disc", "path"},
    {"disc", "selected"},
    {"memcard", "dir"},
    {"memcard", "card1"},
    {"memcard", "card2"},
    {"memcard", "enable1"},
    {"memcard", "enable2"},
    {"localization", "language"},
    {"tindle_timing", "mode"},
    {"tindle_timing", "extra_early"},
    {"tindle_timing", "extra_late"},
    {"controller", "multitap"},
    {"controller", "multitap_analog"},
    {"controller", "mouse_sensitivity"},
    {"controller", "mouse_capture"},
    {"controller", "jogcon_force_feedback"},
    {"controller", "deadzone"},
};

// Pad N (1..5) of a per-pad controller key "pN_<suffix>", or 0.
int pad_key_index(const std::string& key, std::string* suffix) {
  // The length test comes first so that the three indexed characters exist, and it also refuses a
  // bare "p1_". For example "p3_mode" gives 3 with the suffix "mode", while "p6_mode" gives 0.
  if (key.size() <= 3 || key[0] != 'p' || key[1] < '1' || key[1] > '5' || key[2] != '_') return 0;
  const std::string rest = key.substr(3);
  if (rest != "device" && rest != "mode" && rest != "deadzone" && rest != "analog") return 0;
  if (suffix) *suffix = rest;
  return key[1] - '0';
}

// weakly_canonical resolves links in the part of the path that exists and accepts a missing tail,
// so a settings file not yet created can still be compared. A failing step falls back to a purely
// textual normal form instead of reporting an error.
fs::path canonical_or_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = p.has_root_directory() ? p : fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  return canon;
}

// Whether the overrides belong to `path`: the same file as the override path,
// compared in canonical form so that relative, absolute and linked spellings of
// the settings file all get (and keep off the disk) the same overrides.
bool run_overrides_apply_to(const fs::path& path) {
  // With no overrides or no path set, the answer is no before the file system is touched.
  if (g_run_overrides.empty() || g_run_override_path.empty() || path.empty()) return false;
  return canonical_or_normal(path) == canonical_or_normal(g_run_override_path);
}

// Changes just the document in memory, and must run before read_settings_document so that an
// override beats the file and still passes the reader's checks. The values are copied, which
// leaves the list intact for the next load or save.
void apply_run_overrides(toml::value& document) {
  if (!document.is_table()) document = toml::table{};
  auto& root = document.as_table();
  for (const UserSettingsRunOverride& o : g_run_overrides) {
    toml::value& section = root[o.section];
    // A file may hold something like video = 3. Such a value, or the empty one that root[...] has
    // just created, is replaced by a table so that the key can be stored under it.
    if (!section.is_table()) section = toml::table{};
    section.as_table()[o.key] = o.value;
  }
}

// ---------------------------------------------------------------------------
// Reading

std::optional<int64_t> get_int(const toml::value* section, const char* key) {
  // A null section stands for a table that is missing from the file. The getters below accept it
  // too, so the reader can pass on the result of find_key without testing it.
  const toml::value* v = section ? find_key(*section, key) : nullptr;
  if (!v || !v->is_integer()) return std::nullopt;
  return v->as_integer();
}

// A TOML integer or float, as a double.
std::optional<double> get_number(const toml::value* section, const char* key) {
  const toml::value* v = section ? find_key(*section, key) : nullptr;
  if (!v) return std::nullopt;
  // Accepting integers lets fov_scale = 1 work as well as 1.0. The writer depends on this, since
  // format_g prints 1.0 as "1".
  if (v->is_integer()) return static_cast<double>(v->as_integer());
  if (v->is_floating()) return v->as_floating();
  return std::nullopt;
}

std::optional<std::string> get_string(const toml::value* section, const char* key) {
  const toml::value* v = section ? find_key(*section, key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string().str;
}

// A string that the writer can store again: not empty, one line of valid text.
std::optional<std::string> get_text(const toml::value* section, const char* key) {
  // settings_text_ok is also the test quote_text applies when writing, so a text accepted here
  // does not make a later save fail.
  auto s = get_string(section, key);
  if (!s || s->empty() || !settings_text_ok(*s)) return std::nullopt;
  return s;
}

// A missing key or a value of another type leaves both references as they were, so the field's
// initial value stands and the writer's presence test stays false.
void get_bool(const toml::value* section, const char* key, bool& has, bool& field) {
  const toml::value* v = section ? find_key(*section, key) : nullptr;
  if (!v || !v->is_boolean()) return;
  field = v->as_boolean();
  has = true;
}

// An integer in lo..hi, tested as an unsigned 64-bit value (negatives refused).
std::optional<uint64_t> get_unsigned(const toml::value* section, const char* key, uint64_t lo,
                                     uint64_t hi) {
  auto v = get_int(section, key);
  if (!v) return std::nullopt;
  // -1 turns into 18446744073709551615, far above the largest limit passed in this file, so a
  // single upper bound covers negatives as well.
  const auto u = static_cast<uint64_t>(*v);
  if (u < lo || u > hi) return std::nullopt;
  return u;
}

// The text form of an extra setting's TOML value, or nothing when its type does
// not fit the row.
std::optional<std::string> extra_value_text(const PlayerSettingSpec& spec, const toml::value& v) {
  // The result is just a text form; whether it is in range for the row is decided afterwards by
  // player_setting_valid.
  switch (spec.type) {
    case kPlayerSettingBoolean:
      if (!v.is_boolean()) return std::nullopt;
      return std::string(v.as_boolean() ? "true" : "false");
    case kPlayerSettingText:
    case kPlayerSettingChoice:
      if (!v.is_string()) return std::nullopt;
      return v.as_string().str;
    // A resolution may be a word or a number in the file. A string is taken as it stands, and a
    // bare 1080 falls through to become the text "1080".
    case kPlayerSettingResolution:
      if (v.is_string()) return v.as_string().str;
      [[fallthrough]];
    case kPlayerSettingInteger:
    case kPlayerSettingNumber:
      if (v.is_integer()) return std::to_string(v.as_integer());
      if (v.is_floating()) {
        std::ostringstream os;
        // Seventeen significant digits are enough for a double to be read back as the same value.
        os.precision(17);
        os << v.as_floating();
        return os.str();
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Copies what it recognises from the document into `s`, section by section. A refused value is
// skipped without an error, so one bad key does not cost the player the rest. Most fields have a
// has_ flag, set once a value is accepted, and the writer stores a field on the strength of that
// flag.
void read_settings_document(const toml::value& doc, UserSettings& s) {
  // Read before the other keys because the boot keys further down are judged by it. A value
  // outside 1..999 leaves the struct's initial format in place.
  if (auto v = get_unsigned(&doc, "settings_format", 1, 999)) s.settings_format = static_cast<int32_t>(*v);

  const toml::value* video = find_key(doc, "video");
  if (auto r = get_string(video, "renderer")) {
    if (*r == "software" || *r == "opengl" || *r == "vulkan") {
      // The codes 0, 1 and 2 must agree with the mapping back to names in write_all. The names are
      // matched with exact letter case.
      s.renderer = *r == "software" ? 0 : *r == "opengl" ? 1 : 2;
      s.has_renderer = true;
    }
  }
  if (auto w = get_unsigned(video, "window_width", 640, 7680)) {
    s.window_width = static_cast<int32_t>(*w);
    s.has_window_width = true;
  }
  if (auto f = get_number(video, "fov_scale")) {
    s.fov_scale = *f;
    s.has_fov_scale = true;
  }
  get_bool(video, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
  get_bool(video, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
  get_bool(video, "fast_boot", s.has_fast_boot, s.fast_boot);
  get_bool(video, "bios_hle", s.has_bios_hle, s.bios_hle);
  // Has to follow both get_bool calls, as it withdraws the flags they set. The next save then
  // leaves the two keys out and stamps format 2, after which the player's new choices are kept.
  // The extra flag lets the caller know that something was dropped.
  if (s.settings_format < 2 && (s.has_fast_boot || s.has_bios_hle)) {
    s.has_fast_boot = false;
    s.has_bios_hle = false;
    s.legacy_boot_keys_dropped = true;
  }
  if (const toml::value* v = video ? find_key(*video, "fullscreen") : nullptr) {
    if (v->is_integer()) {
      // The whole value is tested: 4294967297 is out of range, not 1.
      const int64_t f = v->as_integer();
      // An integer outside 0..2 becomes 0 and still counts as set, unlike most keys here, where a
      // value out of range is ignored.
      s.fullscreen = f >= 0 && f <= 2 ? static_cast<int32_t>(f) : 0;
      s.has_fullscreen = true;
    } else if (v->is_boolean()) {
      s.fullscreen = v->as_boolean() ? 1 : 0;
      s.has_fullscreen = true;
    }
  }
  get_bool(video, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
  get_bool(video, "render_thread", s.has_render_thread, s.render_thread);
  get_bool(video, "present_thread", s.has_present_thread, s.present_thread);
  get_bool(video, "frame_generation", s.has_frame_generation, s.frame_generation);
  if (auto v = get_string(video, "vsync")) {
    // Two names are synonyms: "vsync" for "on" and "off" for "immediate". The writer emits one
    // name per code, so a file with "off" comes back from a save as "immediate".
    int32_t code = 0;
    bool ok = true;
    if (*v == "on" || *v == "vsync") code = 1;
    else if (*v == "off" || *v == "immediate") code = 0;
    else if (*v == "adaptive") code = -1;
    else if (*v == "vrr") code = 2;
    else ok = false;
    if (ok) {
      s.vsync = code;
      s.has_vsync = true;
    }
  }
  get_bool(video, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
  if (auto v = get_int(video, "frame_interpolation_fps")) {
    // Accepts 0 or a rate from 90 up, so 60 is ignored. The INT32_MAX bound lets the cast below
    // keep the value.
    if (*v == 0 || (*v >= 90 && *v <= INT32_MAX)) {
      s.frame_interpolation_fps = static_cast<int32_t>(*v);
      s.has_frame_interpolation_fps = true;
    }
  }
  if (auto v = get_string(video, "aspect_ratio")) {
    // The two numbers are filled in by the parser itself; the flag follows its verdict and decides
    // whether the writer emits the line.
    if (parse_aspect_ratio(*v, s.aspect_num, s.aspect_den)) s.has_aspect_ratio = true;
  }
  get_bool(video, "adaptive_view", s.has_adaptive_view, s.adaptive_view);

  const toml::value* audio = find_key(doc, "audio");
  if (auto v = get_int(audio, "volume")) {
    // Clamped as a 64-bit value before narrowing: 4294967296 becomes 100, whereas narrowing first
    // would turn it into 0.
    s.volume = static_cast<int32_t>(std::clamp<int64_t>(*v, 0, 100));
    s.has_volume = true;
  }

  const toml::value* hotkeys = find_key(doc, "hotkeys");
  constexpr uint64_t kPadMax = 2098151;
  if (auto v = get_unsigned(hotkeys, "rewind_pad", 0, kPadMax)) {
    s.rewind_pad = static_cast<uint32_t>(*v);
    s.has_rewind_pad = true;
  }
  if (auto v = get_unsigned(hotkeys, "save_state_menu_pad", 0, kPadMax)) {
    s.save_state_menu_pad = static_cast<uint32_t>(*v);
    s.has_save_state_menu_pad = true;
  }
  if (auto v = get_number(hotkeys, "fast_forward_speed")) {
    if (std::isfinite(*v) && *v >= 1.0 && *v <= 5.0) {
      // Rounds to one decimal place, half up: 2.36 becomes floor(24.1) / 10 = 2.4 and 2.34 becomes
      // floor(23.9) / 10 = 2.3. The writer applies the same rounding, so a saved speed does not
      // drift.
      s.fast_forward_speed = std::floor(10.0 * *v + 0.5) / 10.0;
      s.has_fast_forward_speed = true;
    }
  }
  if (auto v = get_string(hotkeys, "fast_forward_mode")) {
    if (*v == "hold" || *v == "toggle") {
      s.fast_forward_toggle = *v == "toggle";
      s.has_fast_forward_mode = true;
    }
  }
  if (auto v = get_unsigned(hotkeys, "fast_forward_pad", 0, kPadMax)) {
    s.fast_forward_pad = static_cast<uint32_t>(*v);
    s.has_fast_forward_pad = true;
  }
  if (auto v = get_unsigned(hotkeys, "fast_forward_toggle_pad", 0, kPadMax)) {
    s.fast_forward_toggle_pad = static_cast<uint32_t>(*v);
    s.has_fast_forward_toggle_pad = true;
  }

  get_bool(find_key(doc, "launcher"), "skip_launcher", s.has_skip_launcher, s.skip_launcher);

  const toml::value* netplay = find_key(doc, "netplay");
  // An empty string is refused by get_text, so player_name = "" reads the same as a missing key.
  if (auto v = get_text(netplay, "player_name")) {
    s.player_name = *v;
    s.has_player_name = true;
  }
  if (auto v = get_text(netplay, "lobby_url")) {
    s.lobby_url = *v;
    s.has_lobby_url = true;
  }
  if (auto v = get_text(find_key(doc, "bios"), "path")) {
    s.bios_path = *v;
    s.has_bios_path = true;
  }
  const toml::value* disc = find_key(doc, "disc");
  if (auto v = get_text(disc, "path")) {
    s.disc_path = *v;
    s.has_disc_path = true;
  }
  if (auto v = get_int(disc, "selected")) {
    // Numbers below 1 are raised to 1, so just the upper bound needs a test before the cast; a
    // larger number is ignored rather than clamped.
    if (*v <= INT32_MAX) {
      s.disc_selected = *v < 1 ? 1 : static_cast<int32_t>(*v);
      s.has_disc_selected = true;
    }
  }
  const toml::value* memcard = find_key(doc, "memcard");
  if (auto v = get_text(memcard, "dir")) {
    s.memcard_dir = *v;
    s.has_memcard_dir = true;
  }
  if (auto v = get_text(memcard, "card1")) {
    s.card1 = *v;
    s.has_card1 = true;
  }
  if (auto v = get_text(memcard, "card2")) {
    s.card2 = *v;
    s.has_card2 = true;
  }
  get_bool(memcard, "enable1", s.has_enable1, s.enable1);
  get_bool(memcard, "enable2", s.has_enable2, s.enable2);

  if (auto v = get_text(find_key(doc, "localization"), "language")) {
    s.language = *v;
    s.has_language = true;
  }
  const toml::value* tindle = find_key(doc, "tindle_timing");
  if (auto v = get_string(tindle, "mode")) {
    // The mode is compared in lower case and stored that way, so "Medium" is kept, and later
    // written, as "medium".
    const std::string mode = config_detail::ascii_lower(*v);
    for (const char* ok : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
      if (mode == ok) {
        s.tindle_mode = mode;
        s.has_tindle_mode = true;
      }
    }
  }
  if (auto v = get_unsigned(tindle, "extra_early", 0, 60)) {
    s.extra_early = static_cast<int32_t>(*v);
    s.has_extra_early = true;
  }
  if (auto v = get_unsigned(tindle, "extra_late", 0, 60)) {
    s.extra_late = static_cast<int32_t>(*v);
    s.has_extra_late = true;
  }

  const toml::value* controller = find_key(doc, "controller");
  // The arrays count pads from 0 and the keys from 1, so n = 0 reads p1_device, p1_analog and so
  // on.
  for (int n = 0; n < 5; ++n) {
    const std::string p = fmt::format("p{}_", n + 1);
    if (auto v = get_text(controller, (p + "device").c_str())) {
      s.port_device[n] = *v;
      s.has_port_device[n] = true;
    }
    // Read into locals because the boolean has no field of its own: true becomes mode 1 and false
    // mode 2, the codes the writer prints as "analog" and "digital".
    bool analog = false, has_analog = false;
    get_bool(controller, (p + "analog").c_str(), has_analog, analog);
    if (has_analog) {
      s.port_mode[n] = analog ? 1 : 2;
      s.has_port_mode[n] = true;
    }
    // Comes after the analog key so that the mode string wins when a pad has both.
    if (auto v = get_string(controller, (p + "mode").c_str())) {
      s.port_mode[n] = pad_mode_from_settings_string(*v, 1);
      s.has_port_mode[n] = true;
    }
    if (auto v = get_unsigned(controller, (p + "deadzone").c_str(), 0, 32767)) {
      s.port_deadzone[n] = static_cast<uint32_t>(*v);
      s.has_port_deadzone[n] = true;
    }
  }
  get_bool(controller, "multitap", s.has_multitap, s.multitap);
  get_bool(controller, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
  if (auto v = get_number(controller, "mouse_sensitivity")) {
    // NaN fails both comparisons, so it is refused along with values out of range.
    if (*v >= 0.05 && *v <= 10.0) {
      s.mouse_sensitivity = *v;
      s.has_mouse_sensitivity = true;
    }
  }
  get_bool(controller, "mouse_capture", s.has_mouse_capture, s.mouse_capture);
  get_bool(controller, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
  if (auto v = get_unsigned(controller, "deadzone", 0, 32767)) {
    s.deadzone = static_cast<uint32_t>(*v);
    s.has_deadzone = true;
    // Must run after the per-pad loop, as it fills just the pads that have no deadzone of their
    // own. With deadzone = 8000 and p2_deadzone = 4000, the pads end up at 8000, 4000, 8000, 8000
    // and 8000.
    for (int n = 0; n < 5; ++n) {
      if (!s.has_port_deadzone[n]) {
        s.port_deadzone[n] = s.deadzone;
        s.has_port_deadzone[n] = true;
      }
    }
  }

  // Settings described by the table are kept as text under their id instead of in fields of their
  // own. A row added to the table is read here and found by user_settings_known_key without new
  // code; the writer emits it if write_all calls extras for its section.
  for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
    const toml::value* section = find_key(doc, spec.section);
    const toml::value* v = section ? find_key(*section, spec.key) : nullptr;
    if (!v) continue;
    auto text = extra_value_text(spec, *v);
    if (text && player_setting_valid(spec, *text)) s.extra_settings[player_setting_id(spec)] = *text;
  }
}

// ---------------------------------------------------------------------------
// Writing

// A TOML basic string of `text`, escaping only what a line of settings.toml
// can hold; false when the text has a control character or is not UTF-8.
bool quote_text(std::string_view text, std::string& out) {
  // Once this test has passed, no control characters are left, so the quote and the backslash are
  // all that need escaping below. On failure `out` is left unchanged.
  if (!settings_text_ok(text)) return false;
  out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return true;
}

// Any TOML value on one line: strings fully escaped, arrays and tables inline.
std::string inline_toml(const toml::value& v) {
  // Used for values taken from the disk file, which may hold what quote_text refuses, such as a
  // newline inside a string. Nested arrays and tables are handled by recursion, and the result has
  // to fit one line because restore_line replaces whole lines.
  switch (v.type()) {
    case toml::value_t::boolean:
      return v.as_boolean() ? "true" : "false";
    case toml::value_t::integer:
      return std::to_string(v.as_integer());
    case toml::value_t::floating:
      return toml::format(v, 80, 17);
    case toml::value_t::string: {
      std::string out = "\"";
      // Unsigned matters: the bytes of a multi-byte UTF-8 character are 0x80 and up, and as
      // negative chars they would pass the test for control characters and be escaped one by one.
      for (unsigned char c : v.as_string().str) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\f': out += "\\f"; break;
          case '\r': out += "\\r"; break;
          default:
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
            else out.push_back(static_cast<char>(c));
        }
      }
      return out + "\"";
    }
    case toml::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const toml::value& item : v.as_array()) {
        out += first ? "" : ", ";
        out += inline_toml(item);
        first = false;
      }
      return out + "]";
    }
    case toml::value_t::table: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : v.as_table()) {
        // Letters, digits, underscore and hyphen may stand unquoted in a TOML key; others go
        // through the string case above. An empty key needs quotes too, and the loop alone would
        // let it pass.
        bool bare = !key.empty();
        for (char c : key)
          bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-');
        out += first ? " " : ", ";
        out += bare ? key : inline_toml(toml::value(key));
        out += " = " + inline_toml(item);
        first = false;
      }
      // An empty table becomes "{}", and one with a single entry becomes "{ a = 1 }".
      return out + (first ? "}" : " }");
    }
    default: {
      // Remaining types, such as dates and times, are left to the library's formatter. A trailing
      // line break is cut off because the caller adds its own.
      std::string out = toml::format(v, 80, 17);
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      return out;
    }
  }
}

// %g keeps six significant digits and drops trailing zeros: 1.50 is written as "1.5" and
// 1.23456789 as "1.23457".
std::string format_g(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Builds the file text; fails (with the offending key) when a text value
// cannot be stored.
class SettingsTextWriter {
 public:
  // Keeps a reference to the settings, which must therefore outlive the writer. The settings
  // file's folder is what stored paths are expressed against.
  SettingsTextWriter(const UserSettings& s, const fs::path& path) : s_(s) {
    folder_ = path.parent_path();
  }

  // Meant for one call per writer, since success moves the collected text out. On failure `out` is
  // not touched and `bad_key` names the first text that could not be stored.
  bool build(std::string& out, std::string& bad_key) {
    write_all();
    if (!bad_key_.empty()) {
      bad_key = bad_key_;
      return false;
    }
    out = std::move(text_);
    return true;
  }

 private:
  void line(const std::string& l) { text_ += l + "\n"; }

  void quoted(const std::string& prefix, std::string_view value, const std::string& key_name) {
    std::string q;
    if (!quote_text(value, q)) {
      // The first offending key is kept for the message. Writing carries on without this line, but
      // build then refuses the text as a whole.
      if (bad_key_.empty()) bad_key_ = key_name;
      return;
    }
    line(prefix + q);
  }

  void path_line(const std::string& prefix, const fs::path& p, const fs::path& base,
                 const std::string& key_name) {
    // The path goes through the same quoting as other texts, so a folder name that cannot be
    // stored fails the save under the name of its key.
    quoted(prefix, relative_to_folder(p, folder_, base).string(), key_name);
  }

  // The string_view makes this a comparison of characters; comparing the two char pointers
  // directly would compare addresses.
  bool any_extra(const char* section) const {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
      if (section == std::string_view(spec.section) && s_.extra_settings.count(player_setting_id(spec)))
        return true;
    return false;
  }

  // `header` is false when the caller has already opened the table, and true when the extras make
  // up the whole of it. A second header for the same table would make the file invalid TOML.
  void extras(const char* section, bool header) {
    if (!any_extra(section)) return;
    if (header) line(std::string("\n[") + section + "]");
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
      if (section != std::string_view(spec.section)) continue;
      auto it = s_.extra_settings.find(player_setting_id(spec));
      // Checked again here because the map may have been filled by something other than the
      // reader; a value that does not fit its row is left out of the file.
      if (it == s_.extra_settings.end() || !player_setting_valid(spec, it->second)) continue;
      const std::string& v = it->second;
      std::string value;
      switch (spec.type) {
        case kPlayerSettingBoolean:
          value = v;
          break;
        case kPlayerSettingInteger:
        case kPlayerSettingNumber:
          value = number_literal(spec, v);
          break;
        default:
          quote_text(v, value);  // valid texts always quote
      }
      line(std::string(spec.key) + " = " + value);
    }
  }

  // The number text as written when it is already a TOML number; otherwise
  // (strtod also takes forms such as "5.", "010" or "0x1p-1") its value in a
  // form that TOML reads back, so the file never becomes unreadable.
  static std::string number_literal(const PlayerSettingSpec& spec, const std::string& text) {
    // Parsing "v = <text>" lets the real parser decide whether the text is a number. The exception
    // thrown for a refused text is caught just below, so both kinds of failure reach the strtod
    // route.
    try {
      if (!psx::toml_text_acceptable(text, nullptr)) throw std::runtime_error("not acceptable TOML");
      std::istringstream in("v = " + text + "\n");
      const toml::value doc = psx::toml_parse(in, "number");
      const toml::value& v = doc.as_table().at("v");
      if (v.is_integer() || v.is_floating()) return text;
    } catch (const std::exception&) {
    }
    // For example "010" in an integer row is written as 10, and "0x1p-1" in a number row as 0.5.
    // An integer row loses its fraction in the cast.
    const double value = std::strtod(text.c_str(), nullptr);
    if (spec.type == kPlayerSettingInteger) return fmt::format("{}", static_cast<int64_t>(value));
    return toml::format(toml::value(value), 80, 17);
  }

  // Produces the whole file from the settings alone. Comments and unknown keys in an existing file
  // are not carried over, so a new setting needs a line here as well as in the reader, or a save
  // drops it.
  void write_all() {
    line("# kestralon user settings - written by the launcher. Safe to hand-edit.");
    line("# Overrides the bundled game.toml; the command line overrides this file.");
    line("");
    // Fixed at 2 because the reader discards fast_boot and bios_hle from a file with a lower
    // format; without this line a save could lose them at the next load.
    line("settings_format = 2");
    line("");
    // Written even when no video key follows, unlike the other tables, which are opened when they
    // have something to hold.
    line("[video]");
    if (s_.has_renderer)
      line(std::string("renderer          = \"") +
           (s_.renderer == 1 ? "opengl" : s_.renderer == 2 ? "vulkan" : "software") + "\"");
    if (s_.has_window_width) line(fmt::format("window_width      = {}", s_.window_width));
    if (s_.has_fov_scale) line("fov_scale         = " + format_g(s_.fov_scale));
    if (s_.has_auto_skip_fmv) line(std::string("auto_skip_fmv     = ") + bool_text(s_.auto_skip_fmv));
    // Kept under its presence flag so a save never drops the player's choice.
    if (s_.has_turbo_loads) line(std::string("turbo_loads       = ") + bool_text(s_.turbo_loads));
    if (s_.has_fast_boot) line(std::string("fast_boot         = ") + bool_text(s_.fast_boot));
    if (s_.has_bios_hle) line(std::string("bios_hle          = ") + bool_text(s_.bios_hle));
    if (s_.has_fullscreen) line(fmt::format("fullscreen        = {}", s_.fullscreen));
    if (s_.has_low_latency_input) line(std::string("low_latency_input = ") + bool_text(s_.low_latency_input));
    if (s_.has_render_thread) line(std::string("render_thread = ") + bool_text(s_.render_thread));
    if (s_.has_present_thread) line(std::string("present_thread = ") + bool_text(s_.present_thread));
    if (s_.has_frame_generation) line(std::string("frame_generation = ") + bool_text(s_.frame_generation));
    if (s_.has_vsync) {
      // 0 is "immediate", a negative code "adaptive", 2 "vrr" and any other value "on"; the reader
      // accepts all four names.
      const char* v = s_.vsync == 0 ? "immediate" : s_.vsync < 0 ? "adaptive" : s_.vsync == 2 ? "vrr" : "on";
      line(std::string("vsync             = \"") + v + "\"");
    }
    if (s_.has_frame_interpolation)
      line(std::string("frame_interpolation = ") + bool_text(s_.frame_interpolation));
    if (s_.has_frame_interpolation_fps)
      line(fmt::format("frame_interpolation_fps = {}", s_.frame_interpolation_fps));
    if (s_.has_aspect_ratio) line(fmt::format("aspect_ratio      = \"{}:{}\"", s_.aspect_num, s_.aspect_den));
    if (s_.has_adaptive_view) line(std::string("adaptive_view     = ") + bool_text(s_.adaptive_view));
    // Has to stay ahead of the next header, because a TOML key belongs to the table opened last.
    extras("video", false);

    if (any_extra("runtime")) extras("runtime", true);

    if (any_extra("audio") || s_.has_volume) {
      line("\n[audio]");
      extras("audio", false);
      // Clamped once more, since the settings may have been changed in memory after the reader
      // clamped them.
      if (s_.has_volume) line(fmt::format("volume = {}", std::clamp(s_.volume, 0, 100)));
    }

    if (s_.has_rewind_pad || s_.has_save_state_menu_pad || s_.has_fast_forward_speed ||
        s_.has_fast_forward_mode || s_.has_fast_forward_pad || s_.has_fast_forward_toggle_pad) {
      line("\n[hotkeys]");
      if (s_.has_rewind_pad) line(fmt::format("rewind_pad = {}", s_.rewind_pad));
      if (s_.has_save_state_menu_pad) line(fmt::format("save_state_menu_pad = {}", s_.save_state_menu_pad));
      if (s_.has_fast_forward_speed) {
        double speed = s_.fast_forward_speed;
        // NaN would slip past both range comparisons and infinity would become 5, so non-finite
        // speeds are caught first and written as 4.0. The remaining branches mirror the range and
        // rounding of the reader.
        if (!std::isfinite(speed)) speed = 4.0;
        else if (speed < 1.0) speed = 1.0;
        else if (speed > 5.0) speed = 5.0;
        else speed = std::floor(10.0 * speed + 0.5) / 10.0;
        line("fast_forward_speed = " + format_g(speed));
      }
      if (s_.has_fast_forward_mode)
        line(std::string("fast_forward_mode = \"") + (s_.fast_forward_toggle ? "toggle" : "hold") + "\"");
      if (s_.has_fast_forward_pad) line(fmt::format("fast_forward_pad = {}", s_.fast_forward_pad));
      if (s_.has_fast_forward_toggle_pad)
        line(fmt::format("fast_forward_toggle_pad = {}", s_.fast_forward_toggle_pad));
    }

    if (s_.has_skip_launcher) line(std::string("\n[launcher]\nskip_launcher = ") + bool_text(s_.skip_launcher));

    // The reader ignores empty texts, so writing one would add a line without effect; with both
    // empty the header is left out as well.
    const bool name = s_.has_player_name && !s_.player_name.empty();
    const bool url = s_.has_lobby_url && !s_.lobby_url.empty();
    if (name || url) {
      line("\n[netplay]");
      if (name) quoted("player_name = ", s_.player_name, "[netplay] player_name");
      if (url) quoted("lobby_url = ", s_.lobby_url, "[netplay] lobby_url");
    }

    if (s_.has_bios_path) {
      line("\n[bios]");
      path_line("path = ", s_.bios_path, {}, "[bios] path");
    }

    if (s_.has_disc_path || s_.has_disc_selected) {
      line("\n[disc]");
      if (s_.has_disc_path) path_line("path = ", s_.disc_path, {}, "[disc] path");
      if (s_.has_disc_selected) line(fmt::format("selected = {}", s_.disc_selected));
    }

    if (s_.has_memcard_dir || s_.has_card1 || s_.has_card2 || s_.has_enable1 || s_.has_enable2) {
      line("\n[memcard]");
      const fs::path& root = g_user_settings_install_root;
      if (s_.has_memcard_dir) path_line("dir     = ", s_.memcard_dir, root, "[memcard] dir");
      if (s_.has_card1) path_line("card1   = ", s_.card1, root, "[memcard] card1");
      if (s_.has_card2) path_line("card2   = ", s_.card2, root, "[memcard] card2");
      if (s_.has_enable1) line(std::string("enable1 = ") + bool_text(s_.enable1));
      if (s_.has_enable2) line(std::string("enable2 = ") + bool_text(s_.enable2));
    }

    // Gathers the conditions of the lines below, so that the header appears exactly when something
    // may follow it. A new controller key has to be added here too, or its line could land in the
    // table before.
    bool controller = any_extra("controller") || s_.has_mouse_sensitivity || s_.has_mouse_capture ||
                      s_.has_deadzone || s_.has_multitap || s_.has_multitap_analog ||
                      s_.has_jogcon_force_feedback;
    for (int n = 0; n < 5; ++n)
      controller = controller || s_.has_port_device[n] || s_.has_port_mode[n] || s_.has_port_deadzone[n];
    if (controller) {
      line("\n[controller]");
      extras("controller", false);
      for (int n = 0; n < 5; ++n) {
        const int pad = n + 1;
        if (s_.has_port_device[n])
          quoted(fmt::format("p{}_device = ", pad), s_.port_device[n], fmt::format("[controller] p{}_device", pad));
        if (s_.has_port_mode[n]) {
          const int32_t m = s_.port_mode[n];
          // 3 is "negcon", 2 "digital" and other codes "analog". A choice read from pN_analog is
          // written in this form, which is why restore_overridden_keys treats the two keys as a
          // pair.
          line(fmt::format("p{}_mode   = \"{}\"", pad, m == 3 ? "negcon" : m == 2 ? "digital" : "analog"));
        }
        if (s_.has_port_deadzone[n]) line(fmt::format("p{}_deadzone = {}", pad, s_.port_deadzone[n]));
      }
      if (s_.has_multitap) line(std::string("multitap  = ") + bool_text(s_.multitap));
      if (s_.has_multitap_analog) line(std::string("multitap_analog = ") + bool_text(s_.multitap_analog));
      if (s_.has_jogcon_force_feedback)
        line(std::string("jogcon_force_feedback = ") + bool_text(s_.jogcon_force_feedback));
      if (s_.has_mouse_sensitivity) line(fmt::format("mouse_sensitivity = {:.3f}", s_.mouse_sensitivity));
      if (s_.has_mouse_capture) line(std::string("mouse_capture = ") + bool_text(s_.mouse_capture));
      // Pad 1's deadzone takes precedence over the shared one. Loading deadzone = 8000 with
      // p1_deadzone = 4000 saves deadzone = 4000, yet pads 2 to 5 keep 8000, because the reader
      // gave them values that are written as lines of their own above.
      if (s_.has_deadzone || s_.has_port_deadzone[0])
        line(fmt::format("deadzone  = {}", s_.has_port_deadzone[0] ? s_.port_deadzone[0] : s_.deadzone));
    }

    if (s_.has_language) {
      line("\n[localization]");
      quoted("language = ", s_.language, "[localization] language");
    }

    if (s_.has_tindle_mode || s_.has_extra_early || s_.has_extra_late) {
      line("\n[tindle_timing]");
      if (s_.has_tindle_mode) quoted("mode = ", s_.tindle_mode, "[tindle_timing] mode");
      if (s_.has_extra_early) line(fmt::format("extra_early = {}", s_.extra_early));
      if (s_.has_extra_late) line(fmt::format("extra_late = {}", s_.extra_late));
    }
  }

  const UserSettings& s_;
  fs::path folder_;
  std::string text_;
  // Empty as long as every text could be stored; build takes this as the sign of success.
  std::string bad_key_;
};

// A final newline does not add an empty last line: "a\nb\n" gives "a" and "b". Joining with a
// newline after each line therefore rebuilds the writer's text unchanged.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Returns the length for a blank line. That is still a valid start for string::compare, but
// callers must test it before indexing.
std::size_t first_non_blank(const std::string& l) {
  const std::size_t p = l.find_first_not_of(" \t");
  return p == std::string::npos ? l.size() : p;
}

// Puts back the on-disk line of `key` in `section` (or removes the generated
// one when the disk had none).
void restore_line(std::vector<std::string>& lines, const toml::value& disk, const std::string& section,
                  const std::string& key) {
  // Empty means the disk file had no such key, and then the generated line is to go. The value is
  // formatted anew, so the original spacing and any comment on its line are not kept.
  std::optional<std::string> restore;
  if (const toml::value* sec = find_key(disk, section)) {
    if (const toml::value* v = find_key(*sec, key)) restore = key + " = " + inline_toml(*v);
  }
  const std::string header = "[" + section + "]";
  std::size_t h = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(first_non_blank(lines[i]), header.size(), header) == 0) {
      h = i;
      break;
    }
  }
  // The generated text has no such table. It is appended when the disk had a value for the key;
  // otherwise there is nothing to remove.
  if (h == lines.size()) {
    if (restore) {
      lines.emplace_back("");
      lines.push_back(header);
      lines.push_back(*restore);
    }
    return;
  }
  // Finds where the table ends: at the next line that begins with a bracket, or at the end of the
  // text. Arrays do not confuse this, as the writer and inline_toml keep them on the line of their
  // key.
  std::size_t end = h + 1;
  while (end < lines.size()) {
    const std::size_t b = first_non_blank(lines[end]);
    if (b < lines[end].size() && lines[end][b] == '[') break;
    ++end;
  }
  for (std::size_t i = h + 1; i < end; ++i) {
    const std::string& l = lines[i];
    const std::size_t b = first_non_blank(l);
    if (b >= l.size() || l[b] == '#' || l[b] == '[') continue;
    const std::size_t eq = l.find('=', b);
    if (eq == std::string::npos) continue;
    // The writer pads some names to line up the equals signs, as in "renderer          =", so the
    // blanks before the sign are trimmed ahead of the comparison.
    std::string name = l.substr(b, eq - b);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    if (restore) lines[i] = *restore;
    else lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    // Leaving at once matters after the erase, which shifts the lines and makes `end` and the loop
    // index stale.
    return;
  }
  // The disk had the key but the writer produced no line for it; directly under the header is
  // certain to be inside the right table.
  if (restore) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(h) + 1, *restore);
}

// Keeps every overridden key off the disk, including the lines the writer
// derives from it: a pad's analog choice is written as its mode line, and the
// shared deadzone fills the per-pad deadzone lines while pad 1's own deadzone
// is written as the shared one.
std::string restore_overridden_keys(const std::string& text, const toml::value& disk) {
  std::vector<std::string> lines = split_lines(text);
  for (const UserSettingsRunOverride& o : g_run_overrides) {
    // Starts with the overridden key itself; the branches below widen the list where one setting
    // affects several lines.
    std::vector<std::string> keys{o.key};
    std::string suffix;
    if (o.section == "controller") {
      const int pad = pad_key_index(o.key, &suffix);
      if (pad && (suffix == "analog" || suffix == "mode")) {
        // Suppose the disk has p2_analog = true and the run sets p2_mode to "digital". The
        // generated p2_mode line is removed, as the disk had none, and p2_analog = true is put
        // back.
        keys = {fmt::format("p{}_analog", pad), fmt::format("p{}_mode", pad)};
      } else if (pad == 1 && suffix == "deadzone") {
        keys = {"p1_deadzone", "deadzone"};
      } else if (o.key == "deadzone") {
        // The reader copied the overridden value into the pads without a deadzone of their own,
        // and the writer gave each a line. Those lines go, while a pad that has its own value on
        // disk gets that value back.
        keys = {"deadzone"};
        for (int n = 1; n <= 5; ++n) keys.push_back(fmt::format("p{}_deadzone", n));
      }
    }
    for (const std::string& key : keys) restore_line(lines, disk, o.section, key);
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool parse_settings_text(const std::string& text, const fs::path& path, toml::value& doc, std::string* why = nullptr) {
  // Text the parser cannot take safely (nested too deeply, not UTF-8, past a
  // limit) counts as a syntax error.
  std::string refused;
  // The guard runs before the parser, so a refused text is never parsed. `doc` is assigned just on
  // success, and a caller's earlier document survives a failure.
  if (!psx::toml_text_acceptable(text, &refused)) {
    if (why) *why = path.string() + ": " + refused;
    return false;
  }
  try {
    std::istringstream in(text);
    doc = psx::toml_parse(in, path.string());
    return true;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
}

// The most lines a broken file may lose and still be read, and the largest
// broken file read line by line (each line left out costs a parse of the
// whole text; a player's settings.toml is a few KiB): a file with more errors,
// or a larger one, is set aside whole.
constexpr int kSalvageLines = 16;
constexpr std::size_t kSalvageBytes = 64 * 1024;

// The first character of a line that is neither blank nor a comment, or 0.
char first_mark(const std::string& line) {
  // Skipping the carriage return makes an empty line of a CRLF file count as blank.
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') continue;
    return c == '#' ? 0 : c;
  }
  return 0;
}

// A line as a comment: "# " and the line, its control characters (which no
// comment may hold) shown as "?".
std::string commented(const std::string& line) {
  std::string out = "# ";
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // A carriage return at the very end belongs to the line break and is kept; one in the middle
    // of the line is replaced.
    const bool crlf = c == '\r' && i + 1 == line.size();
    out += (c < 0x20 && c != '\t' && !crlf) || c == 0x7F ? '?' : line[i];
  }
  return out;
}

// A file with a syntax error keeps what can be read. The line the parser
// stops at is commented out, and the text parsed again, until it parses or
// more than kSalvageLines lines are out; a broken table header takes the keys
// under it along, so that none of them lands in the table before it. A text
// the guard refuses, an error with no line of its own, or a file whose every
// line is left out keeps nothing.
// True with the document, the lines left out (1-based) and the text read.
bool salvage_settings_text(const std::string& text, const fs::path& path, toml::value& doc,
                           std::vector<uint32_t>& dropped, std::string& kept) {
  if (text.size() > kSalvageBytes) return false;
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Unlike split_lines, this keeps an empty piece after a final newline. Joining the pieces with
  // newlines in between gives back the exact text, and piece i is line i + 1 as the parser counts
  // them.
  for (;;) {
    const std::size_t nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // Marks lines to be left out. They stay in place as comments, so line numbers in later errors
  // and in the reported list still match the player's file.
  std::vector<bool> out(lines.size(), false);
  // Round 0 parses the text as it is, and each failing round marks one more culprit. With a limit
  // of 16, that makes 17 parses at most.
  for (int round = 0; round <= kSalvageLines; ++round) {
    std::string candidate;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) candidate += '\n';
      candidate += out[i] ? commented(lines[i]) : lines[i];
    }
    if (!psx::toml_text_acceptable(candidate, nullptr)) return false;
    uint32_t line = 0;
    try {
      std::istringstream in(candidate);
      doc = psx::toml_parse(in, path.string());
      // A file none of whose lines could be kept was not kept at all.
      bool any = false;
      // Looks for one line with content that was kept; blank lines and comments do not count.
      for (std::size_t i = 0; i < lines.size() && !any; ++i) any = !out[i] && first_mark(lines[i]);
      if (!any) return false;
      dropped.clear();
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (out[i]) dropped.push_back(static_cast<uint32_t>(i + 1));
      kept = std::move(candidate);
      return true;
    } catch (const toml::exception& e) {
      // This handler must come before the std::exception one, from which toml::exception derives,
      // because only it can supply the location of the error.
      line = static_cast<uint32_t>(e.location().line());
    } catch (const std::exception&) {
      return false;
    }
    // Gives up when the error has no usable line, when the named line is already out, so that
    // another round could make no progress, or when the last round has failed.
    if (line < 1 || line > lines.size() || out[line - 1] || round == kSalvageLines) return false;
    out[line - 1] = true;
    if (first_mark(lines[line - 1]) == '[')
      for (std::size_t i = line; i < lines.size() && first_mark(lines[i]) != '['; ++i)
        if (first_mark(lines[i])) out[i] = true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

bool user_settings_known_key(const std::string& section, const std::string& key) {
  // A key is known through the fixed list, the per-pad pattern or the extra settings table. A
  // setting handled by the reader but absent from all three cannot be overridden.
  for (const auto& pair : kFixedKnownKeys)
    if (section == pair[0] && key == pair[1]) return true;
  if (section == "controller" && pad_key_index(key, nullptr) != 0) return true;
  for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
    if (section == spec.section && key == spec.key) return true;
  return false;
}

namespace {

// Whether the reader takes `value` for section.key: read alone from a file of
// the current format, it sets something that a save would store. A value of
// the wrong type or out of its range sets nothing.
bool override_taken(const std::string& section, const std::string& key, const toml::value& value) {
  toml::value doc = toml::table{};
  // Without the format, fast_boot and bios_hle could be dropped as belonging to an older file and
  // the override wrongly refused.
  doc.as_table()["settings_format"] = 2;
  toml::value table = toml::table{};
  table.as_table()[key] = value;
  doc.as_table()[section] = table;
  UserSettings with;
  read_settings_document(doc, with);
  std::string taken, plain, bad_key;
  SettingsTextWriter(with, {}).build(taken, bad_key);
  SettingsTextWriter(UserSettings{}, {}).build(plain, bad_key);
  // Compares the file text with the value against that of default settings. A window_width of 800
  // adds a line and is taken; 100 is below the minimum, leaves both texts equal and is refused.
  // The test follows the reader's rules without repeating them.
  return taken != plain;
}

}  // namespace

bool add_user_settings_run_override(const std::string& text, std::string* error_text) {
  auto refuse = [&](const std::string& message) {
    if (error_text) *error_text = message;
    return false;
  };
  // Splits at the first equals sign, so the value itself may contain more of them.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return refuse("expected SECTION.KEY=VALUE");
  const std::string name = text.substr(0, eq);
  const std::string value_text = text.substr(eq + 1);
  const std::size_t dot = name.find('.');
  // Demands exactly one dot with text on both sides: ".key", "section." and "a.b.c" are refused.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() ||
      name.find('.', dot + 1) != std::string::npos)
    return refuse("expected SECTION.KEY=VALUE, got key '" + name + "'");
  const std::string section = name.substr(0, dot);
  const std::string key = name.substr(dot + 1);
  if (!user_settings_known_key(section, key)) return refuse("unknown settings.toml key '" + name + "'");

  toml::value value;
  try {
    // A value the parser cannot take safely is kept as the text it is.
    if (!psx::toml_text_acceptable(value_text, nullptr)) throw std::runtime_error("not acceptable TOML");
    std::istringstream in("value = " + value_text + "\n");
    const toml::value doc = psx::toml_parse(in, "--set");
    value = doc.as_table().at("value");
  } catch (const std::exception&) {
    // This makes quotes optional for words and paths: renderer=vulkan is not valid TOML and
    // becomes the string "vulkan", while window_width=1280 parses as an integer and does not come
    // here.
    value = toml::value(value_text);
  }
  // A value the reader would skip is refused here, where the player is told,
  // rather than skipped silently later (it would also hide the file's own
  // value for the run).
  if (!override_taken(section, key, value))
    return refuse("'" + value_text + "' is not a value " + name + " accepts");
  // The latest override for a key wins. Removal comes after the checks, so a refused value leaves
  // an earlier override in force.
  std::erase_if(g_run_overrides, [&](const UserSettingsRunOverride& o) {
    return o.section == section && o.key == key;
  });
  g_run_overrides.push_back({section, key, std::move(value)});
  return true;
}

// Until this is called with a path, added overrides affect neither loading nor saving.
void set_user_settings_run_override_path(const fs::path& path) { g_run_override_path = path; }

void set_user_settings_install_root(const fs::path& path) { g_user_settings_install_root = path; }

// The install root is left alone, as it is not part of the overrides.
void clear_user_settings_run_overrides() {
  g_run_overrides.clear();
  g_run_override_path.clear();
}

UserSettings load_user_settings(const fs::path& path) {
  UserSettings s;
  // Decided up front because overrides also have to work when there is no settings file yet.
  const bool overrides = run_overrides_apply_to(path);
  if (path.empty()) return s;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A status that could not be determined counts as absent, the same as a missing file.
  const bool exists = st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
  if (!exists && !overrides) return s;

  // Starts as an empty table so that the overrides and the reader have something to work on
  // without a file.
  toml::value doc{toml::table{}};
  if (exists) {
    std::string text;
    std::string unread;
    if (!config_detail::read_file_text(path, text, &unread)) {
      // Returns initial settings with the error; overrides are not applied in this case.
      s.parse_failed = true;
      s.parse_error = path.string() + ": " + unread;
      return s;
    }
    if (!parse_settings_text(text, path, doc, &s.parse_error)) {
      // Stays set even when the salvage succeeds. The caller can tell the two outcomes apart by
      // dropped_lines and kept_text, which are cleared if nothing could be saved, while
      // parse_error still describes the first error.
      s.parse_failed = true;
      if (!salvage_settings_text(text, path, doc, s.dropped_lines, s.kept_text)) {
        s.dropped_lines.clear();
        s.kept_text.clear();
        return s;
      }
    }
  }
  // Comes after parsing and before reading, so overrides replace the file's values and pass
  // through the same range checks.
  if (overrides) apply_run_overrides(doc);
  read_settings_document(doc, s);
  return s;
}

bool save_user_settings(const fs::path& path, const UserSettings& settings, std::string* error_text) {
  auto refuse = [&](const std::string& message) {
    if (error_text) *error_text = message;
    return false;
  };
  std::error_code ec;
  // The outcome is not examined here; whether the save worked is decided by the write at the end.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);

  const bool overrides = run_overrides_apply_to(path);
  toml::value disk{toml::table{}};
  // The settings in memory contain the overrides, so the file's own values must be fetched before
  // it is replaced. If the file has fullscreen = 0 and the run sets 1, the writer produces 1 and
  // the disk value turns it back to 0.
  if (overrides) {
    const fs::file_status st = fs::status(path, ec);
    if (st.type() != fs::file_type::none && st.type() != fs::file_type::not_found) {
      std::string text;
      // If the old file cannot be read or parsed, there is nothing to put back, and the overridden
      // keys' lines are removed from the new text instead.
      if (!config_detail::read_file_text(path, text) || !parse_settings_text(text, path, disk))
        disk = toml::table{};
    }
  }

  std::string text, bad_key;
  // The whole text is built before the file is touched, so a refused value leaves the existing
  // file as it was.
  SettingsTextWriter writer(settings, path);
  if (!writer.build(text, bad_key))
    return refuse(fmt::format("cannot save {}: {} holds a control character or is not valid UTF-8",
                              path.string(), bad_key));
  if (overrides) text = restore_overridden_keys(text, disk);

  std::string write_error;
  if (!psx::atomic_write_file(path, text, &write_error))
    return refuse(fmt::format("cannot save {}: {}", path.string(), write_error));
  return true;
}

}  // namespace KestralonV4
