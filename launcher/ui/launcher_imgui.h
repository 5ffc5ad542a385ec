#pragma once
// The launcher's ImGui screens: the window loop, the frame with its header,
// views and dialogs, the panel registry and the shared widgets. View bodies
// of later screens are declared here under their own names.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/host/launcher_input.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"

#include <functional>
#include <string>
#include <vector>
#include "menu/launcher_theme.h"

// ---- The loop and the registry ------------------------------------------------------------------

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// The emoji sprites as glyphs of the font atlas. Before the atlas is built,
// every sprite with a picture (a flag of the sheet) gets a custom glyph of
// `font`, `font_px` pixels high: its picture's size, advance width + 1,
// centred on the line; pictures stop once those before hold more than
// kEmojiSpriteBytesMax bytes. After the build the pictures are copied into
// their rectangles.
struct EmojiGlyph {
  int sprite = -1;
  int rect = -1;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // RGBA
};
std::vector<EmojiGlyph> emoji_glyphs_add(ImFont* font, float font_px);
void emoji_glyphs_fill(const std::vector<EmojiGlyph>& glyphs);
const char* launcher_backend_name();
// A gamepad's Start or right face button was pressed in this frame's events.
bool launcher_pad_rehome_pressed();
// A file beside the executable ("\" as "/"; absolute paths unchanged).
std::string asset(const char* path);

struct LauncherPanel {
  const char* id;
  int page;
  int column;
  int (*available)(const LauncherModel* model);
  void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};
const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model);
// The panel id lists of the PlayStation profile.
extern const char* const kPanelsDashboardPsx[];
extern const char* const kPanelsSettingsPsx[];
extern const char* const kPanelsControllerCommon[];

extern const LauncherTheme* g_th;
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;
extern LauncherTexture g_brand, g_wordmark, g_boxart, g_memcard;
// The backdrop's scan lines as a repeating 1 x 3 picture, and the colour it
// was made with (the window loop makes it with the theme).
extern LauncherTexture g_scanlines;
// One white pixel, sampled as is: plain colour fills without the font atlas.
extern LauncherTexture g_white;
extern ImU32 g_scanlines_colour;
// Set by the dashboard when the save panel's tiles should fill its height.
extern bool g_save_fill_h;
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

// Test hook: called once a frame before the events are taken (the test
// flavour drives its virtual gamepad from it).
void launcher_backend_set_frame_hook(void (*hook)(int frame, void* user), void* user);

// ---- The netplay table ------------------------------------------------------------------------------

// The netplay table's slot `n` as a function of the given type (null when
// the table or the slot is absent), and the table's user pointer.
template <typename Fn>
Fn np_slot(const LauncherModel* m, int n) {
  if (!m || !m->netplay || n < 1 || n >= kZelvarNetplaySlots) return nullptr;
  return reinterpret_cast<Fn>(m->netplay->slot[n - 1]);
}
inline void* np_user(const LauncherModel* m) { return m->netplay ? m->netplay->user : nullptr; }

// ---- The frame -------------------------------------------------------------------------------------

void draw_ui(LauncherModel* model, const LauncherTheme* theme, int layout_width);
void draw_crt_background(ImVec2 pos, ImVec2 size);
void image_fit(LauncherTexture texture, float max_w, float max_h);
void draw_modals(LauncherModel* model, const LauncherTheme* theme);

// ---- Theme roles -----------------------------------------------------------------------------------
// The launcher reads the shared look under its own roles.
ImVec4 th_col(const LngColor& c, float alpha_scale = 1.0f);
inline const LngColor& th_background(const LauncherTheme* t) { return t->window_bg; }
inline const LngColor& th_background_deep(const LauncherTheme* t) { return t->surface; }
inline const LngColor& th_panel(const LauncherTheme* t) { return t->panel_bg; }
inline const LngColor& th_control(const LauncherTheme* t) { return t->button_bg; }
inline const LngColor& th_control_hover(const LauncherTheme* t) { return t->selected_bg; }
inline const LngColor& th_accent(const LauncherTheme* t) { return t->brand; }
inline const LngColor& th_on_accent(const LauncherTheme* t) { return t->on_brand; }
inline const LngColor& th_highlight(const LauncherTheme* t) { return t->accent; }
inline const LngColor& th_text_dim(const LauncherTheme* t) { return t->text_muted; }
inline const LngColor& th_ok(const LauncherTheme* t) { return t->success; }
inline const LngColor& th_warn(const LauncherTheme* t) { return t->warning; }
inline const LngColor& th_focus(const LauncherTheme* t) { return t->info; }
inline float th_space_s(const LauncherTheme* t) { return t->spacing; }
inline float th_space_m(const LauncherTheme* t) { return t->padding; }
inline float th_space_l(const LauncherTheme* t) { return t->window_padding; }
inline float th_rounding_l(const LauncherTheme* t) { return t->window_rounding; }
inline float th_font_size(const LauncherTheme* t) { return t->extra_metric_1 > 0 ? t->extra_metric_1 : 18.0f; }

// ---- Widgets ----------------------------------------------------------------------------------------

extern bool g_psx_compact_settings;
void row_label(const char* label, const LauncherTheme* theme);
void row_label_right(const char* label, const LauncherTheme* theme, float control_width);
float settings_fit_w(const char* label, const LauncherTheme* theme, float content_width, bool with_arrow);
float settings_cycle_w(LauncherModel* model, const char* label, const LauncherTheme* theme,
                       void (*step)(LauncherModel*), const char* (*label_of)(const LauncherModel*));
void settings_measure_label(const char* text, void* user);
void eyebrow_tracked(const char* text);
// True while the last item is hovered and the pointer has rested on it for
// the normal tooltip delay.
bool hovered_after_delay(ImGuiHoveredFlags flags = 0);
// Continues the line at x (the GetCursorPosX measure, also inside tables
// and groups).
void same_line_at(float x);
void state_mark(bool good, const LauncherTheme* theme, const LngColor* bad);
void kv_row(const char* key, const char* value, const LauncherTheme* theme, bool show_mark, bool good,
            const LngColor* bad);
void draw_dot(bool on, ImU32 on_colour, ImU32 off_colour);
bool glyph_button(const char* id, const char* glyph, ImVec2 size);
bool centered_button(const char* id, const char* text, ImVec2 size);
bool segment_button(const char* id, const char* label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme* theme);
bool begin_container(const char* id, ImVec2 size, int child_flags);
// A bordered child as tall as its content (width 0: the available width);
// end_card ends it.
bool begin_card(const char* id, float width = 0.0f);
void end_card();
void image_fit_centered(LauncherTexture texture, float box_w, float box_h, float avail_w);
// Cuts from the left with a leading "…" until the text fits; cuts only
// between UTF-8 sequences.
const char* elide_left(const char* text, float max_width, char* out, size_t size);
// The same with the width of a text given (for tests without a font).
const char* elide_left_with(const char* text, float max_width, char* out, size_t size,
                            float (*width_of)(const char* text, void* user), void* user);

// The text with line breaks put in at spaces only, so that no line is wider
// than width where a break can help (a word wider than a line, an address,
// stays whole). Line breaks of the text are kept.
std::string wrap_at_spaces_with(const char* text, float width, float (*width_of)(const char* text, void* user),
                                void* user);
// The text when it fits; else its longest start of whole words that fits with
// a "…" after it; else as many whole characters of its first word as fit.
std::string elide_words_with(const char* text, float max_width, float (*width_of)(const char* text, void* user),
                             void* user);
// The text wrapped at spaces to width (the available width when 0).
void text_wrapped_words(const char* text, float width = 0.0f);
// A combo's preview fitted to the next item's width (the list shows it whole).
std::string combo_preview(const char* text);
// ImGui::BeginCombo with that preview, whose list opens with its first
// entry at the top: the list is padded like its rows are spaced.
bool begin_combo(const char* label, const char* preview);
// A button's width for its label, at least min_width.
float button_fit_w(const char* label, float min_width);

struct VuiPlayerTabsLook {
  ImU32 tab_bg, tab_hover_bg, tab_selected_bg, tab_selected_border, label_color, label_selected_color,
      underline_color, dot_on_color, dot_off_color;
  float tab_height, tab_gap, tab_rounding;
};
VuiPlayerTabsLook dash_tabs_look(const LauncherTheme* theme);
int vui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const VuiPlayerTabsLook& look, int max_columns, int step);

// ---- Mod features as settings rows ------------------------------------------------------------------

// The provider's slots the screens use (null when absent).
struct ModSlots {
  void* user;
  ZelvarLauncherCModErrorFn error;
  ZelvarLauncherCModCountFn count;
  ZelvarLauncherCModFeatureFn feature;
  ZelvarLauncherCModOptionFn option;
  ZelvarLauncherCModChoiceFn choice;
  ZelvarLauncherCModEnableFn enable;
  ZelvarLauncherCModSetFn set;
};
ModSlots mod_slots(const LauncherModel* model);
// The provider's refusal (or "The mod operation failed.") into the status line.
void mod_note_error(LauncherModel* model);
bool change_mod_feature(LauncherModel* model, const ZelvarLauncherCModFeature* feature, bool enable);
void mod_option_control(const char* label);
// A typed number as the option takes it: clamped to lo..hi, then down to the
// step grid counted from lo.
int64_t mod_integer_on_grid(int64_t value, int64_t lo, int64_t hi, int64_t step);
// The number an integer option shows for its value text: lo when the text is
// not a number, 0 for an empty text, clamped to lo..hi.
int64_t mod_integer_shown(const char* value, int64_t lo, int64_t hi);
bool draw_mod_integer_option(const ZelvarLauncherCModOption& option, char value[128], bool audio_buffer);
// A text option: the field, and Browse and Clear when a text path is
// registered for it (zelvar_launcher_register_mod_text_path_v1).
bool draw_mod_text_option(LauncherModel* model, const char* package, const char* feature,
                          const ZelvarLauncherCModOption& option, char value[128]);
// Opens the file picker of a text option with a registered path; a pending
// value is stored first. False when no path is registered.
bool vui_mod_text_browse(const ZelvarLauncherCModProvider* provider, const char* package, const char* feature,
                         const char* key, const char* title, LauncherModel* model, const char* pending);
// An input-binding option (kind 4): one capture button per comma-separated
// entry ("none", "key:<name>", "mouse:left|right|middle|x1|x2",
// "wheel:up|down"), right-click clears one, Reset gives the default back.
bool draw_mod_binding_option(const ZelvarLauncherCModOption& option, char value[128]);
// The name a binding entry shows ("Left mouse", the key's name, "None").
std::string mod_binding_display(const std::string& entry);
// The window's event hook of a waiting binding capture: true when it took
// the event (a key, a mouse button, the wheel when allowed, Escape).
// Drops any mod option binding capture (each showing starts without one).
void mod_binding_capture_reset();
bool mod_binding_capture_event(const void* raw_event);
// One option as one control; an edit is stored through the provider.
void draw_mod_feature_option(LauncherModel* model, const ZelvarLauncherCModFeature& feature,
                             const ZelvarLauncherCModOption& option);
bool psx_feature(const LauncherModel* model, const char* package, const char* id, ZelvarLauncherCModFeature* out);
bool psx_package_feature(const LauncherModel* model, const char* package, ZelvarLauncherCModFeature* out);
const char* psx_option_group(const char* option_id);
bool psx_option_advanced(const char* option_id);
bool psx_preset_available(const LauncherModel* model);
int psx_current_preset(const LauncherModel* model);
bool psx_apply_preset(LauncherModel* model, bool best);
void psx_runtime_rows(LauncherModel* model, const char* feature_id, const char* group, bool advanced);
void psx_advanced_section(LauncherModel* model, const char* feature_id, const char* group);
// A feature's "Enabled" switch and its options (disabled while it is off).
void psx_feature_rows(LauncherModel* model, const LauncherTheme* theme, const ZelvarLauncherCModFeature& feature);
void psx_feature_card(LauncherModel* model, const LauncherTheme* theme, const char* heading, const char* package);
void psx_pgxp_cpu_card(LauncherModel* model, const LauncherTheme* theme);
void psx_switch_row(LauncherModel* model, const LauncherTheme* theme, const char* label,
                    const ZelvarLauncherCModFeature& feature);
void psx_package_switch_row(LauncherModel* model);
bool psx_ir_switch_on(LauncherModel* model, ZelvarLauncherCModFeature* feature);
void psx_package_option_row(LauncherModel* model, const LauncherTheme* theme, const char* package,
                            const char* option_id, const char* label);

// ---- Mods view, Quick Mods and the files a feature asks for ----------------------------------------

// One row of the feature lists, rebuilt every frame.
struct ModFeatureListItem {
  int index;
  ZelvarLauncherCModFeature feature;
};
// The Settings-view group of a built-in package id ("Display", "General",
// "Runtime"), or null for every other package.
const char* launcher_settings_group(const char* package_id);
// The list order: group, name, package id, feature id, byte-wise.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// Whether the Features tab's search (case-blind, inside words) finds the
// feature.
bool mod_feature_matches(const char* query, const ZelvarLauncherCModFeature& feature);
// Whether the packages tab's search finds the package.
bool mod_text_matches(const char* query, const ZelvarLauncherCModPackage& package);
// The Features tab's list for this frame: the listed features matching the
// search, sorted; the selection is kept on a listed feature.
struct ModFeatureList {
  std::vector<ModFeatureListItem> items;
  int listed = 0;
};
ModFeatureList mod_feature_list(LauncherModel* model);
// The features marked for Quick Mods, sorted.
std::vector<ModFeatureListItem> quick_mod_items(const LauncherModel* model);
// Switches every player-visible feature off; a refusal switches back on the
// ones already switched off. The outcome is in the status line.
bool mod_disable_all(LauncherModel* model);
// Installs the package archive at path; the outcome is in the status line.
bool mod_install_package(LauncherModel* model, const char* path);
// Removes one version of a package; on success the selection moves one
// index back.
bool mod_remove_package(LauncherModel* model, const char* package, const char* version);
// The author text cut into plain runs and link runs (url non-empty).
struct ModAuthorRun {
  std::string text, url;
};
std::vector<ModAuthorRun> mod_author_runs(const char* author, const ZelvarLauncherCModAuthorLink* links, int count);
void draw_linkified_mod_author(const char* author, const ZelvarLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* theme);
// The picker patterns of a comma-separated list, empty pieces dropped.
std::vector<std::string> mod_resource_patterns(const char* text);
// Opens the picker for one of a feature's files and stores the choice; the
// completion gets the path (null when cancelled) and whether it was stored.
void pick_mod_feature_resource(LauncherModel* model, const char* package, const char* feature,
                               const ZelvarLauncherCModResource& resource,
                               std::function<void(const char* path, bool stored)> done);
// Asks, one picker at a time, for every required file still missing, from
// the index first on.
void prompt_missing_mod_resources(LauncherModel* model, const char* package, const char* feature, int first);
void draw_quick_mods(LauncherModel* model, const LauncherTheme* theme);

// ---- Memory-card slots of the save panel -------------------------------------------------------------

// The number of used blocks among bits 0..14 of a used-block mask.
int memcard_used_count(unsigned mask);
// A card's name: the file name of its path, else "Memory Card N".
void memcard_card_name(const char* path, int slot, char* out, size_t size);
// The card picture's height and width when the slots fill the panel.
void memcard_fill_size(float avail_w, float avail_h, float* h, float* w);
void memcard_block_strip(const LauncherTheme* theme, unsigned mask);
void memcard_browse_new(LauncherModel* model, float spacing, int slot, float width);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme* theme, int slot);
// A cartridge profile's battery-save row: the save file, its size, Import and
// Clear, and the game's password when it keeps one.
void draw_save_row(LauncherModel* model, const LauncherTheme* theme);
// Forgets the save row's failure notice (the window closing).
void save_row_reset();
// The dialog drawn instead of the screens while a background commit runs.
void draw_launch_commit_progress(const LauncherTheme* theme);

// ---- Settings view ---------------------------------------------------------------------------------

void draw_system_controls(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme* theme);
// The audio card's language row under its own heading (the General tab draws
// it after the card's other rows).
void draw_language_controls(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_buffer_setting(LauncherModel* model, const LauncherTheme* theme);
bool draw_audio_buffer_slider(const char* id, int* milliseconds);
// The slider's word for a buffer length ("Recommended" at 70 ms).
const char* audio_buffer_word(int milliseconds);
void draw_input_controls(LauncherModel* model, float small_spacing);
void draw_hotkeys_controls(LauncherModel* model, const LauncherTheme* theme);
// The hotkey table's columns for an available width (1 to 3).
int hotkey_columns(float available_width);
void psx_display_card(LauncherModel* model, const LauncherTheme* theme);
void psx_internal_resolution_row(LauncherModel* model, const LauncherTheme* theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme* theme);
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme* theme);
void psx_image_quality_card(LauncherModel* model, const LauncherTheme* theme);
void psx_dynamic_resolution_card(LauncherModel* model, const LauncherTheme* theme);
void psx_crt_card(LauncherModel* model, const LauncherTheme* theme);
// The internal-resolution choice's text ("9x (4K)") and whether a value
// is listed only while it is the current one.
std::string psx_ir_choice_text(const ZelvarLauncherCModChoice& choice);
bool psx_ir_hidden_value(const char* value);

// ---- Controller view ---------------------------------------------------------------------------------

struct PadModeOpt {
  int32_t mode;
  const char* label;
};
int pad_mode_options(const LauncherModel* model, PadModeOpt out[9]);
void pad_mode_combo(LauncherModel* model, int player, float width, bool enabled, bool show_value);
void pad_mode_selector(LauncherModel* model, const LauncherTheme* theme, int player, float width);
void draw_player_tabs(LauncherModel* model, const LauncherTheme* theme);
void draw_psx_pad_options(LauncherModel* model, const LauncherTheme* theme, int player);
bool cfg_card_binds(LauncherModel* model, const LauncherTheme* theme, int player);
// Whether the key of a player's button slot also serves another button (the
// warning colour of the bindings card). A D-pad direction and the left stick's
// same direction sharing a key are one movement, not a clash.
// The labels of the player's other buttons bound to the same key as this
// slot, joined by ", " (at most 159 characters).
std::string psx_key_also_bound(const LauncherModel* model, int player, int button, int slot);
bool psx_key_clashes(const LauncherModel* model, int player, int button, int slot);
bool cfg_card_source(LauncherModel* model, const LauncherTheme* theme, int player);
bool cfg_card_motion(LauncherModel* model, const LauncherTheme* theme, int player);
bool cfg_card_mouse(LauncherModel* model, const LauncherTheme* theme, int player);
bool cfg_card_assist(LauncherModel* model, const LauncherTheme* theme, int player);
void draw_source_selectables(LauncherModel* model, int player, int mode);
void draw_controller_assist_shortcuts(LauncherModel* model, const LauncherTheme* theme);
bool assist_pad_column_available(const LauncherModel* model);
void assist_pad_label(const LauncherModel* model, int code, char out[112]);
void draw_assist_pad_chord_hint(const LauncherModel* model, const LauncherTheme* theme);
const char* settings_pad_button_label(int button);
void settings_pad_label(int code, char* out, size_t size);
// The 32-bit FNV-1a digest of a player's key names (the profile row's
// re-read test).
uint32_t kb_profile_keys_digest(const LauncherModel* model, int player);
// The note of a profile operation's result code.
std::string kb_profile_note_text(int code, const char* message, const char* name);
// The local player's seat in a netplay room (0 without a room).
int np_guess_local_seat(const LauncherModel* model);
// The pad pictures of the profile (the window loop loads them).
extern LauncherTexture g_pad, g_pad_analog, g_pad_digital;

// ---- Artwork gallery and folder links ------------------------------------------------------------------

namespace launcher_artwork {
std::vector<std::string> scan(const std::string& root, const std::string& serial);
int rank(const std::string& path);
}  // namespace launcher_artwork
// The cover area of the game panel (h high, w wide) and the gallery modal.
void draw_cover_gallery(LauncherModel* model, const LauncherTheme* theme, float h, float w);
// A picture fitted into max_w x max_h (centred), or the drawn placeholder
// case when the texture holds nothing.
void hero_boxart_centered(LauncherTexture texture, float max_h, float max_w, const LauncherTheme* theme);
void artwork_gallery_free();
bool launcher_directory_url(const char* folder, std::string* url, std::string* error);
std::string launcher_directory_path_url(const std::string& path);

// ---- Views, panels and dialogs the frame draws ----------------------------------------------------

void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, float layout_width);
void draw_settings(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay(LauncherModel* model, const LauncherTheme* theme);
void draw_lobby(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme* theme);
void draw_assist_tools(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme);
void draw_footer(LauncherModel* model, const LauncherTheme* theme);
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_direct_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_builtin_rom_picker_modal(const LauncherTheme* theme);
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
// The binding capture's event hook; true when it took the event.
bool try_capture(LauncherModel* model, const void* raw_event);
// Once a frame: a capture of Up, Down, Left or Right takes the player's held
// D-pad button.
void capture_dpad_poll(LauncherModel* model);
// PLAY's preparation and mod commit; 1 when the game may start.
int launch_play_now(LauncherModel* model);
// The player name shown on the netplay header button.
const char* np_effective_name(const LauncherModel* model);

// ---- Pick requests and the built-in browser ------------------------------------------------------

#include <functional>
#include <vector>

// One file or folder choice. The answer arrives through on_done: a path, or
// null when the player cancelled.
struct PickRequest {
  int kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
  std::string title;
  std::vector<std::string> patterns;
  std::string filter_text;
  std::string start_path;
  bool in_setup = false;
  // A save that makes a new file (a memory card): an existing name is
  // refused instead of offered for overwriting.
  bool new_file_only = false;
  std::function<void(const char* path)> on_done;
};
extern bool g_native_picker_failed;
void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_text,
                  std::function<void(const char*)> on_done);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_done);
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_text, bool in_setup);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_text, bool in_setup);
void request_bios_picker(LauncherModel* model, const char* title, bool in_setup);
void draw_named_system_file(LauncherModel* model, const LauncherTheme* theme);
// True when ZELVAR_UI_BUILTIN_FILE_PICKER forces the built-in browser.
bool builtin_picker_forced();

void open_builtin_picker(LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool owns_popup);
bool builtin_picker_matches(const char* path);
void builtin_picker_finish(const char* path);
// The accept button: finishes with the chosen path, or leaves the browser
// open with its message (a save onto an existing file asks first: the next
// accept overwrites).
void builtin_picker_accept();
// The name field's edit, as typing it does.
void builtin_picker_set_name(const char* name);
const char* builtin_picker_message();
bool builtin_picker_open();
bool builtin_picker_in_setup();
// The browser's listing of a folder (folders first, then matching files,
// ASCII case-insensitive by name), for the screen and its tests.
struct PickerEntry {
  std::string path;
  bool is_dir;
};
std::vector<PickerEntry> builtin_picker_list(const char* dir, int kind, const std::vector<std::string>& patterns,
                                             bool* failed);
bool builtin_picker_pattern_match(const char* name, const std::vector<std::string>& patterns);

// ---- Setup wizard, dashboard, footer ----------------------------------------------------------------------

void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme* theme);
// Cuts a status to the longest prefix that, followed by "…", fits max_lines
// wrapped lines; never inside a UTF-8 sequence.
std::string setup_status_fit(const char* status, float wrap_width, float max_height,
                             float (*height_of)(const char* text, float wrap_width, void* user), void* user);
bool setup_status_is_warning(const char* status);
void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme, float width, bool with_selector,
                        bool reveal_note);
void draw_disc_selector(LauncherModel* model, const LauncherTheme* theme, float width, bool compact);
void draw_game_panel(LauncherModel* model, const LauncherTheme* theme, bool fill);
void cover_show(LauncherModel* model);
int cover_serials(LauncherModel* model, char serials[2][16]);
// The verdict icons: 0 ok, 1 warnings, 2 failed, 3 none.
LauncherTexture launcher_verdict_icon(int index);
void draw_start_from(LauncherModel* model, const LauncherTheme* theme);
void start_from_textures_free();
// A START FROM row's title and subtitle texts.
void start_row_texts(const LauncherStartEntry& entry, std::string* title, std::string* subtitle);
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool primary);
