/*
 * Moves player settings between text under a dotted id, typed fields of a UserSettings record and
 * the run-time's globals. The typed getter and setter do the conversion for merging the stored
 * file and for saving, while a separate pass at launch pushes the extra settings into video, audio
 * and input variables. For the launcher, the provider functions add three settings pages after the
 * runtime's own features and forward calls for other packages to the wrapped table. They share the
 * value map, file path, wrapped table and error text, so the map and path must be filled and the
 * provider wrapped before the launcher calls them.
 */
#include "launcher/player_settings_glue.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <sstream>

#include "config/psx_ir.h"
#include "gpu/gpu.h"
#include "video/host_video_settings.h"
#include "input/host_input.h"
#include "menu/host_menu.h"
#include "render/gl/gl_renderer.h"

using KestralonV4::PlayerSettingSpec;
using KestralonV4::UserSettings;

// The group column has to equal the page name of a kSettingsPages entry, or page_options lists the
// row nowhere and player_settings_set refuses it. A new row also needs its own branches in the
// typed getter and setter, otherwise its value lands in extra_settings.
const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", KestralonV4::kPlayerSettingNumber, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", KestralonV4::kPlayerSettingText, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", KestralonV4::kPlayerSettingNumber, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
};

// Besides program entry, player_settings_set writes here, after a successful save. The option
// pages read their shown values from this map, and player_setting_offered decides from it which
// rows appear.
std::map<std::string, std::string> s_player_setting_values;
std::string s_player_settings_path;

namespace {

template <typename T>
std::string number_text(T value) {
  std::ostringstream out;
  // Seventeen significant digits let a double survive the trip to text and back. The cost is
  // visible noise: the float 0.1f becomes 0.10000000149011612. Integers are not affected by the
  // precision.
  out.precision(17);
  out << value;
  return out.str();
}

// Text that does not start with a number gives 0 and trailing text is ignored, so callers that
// care must validate first.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

std::string player_setting_text(float value) { return number_text(value); }
std::string player_setting_text(int value) { return number_text(value); }
std::string player_setting_text(double value) { return number_text(value); }

// Leaves out untouched when it returns false. The has_ flag alone decides presence, so a stored
// false or 0 still counts as held.
bool player_setting_typed_get(const UserSettings& s, const std::string& id, std::string& out) {
  auto flag = [&](bool has, bool v) {
    if (!has) return false;
    out = v ? "true" : "false";
    return true;
  };
  if (id == "video.fast_boot") return flag(s.has_fast_boot, s.fast_boot);
  if (id == "video.bios_hle") return flag(s.has_bios_hle, s.bios_hle);
  if (id == "video.low_latency_input") return flag(s.has_low_latency_input, s.low_latency_input);
  if (id == "controller.mouse_capture") return flag(s.has_mouse_capture, s.mouse_capture);
  if (id == "video.fov_scale") {
    if (!s.has_fov_scale) return false;
    out = player_setting_text(s.fov_scale);
    return true;
  }
  if (id == "controller.mouse_sensitivity") {
    if (!s.has_mouse_sensitivity) return false;
    out = player_setting_text(s.mouse_sensitivity);
    return true;
  }
  if (id == "memcard.dir") {
    if (!s.has_memcard_dir) return false;
    out = s.memcard_dir.string();
    return true;
  }
  // Ids without a typed field, which includes unknown ones, are looked up by their full dotted id.
  auto it = s.extra_settings.find(id);
  if (it == s.extra_settings.end()) return false;
  out = it->second;
  return true;
}

// Does no validation: player_settings_set checks the text beforehand, and player_settings_merge
// passes text that the typed getter produced.
void player_setting_typed_set(UserSettings& s, const std::string& id, const std::string& value) {
  // Just the exact text "true" is true; "1" or "TRUE" would store false.
  const bool truth = value == "true";
  // The comma expression raises the has_ flag together with the value, because the getter reports
  // a field without its flag as absent. A new typed field needs both, here and in the getter.
  if (id == "video.fast_boot") s.has_fast_boot = true, s.fast_boot = truth;
  else if (id == "video.bios_hle") s.has_bios_hle = true, s.bios_hle = truth;
  else if (id == "video.low_latency_input") s.has_low_latency_input = true, s.low_latency_input = truth;
  else if (id == "controller.mouse_capture") s.has_mouse_capture = true, s.mouse_capture = truth;
  else if (id == "video.fov_scale") s.has_fov_scale = true, s.fov_scale = number(value);
  else if (id == "controller.mouse_sensitivity")
    s.has_mouse_sensitivity = true, s.mouse_sensitivity = number(value);
  else if (id == "memcard.dir") s.has_memcard_dir = true, s.memcard_dir = value;
  else s.extra_settings[id] = value;
}

void player_settings_merge(UserSettings& settings) {
  // Without a settings file there is nothing to merge and the record stays as it is.
  if (s_player_settings_path.empty()) return;
  const UserSettings stored = KestralonV4::load_user_settings(s_player_settings_path);
  // The timing values are copied along with their has_ flags even when a flag is false, so a value
  // no longer in the file is also dropped from the record. The player settings below differ: an id
  // the file does not hold keeps its in-memory value.
  settings.has_tindle_mode = stored.has_tindle_mode;
  settings.tindle_mode = stored.tindle_mode;
  settings.has_extra_early = stored.has_extra_early;
  settings.extra_early = stored.extra_early;
  settings.has_extra_late = stored.has_extra_late;
  settings.extra_late = stored.extra_late;
  std::string value;
  for (const PlayerSettingSpec& spec : kExistingPlayerSettings) {
    const std::string id = KestralonV4::player_setting_id(spec);
    if (player_setting_typed_get(stored, id, value)) player_setting_typed_set(settings, id, value);
  }
  for (const PlayerSettingSpec& spec : KestralonV4::kExtraPlayerSettings) {
    const std::string id = KestralonV4::player_setting_id(spec);
    if (player_setting_typed_get(stored, id, value)) player_setting_typed_set(settings, id, value);
  }
}

// Reads extra_settings only, so the typed fields of the record are not applied here. An absent
// setting leaves its target, including keep_intro and audio_buffer_ms, at the value it had before
// the call. g_player_title_select_allowed must already be set, since the select shortcuts are
// switched on only when it allows them.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro,
                                 int& audio_buffer_ms) {
  PsxVideoTuning& t = g_video_tuning;
  for (const PlayerSettingSpec& spec : KestralonV4::kExtraPlayerSettings) {
    const std::string id = KestralonV4::player_setting_id(spec);
    auto it = settings.extra_settings.find(id);
    if (it == settings.extra_settings.end()) continue;
    const std::string& v = it->second;
    // The conversions below assume checked text: number() turns unreadable text into 0, and the
    // choice chains send any unexpected word to their last value.
    if (!KestralonV4::player_setting_valid(spec, v)) continue;
    const bool on = v == "true";
    // Choices map to small codes with the final value as the fallback, so "off" gives 0, "fxaa" 1
    // and any other accepted word 2. Adding a choice to the table therefore needs a new case here
    // too. Supersampling is kept in thousandths, so "1.5" becomes 1500. The _set fields mark a
    // value as given by the settings.
    if (id == "video.antialiasing_mode") t.post_aa = v == "off" ? 0 : v == "fxaa" ? 1 : 2;
    else if (id == "video.bloom") t.bloom = static_cast<float>(number(v));
    else if (id == "video.post_shader") t.post_shader = v;
    else if (id == "video.supersample") g_video_ss_milli = static_cast<int32_t>(std::lround(number(v) * 1000.0));
    else if (id == "video.pgxp_tolerance") t.pgxp_tolerance = number(v), t.pgxp_tolerance_set = 1;
    else if (id == "video.pgxp_position_fallback") t.pgxp_position_fallback = on;
    else if (id == "video.pgxp_preserve_projection") t.pgxp_preserve_projection = on;
    else if (id == "video.pgxp_depth_buffer") t.pgxp_depth_buffer = on;
    else if (id == "video.fmv_chroma_smoothing") t.fmv_chroma_smoothing = on;
    else if (id == "video.fmv_crop_to_picture") t.fmv_crop_to_picture = on;
    else if (id == "video.texture_lod") t.texture_lod = v == "off" ? 0 : 1;
    else if (id == "video.anisotropic_filtering") t.anisotropic_filtering = static_cast<int32_t>(number(v));
    else if (id == "video.accurate_blending") t.accurate_blending = on;
    else if (id == "video.dithering") t.dithering = v == "off" ? 0 : v == "on" ? 1 : 2;
    else if (id == "video.pgxp_color_correction") t.pgxp_color_correction = on;
    else if (id == "video.pgxp_seam") t.pgxp_seam = v == "off" ? 0 : v == "fine" ? 1 : 2;
    else if (id == "video.pgxp_depth_threshold") t.pgxp_depth_threshold = number(v);
    else if (id == "video.texture_window_batching") {
      // The renderer is told directly as well as through the tuning record, so both hold the same
      // state.
      t.texture_window_batching = on;
      gl_renderer_set_texture_window_batching(on);
    } else if (id == "video.frame_generation_method") g_frame_generation_method = v == "redraw" ? 0 : 1;
    else if (id == "video.dynamic_resolution_min") {
      // Parsing into a local keeps the current minimum when psx_ir_parse reports failure.
      int32_t code = 0;
      if (psx_ir_parse(v.c_str(), &code)) g_video_dynres_min = code;
    } else if (id == "video.match_display_max_lines") g_video_match_max_lines = static_cast<int32_t>(number(v));
    else if (id == "video.supersample_disable_at_lines") g_video_ss_disable_at_lines = static_cast<int32_t>(number(v));
    else if (id == "video.geometry_correction") t.geometry_correction = on, t.geometry_correction_set = 1;
    else if (id == "video.perspective_texturing") t.perspective_texturing = on, t.perspective_texturing_set = 1;
    else if (id == "runtime.bios_hle_keep_intro") keep_intro = on;
    else if (id == "runtime.gpu_draw_timing") gpu_set_draw_timing(on);
    else if (id == "audio.buffer_ms") audio_buffer_ms = static_cast<int>(number(v));
    else if (id == "controller.anti_deadzone") controller_anti_deadzone = static_cast<int>(number(v));
    else if (id == "controller.experimental_jogcon_force_feedback_invert") g_jogcon_ffb_invert = on;
    else if (id == "controller.select_shortcuts") g_title_select_shortcuts = g_player_title_select_allowed ? on : 0;
  }
}

// ---- The settings package ----------------------------------------------------------------

ZelvarLauncherCModProvider* s_player_settings_original = nullptr;
// Holds only errors raised by player_settings_set for the settings package. Errors of forwarded
// calls stay with the wrapped provider, and player_settings_error picks between the two.
std::string s_player_settings_error;

namespace {

// Static storage keeps the table handed to the launcher valid after player_settings_wrap_provider
// returns. There is one instance, so wrapping again overwrites the earlier result.
ZelvarLauncherCModProvider s_player_settings_wrapper;

// The feature string is the id the launcher passes back in later calls, while the page string is
// also the key matched against the group of each setting.
struct SettingsPage {
  const char* feature;
  const char* page;
  const char* title;
};
// The order here is the order of the pages after the runtime's features. The page count is
// repeated as 3 in player_settings_count and as an offset of 2 in player_settings_feature, so all
// three places change together.
constexpr SettingsPage kSettingsPages[3] = {
    {"general", "General", "Startup and input preferences"},
    {"display", "Display", "Advanced graphics"},
    {"advanced", "Advanced", "Advanced"},
};

// Gives null when nothing is wrapped or the slot is empty, and callers turn that into a neutral
// answer. Fn must be the slot's real function type, because the cast from the untyped slot cannot
// check it.
template <typename Fn>
Fn wrapped_slot(int slot) {
  if (!s_player_settings_original) return nullptr;
  return reinterpret_cast<Fn>(s_player_settings_original->slots[slot]);
}

// A null package is not ours, so such a call is forwarded.
bool is_package(const char* package) { return package && std::strcmp(package, kPlayerSettingsPackage) == 0; }

const SettingsPage* page_of_feature(const char* feature) {
  for (const SettingsPage& p : kSettingsPages)
    if (feature && std::strcmp(feature, p.feature) == 0) return &p;
  return nullptr;
}

// The options of a page: the existing settings of the page, then the extra
// ones, each in table order; a row that would change nothing for this game
// is left out.
std::vector<const PlayerSettingSpec*> page_options(const char* page) {
  // The pointers refer to the tables themselves. The launcher addresses options by position in
  // this list, and that position is not fixed: when the bloom row appears or vanishes, the rows
  // after it on its page shift by one.
  std::vector<const PlayerSettingSpec*> out;
  for (const PlayerSettingSpec& s : kExistingPlayerSettings)
    if (std::strcmp(s.group, page) == 0) out.push_back(&s);
  for (const PlayerSettingSpec& s : KestralonV4::kExtraPlayerSettings)
    if (std::strcmp(s.group, page) == 0 && player_setting_offered(KestralonV4::player_setting_id(s)))
      out.push_back(&s);
  return out;
}

// N is deduced from the destination array, so a pointer does not compile here. Text longer than N
// - 1 bytes is cut and the result is still terminated; the "%s" format keeps percent signs in the
// text literal.
template <size_t N>
void put(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

// Each text starts with a space because it is appended straight after the full stop of the common
// help sentence.
const char* help_extra(const PlayerSettingSpec& spec) {
  const std::string id = KestralonV4::player_setting_id(spec);
  if (id == "video.fast_boot")
    return " Skips the boot animation only; kernel initialization and executable loading still run.";
  if (id == "video.bios_hle")
    return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
  if (id == "video.dithering")
    return " off is true colour: no dither matrix and no 5-bit truncation, so gradients are smooth but no longer "
           "exact 5-bit output. on dithers on the PS1's own pixel grid (chunky, faithful); fine dithers once per "
           "screen pixel (a finer pattern, still 5-bit). Accurate blending keeps both bases exact.";
  if (id == "memcard.dir") return " Explicit per-card paths still take precedence.";
  if (spec.type == KestralonV4::kPlayerSettingResolution)
    return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
  return "";
}

// The index-th comma-separated value of a choice list.
bool nth_choice(const char* choices, int index, std::string* out) {
  // A null list acts as one empty value, which agrees with the choice count in
  // player_settings_option. For "off,on,fine" and index 1, the first comma at 3 moves start to 4,
  // the next comma is at 6, and the two characters between are "on". Index 3 runs out of commas
  // and returns false.
  std::string list = choices ? choices : "";
  size_t start = 0;
  for (int i = 0;; ++i) {
    const size_t comma = list.find(',', start);
    if (i == index) {
      *out = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      return true;
    }
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

bool player_setting_offered(const std::string& id) {
  // Bloom glows only where the renderer marks the bloom class: 3D primitives,
  // known by a precise depth at all three corners, which only the vertex
  // correction supplies, and additively blended ones. The GTE truncates its
  // screen positions, so a tolerance below one pixel refuses about half of
  // the corners and hardly a triangle keeps its depth. Without both a game
  // drawn without additive blending (the demo disc) would not change at all,
  // so the row appears with the correction on and a tolerance of at least a
  // pixel (or none).
  if (id == "video.bloom") {
    // Uses find so that asking does not add keys to the shared map. A missing key and an empty
    // value look the same to the tests below.
    auto value = [](const char* key) {
      auto it = s_player_setting_values.find(key);
      return it == s_player_setting_values.end() ? std::string() : it->second;
    };
    const std::string tolerance = value("video.pgxp_tolerance");
    const double t = tolerance.empty() ? 0.5 : number(tolerance);
    // A negative tolerance stands for none, so "-1" and "1" pass, while "0.5" and "0.99" hide the
    // row.
    return value("video.geometry_correction") == "true" && (t < 0.0 || t >= 1.0);
  }
  return true;
}

const PlayerSettingSpec* player_setting_named(const std::string& id) {
  const PlayerSettingSpec* found = nullptr;
  for (const PlayerSettingSpec& s : kExistingPlayerSettings)
    if (KestralonV4::player_setting_id(s) == id) found = &s;
  for (const PlayerSettingSpec& s : KestralonV4::kExtraPlayerSettings)
    if (KestralonV4::player_setting_id(s) == id) found = &s;
  return found;
}

// The glue's own text wins over the wrapped provider's. The returned pointer refers to the shared
// string, so it holds only until the next player_settings_set call, which clears it. The result is
// not null even when no one has an error.
const char* player_settings_error(void* user) {
  if (!s_player_settings_error.empty()) return s_player_settings_error.c_str();
  auto fn = wrapped_slot<ZelvarLauncherCModErrorFn>(kZelvarModSlotError);
  const char* text = fn ? fn(user) : nullptr;
  return text ? text : "";
}

int player_settings_count(void* user) {
  auto fn = wrapped_slot<ZelvarLauncherCModCountFn>(kZelvarModSlotCount);
  return (fn ? fn(user) : 0) + 3;
}

// Indexes below the runtime's count are forwarded and the settings pages follow. With 4 runtime
// features, 0 to 3 are forwarded, 4 to 6 are the pages and 7 returns 0. The count is asked for
// anew on each call, so the pages move along when the runtime's list changes.
int player_settings_feature(void* user, int index, ZelvarLauncherCModFeature* feature) {
  auto count_fn = wrapped_slot<ZelvarLauncherCModCountFn>(kZelvarModSlotCount);
  const int count = count_fn ? count_fn(user) : 0;
  if (index < 0) return 0;
  if (index < count) {
    auto fn = wrapped_slot<ZelvarLauncherCModFeatureFn>(kZelvarModSlotFeature);
    return fn ? fn(user, index, feature) : 0;
  }
  if (!feature || index > count + 2) return 0;
  const SettingsPage& page = kSettingsPages[index - count];
  // Clearing first gives zero to the fields that are not set below.
  std::memset(feature, 0, sizeof *feature);
  // This package id is what routes the later option, choice, enable and set calls back to this
  // glue.
  put(feature->package_id, kPlayerSettingsPackage);
  put(feature->feature_id, page.feature);
  put(feature->page, page.page);
  put(feature->title, page.title);
  put(feature->label, page.title);
  put(feature->description,
      "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.");
  feature->enabled = 1;
  // Taken from the same filtered list that player_settings_option indexes, so the two agree as
  // long as the values in the map do not change in between.
  feature->option_count = static_cast<int32_t>(page_options(page.page).size());
  return 1;
}

int player_settings_option(void* user, const char* package, const char* feature, int index,
                           ZelvarLauncherCModOption* option) {
  if (!is_package(package)) {
    auto fn = wrapped_slot<ZelvarLauncherCModOptionFn>(kZelvarModSlotOption);
    return fn ? fn(user, package, feature, index, option) : 0;
  }
  const SettingsPage* page = page_of_feature(feature);
  if (!option || !page || index < 0) return 0;
  const std::vector<const PlayerSettingSpec*> options = page_options(page->page);
  if (static_cast<size_t>(index) >= options.size()) return 0;
  const PlayerSettingSpec& spec = *options[static_cast<size_t>(index)];
  const std::string id = KestralonV4::player_setting_id(spec);
  std::memset(option, 0, sizeof *option);
  put(option->id, id);
  put(option->label, spec.label);
  put(option->page, spec.group);
  // The subscript adds an empty entry for an id that has no value yet. That is harmless to
  // player_setting_offered, which treats empty like absent.
  put(option->value, s_player_setting_values[id]);
  char help[512];
  std::snprintf(help, sizeof help,
                "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                spec.section, spec.key, help_extra(spec));
  put(option->help, help);
  // The kind tells the launcher how to edit the row: 0 on or off, 1 a choice, 2 a bounded integer,
  // 3 free text. Fractional numbers, resolutions and texts share kind 3; the limits are integers,
  // so a minimum such as 0.05 would be cut to 0. Their range is checked when the value is set.
  switch (spec.type) {
    case KestralonV4::kPlayerSettingBoolean:
      option->kind = 0;
      break;
    case KestralonV4::kPlayerSettingInteger:
      option->kind = 2;
      option->minimum = static_cast<int64_t>(spec.min);
      option->maximum = static_cast<int64_t>(spec.max);
      option->step = 1;
      break;
    case KestralonV4::kPlayerSettingChoice: {
      option->kind = 1;
      // A list has one more value than it has commas, so "off,on,fine" gives 2 + 1 = 3, matching
      // the indexes nth_choice accepts.
      int commas = 0;
      for (const char* c = spec.choices; c && *c; ++c) commas += *c == ',';
      option->choice_count = commas + 1;
      break;
    }
    default:
      option->kind = 3;
      break;
  }
  return 1;
}

int player_settings_choice(void* user, const char* package, const char* feature, const char* option, int index,
                           ZelvarLauncherCModChoice* choice) {
  if (!is_package(package)) {
    auto fn = wrapped_slot<ZelvarLauncherCModChoiceFn>(kZelvarModSlotChoice);
    return fn ? fn(user, package, feature, option, index, choice) : 0;
  }
  // The option id alone finds the setting; the feature is not compared with its page here, unlike
  // in player_settings_set.
  const PlayerSettingSpec* spec = option ? player_setting_named(option) : nullptr;
  if (!spec || spec->type != KestralonV4::kPlayerSettingChoice || index < 0 || !choice) return 0;
  std::string value;
  if (!nth_choice(spec->choices, index, &value)) return 0;
  std::memset(choice, 0, sizeof *choice);
  put(choice->value, value);
  put(choice->label, value);
  return 1;
}

int player_settings_enable(void* user, const char* package, const char* feature, int enabled) {
  if (!is_package(package)) {
    auto fn = wrapped_slot<ZelvarLauncherCModEnableFn>(kZelvarModSlotEnable);
    return fn ? fn(user, package, feature, enabled) : 0;
  }
  // The pages cannot be switched off.
  return enabled ? 1 : 0;
}

int player_settings_set(void* user, const char* package, const char* feature, const char* option,
                        const char* value) {
  // Cleared even for a forwarded call, since an old text left here would hide the wrapped
  // provider's own error.
  s_player_settings_error.clear();
  if (!is_package(package)) {
    auto fn = wrapped_slot<ZelvarLauncherCModSetFn>(kZelvarModSlotSet);
    return fn ? fn(user, package, feature, option, value) : 0;
  }
  const PlayerSettingSpec* spec = option ? player_setting_named(option) : nullptr;
  const SettingsPage* page = page_of_feature(feature);
  // The setting must belong to the page named by the feature, so a "video.fov_scale" change sent
  // with "general" is refused. The null checks come first because strcmp and the validity check
  // need real strings.
  if (spec && value && page && std::strcmp(spec->group, page->page) == 0 &&
      KestralonV4::player_setting_valid(*spec, value)) {
    // The file is read again for each change and one id is altered in it, so keys written by
    // others since the launcher started are kept.
    UserSettings stored = KestralonV4::load_user_settings(s_player_settings_path);
    // Saving a record that failed to parse would replace the user's file with whatever could be
    // read, so the change is refused and the file left alone.
    if (stored.parse_failed) {
      s_player_settings_error = "Settings file changed and is invalid. Fix it before saving.";
      return 0;
    }
    const std::string id = KestralonV4::player_setting_id(*spec);
    player_setting_typed_set(stored, id, value);
    if (!KestralonV4::save_user_settings(s_player_settings_path, stored)) {
      s_player_settings_error = "Could not save settings.toml.";
      return 0;
    }
    // Updated only once the save has succeeded, so the pages do not show a value that was not
    // stored. This can also change which rows are offered on the next query.
    s_player_setting_values[id] = value;
    return 1;
  }
  s_player_settings_error = "That setting value is not valid.";
  return 0;
}

ZelvarLauncherCModProvider* player_settings_wrap_provider(ZelvarLauncherCModProvider* runtime) {
  if (!runtime) return nullptr;
  // These slots must all be present for wrapping. The error and choice slots may be empty, because
  // their wrappers fall back to an empty text and to 0.
  for (int slot : {kZelvarModSlotCount, kZelvarModSlotFeature, kZelvarModSlotOption, kZelvarModSlotEnable,
                   kZelvarModSlotSet})
    if (!runtime->slots[slot]) return runtime;
  // Must be the runtime's own table and not the wrapper returned earlier, or the forwarding
  // functions would call themselves. It also has to outlive the wrapper, as slots are read through
  // this pointer on each forwarded call.
  s_player_settings_original = runtime;
  // Copying the whole table first lets the slots not replaced below go straight to the runtime's
  // functions.
  s_player_settings_wrapper = *runtime;
  void** slots = s_player_settings_wrapper.slots;
  slots[kZelvarModSlotError] = reinterpret_cast<void*>(&player_settings_error);
  slots[kZelvarModSlotCount] = reinterpret_cast<void*>(&player_settings_count);
  slots[kZelvarModSlotFeature] = reinterpret_cast<void*>(&player_settings_feature);
  slots[kZelvarModSlotOption] = reinterpret_cast<void*>(&player_settings_option);
  slots[kZelvarModSlotChoice] = reinterpret_cast<void*>(&player_settings_choice);
  slots[kZelvarModSlotEnable] = reinterpret_cast<void*>(&player_settings_enable);
  slots[kZelvarModSlotSet] = reinterpret_cast<void*>(&player_settings_set);
  return &s_player_settings_wrapper;
}
