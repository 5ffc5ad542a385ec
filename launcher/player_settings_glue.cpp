#include "launcher/player_settings_glue.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "config/psx_ir.h"
#include "gpu/gpu.h"
#include "host/video/host_video_settings.h"
#include "input/host_input.h"
#include "menu/host_menu.h"
#include "render/gl/gl_renderer.h"

using KestralonV4::PlayerSettingSpec;
using KestralonV4::UserSettings;

const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", KestralonV4::kPlayerSettingNumber, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", KestralonV4::kPlayerSettingText, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", KestralonV4::kPlayerSettingNumber, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", KestralonV4::kPlayerSettingBoolean, 0, 1, ""},
};

std::map<std::string, std::string> s_player_setting_values;
std::string s_player_settings_path;

namespace {

template <typename T>
std::string number_text(T value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

std::string player_setting_text(float value) { return number_text(value); }
std::string player_setting_text(int value) { return number_text(value); }
std::string player_setting_text(double value) { return number_text(value); }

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
  auto it = s.extra_settings.find(id);
  if (it == s.extra_settings.end()) return false;
  out = it->second;
  return true;
}

void player_setting_typed_set(UserSettings& s, const std::string& id, const std::string& value) {
  const bool truth = value == "true";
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
  if (s_player_settings_path.empty()) return;
  const UserSettings stored = KestralonV4::load_user_settings(s_player_settings_path);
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

void apply_extra_player_settings(const UserSettings& settings, bool& keep_intro,
                                 int& audio_buffer_ms) {
  PsxVideoTuning& t = g_video_tuning;
  for (const PlayerSettingSpec& spec : KestralonV4::kExtraPlayerSettings) {
    const std::string id = KestralonV4::player_setting_id(spec);
    auto it = settings.extra_settings.find(id);
    if (it == settings.extra_settings.end()) continue;
    const std::string& v = it->second;
    if (!KestralonV4::player_setting_valid(spec, v)) continue;
    const bool on = v == "true";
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
      t.texture_window_batching = on;
      gl_renderer_set_texture_window_batching(on);
    } else if (id == "video.frame_generation_method") g_frame_generation_method = v == "redraw" ? 0 : 1;
    else if (id == "video.dynamic_resolution_min") {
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
