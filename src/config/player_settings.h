#pragma once
// The extra player settings: the settings.toml keys that the launcher's
// settings screens offer beyond the fixed ones, with the rule that decides
// whether a value text is acceptable. The settings reader and writer visit the
// rows in table order.

#include <cstdint>
#include <string>
#include <string_view>

namespace KestralonV4 {

enum PlayerSettingType : int32_t {
  kPlayerSettingBoolean = 0,
  kPlayerSettingInteger = 1,
  kPlayerSettingNumber = 2,
  kPlayerSettingText = 3,
  kPlayerSettingChoice = 4,
  kPlayerSettingResolution = 5,
};

struct PlayerSettingSpec {
  const char* section;
  const char* key;
  const char* label;    // shown by the launcher
  const char* group;    // launcher group
  int32_t type;         // PlayerSettingType
  double min;           // integer and number rows
  double max;
  const char* choices;  // comma-separated, choice rows; "" otherwise
};

inline constexpr int kExtraPlayerSettingCount = 30;

inline constexpr PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount] = {
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", kPlayerSettingChoice, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength (0-2)", "Display", kPlayerSettingNumber, 0, 2, ""},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", kPlayerSettingText, 0, 0, ""},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", kPlayerSettingNumber, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", kPlayerSettingNumber, -1, 1e12, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", kPlayerSettingChoice, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", kPlayerSettingInteger, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", kPlayerSettingChoice, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", kPlayerSettingChoice, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", kPlayerSettingNumber, 0, 1e12, ""},
    {"video", "texture_window_batching", "Texture-window batching", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", kPlayerSettingChoice, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", kPlayerSettingResolution, 0, 0, ""},
    {"video", "match_display_max_lines", "Display-match ceiling (0=none)", "Display", kPlayerSettingInteger, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", kPlayerSettingInteger, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", kPlayerSettingBoolean, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", kPlayerSettingBoolean, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", kPlayerSettingInteger, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", kPlayerSettingInteger, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", kPlayerSettingBoolean, 0, 1, ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", kPlayerSettingBoolean, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", kPlayerSettingBoolean, 0, 1, ""},
};

// "section.key", the row's key in UserSettings::extra_settings.
std::string player_setting_id(const PlayerSettingSpec& spec);

// Whether `text` is an acceptable value for the row: shorter than 256 bytes,
// valid UTF-8 without control characters; then by type: "true"/"false"; any
// text; one of the choices; a finite number in min..max (integral for integer
// rows; 0 or at least 240 for the two line-count rows); a resolution text other
// than "auto". A choice is one whole choice (no comma).
bool player_setting_valid(const PlayerSettingSpec& spec, std::string_view text);

// Valid UTF-8 holding no C0 control character and no DEL: the texts that
// settings.toml can hold and read back unchanged as one line.
bool settings_text_ok(std::string_view text);

}  // namespace KestralonV4
