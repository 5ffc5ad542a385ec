#pragma once
// The launcher model: the launcher's whole state in one record of fixed
// layout. The launcher entry clears and fills it with launcher_model_init
// from the game description and the host's settings; the screens read its
// fields every frame and change them only through the launcher_model_*
// operations; long host operations run as the one preparation job. Every
// operation takes the model first and does nothing (or answers 0, or a
// default text) for a null model.

#include <cstddef>
#include <cstdint>
#include <string>
#include <cstdio>

#include "include/zelvar_launcher_c.h"
#include "launcher/progress_text.h"

struct LauncherModel;

// A pad mode a profile accepts.
struct LauncherPadMode {
  int32_t mode;
  const char* label;
};

// One console profile (constant).
struct LauncherSystemProfile {
  const char* id;              // "psx", "snes", ...
  const char* platform_label;  // the description's platform name that selects it
  const char* short_id;
  const char* media_noun;      // "Disc" or "ROM"
  const char* const* button_names;  // the binding order
  int32_t binding_count;
  const char* pad_images[3];
  int32_t player_limit;
  int32_t multitap;
  int32_t port_count;
  const LauncherPadMode* pad_modes;
  int32_t pad_mode_count;
  int32_t default_button_count;
  int32_t media_is_disc;  // verification goes through the host's disc check
  const int32_t* panels_dashboard;
  const int32_t* panels_settings;
  const int32_t* panels_controller;
  const char* const* screen_models;
  int32_t screen_model_count;
  const char* const* media_patterns;
  int32_t media_pattern_count;
  const char* picker_title;
  const char* brand_image;
  int (*disc_check)(LauncherModel* model);  // a profile's own check (null for the PlayStation)
  int32_t dashboard_tabbed;
  int32_t card_tab_mode;
  int32_t card_tab_count;
  int (*memcard_probe)(LauncherModel* model, int slot);
  int32_t widescreen_cells;
  const char* renderer_names[2];
  int32_t save_kind;  // 2 memory cards, 1 battery saves, 0 none
};

// One known dump of a cartridge profile's game (the description's
// `rom_fingerprints`): its name and hashes as hex texts, any of them empty,
// and whether the game needs exactly this dump.
struct LauncherRomFingerprint {
  const char* name;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  int32_t required;
};

// The callbacks of the cartridge profiles' host operations (the
// description's untyped slots).
using LauncherNativeSavePathFn = int (*)(char* out, size_t size);   // native_save_ops[0]
using LauncherNativeSaveChangedFn = void (*)(const char* path);      // native_save_ops[1]
using LauncherMsu1PatchFn = const char* (*)(void);                   // msu1_patch_ops[0]: the IPS file
using LauncherPasswordFileFn = const char* (*)(void);                // password_ops[0]

// One START FROM entry, as the start-from scan (launcher/host/psx_start_from)
// fills it; the model reads the kind, the slot, the disc and the path.
struct LauncherStartEntry {
  int32_t kind;         // 1 a save-state slot, 2 a replay
  int32_t slot;         // save-state slot 0..11; a replay slot's number - 1; -1 none
  int32_t disc;         // the disc a save state needs, 0 when none
  int32_t build_match;  // 0 not compared, 1 made by this build, 2 by another
  int32_t power_on;     // replay: starts from power-on
  int32_t partial;      // replay: a recording that did not finish
  uint32_t frames;      // replay: recorded frames
  int64_t mtime;        // seconds since the epoch
  char label[96];
  char path[512];       // the save state or replay file
  char thumb_path[512]; // the file holding the thumbnail pixels, "" none
  uint32_t thumb_offset;
  uint32_t thumb_w, thumb_h;
};
static_assert(sizeof(LauncherStartEntry) == 1176, "a start entry is 1176 bytes");

inline constexpr int kLauncherMaxStartEntries = 48;
inline constexpr int kLauncherMaxDiscs = 8;
inline constexpr int kLauncherHotkeys = 27;

struct LauncherModel {
  // ---- Game identity and host operations ----
  const char* title;
  const char* region;
  const char* platform_name;
  const char* remembered_media_file;
  // The host's box-art picture and credits (null or empty: the bundled
  // picture, and no Credits button).
  const char* boxart_path;
  const char* credits_text;
  uint8_t widescreen_offered, msu1_offered;
  const void* msu1_patch_ops[2];
  uint8_t msu1_patch_pending, msu1_patch_skipped;
  uint8_t native_save_offered;
  const void* native_save_ops[3];
  char native_save_path[512];
  uint8_t solar_offered;
  uint8_t host_manages_settings, hotkeys_offered, integer_scale_offered, hd_textures_offered;
  const void* password_ops[4];
  int32_t password_length, password_flags;
  char password_text[64];
  uint8_t zapper_offered, zapper_mouse, zapper_crosshair;
  ZelvarLauncherCDiscVerifyFn disc_verify;
  ZelvarLauncherCCardService* card_service;
  ZelvarLauncherCMemcardInspectFn memcard_inspect;
  ZelvarLauncherCBiosVerifyFn bios_verify;
  ZelvarLauncherCBiosVerifyExFn bios_verify_ex;
  void* bios_verify_ex_user;
  uint8_t persist_sidecars;
  ZelvarLauncherCPersistSetupFn persist_setup;
  void* persist_setup_user;
  ZelvarLauncherCPersistDiscsFn persist_discs;
  void* opaque_host_pointer;
  char user_dir[512];
  ZelvarLauncherCModProvider* mod_provider;
  ZelvarLauncherCNetplayCallbacks* netplay;
  uint8_t netplay_offered;
  uint8_t netplay_entered;
  ZelvarLauncherCNetplayContextFn on_netplay_context;
  const void* netplay_modes;
  int32_t netplay_mode_count;

  // ---- First-run setup operations and texts ----
  ZelvarLauncherCPrepareDiscFn prepare_disc;
  ZelvarLauncherCSetupStepFn generate;
  ZelvarLauncherCBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_status;
  const char* bios_prepare_done_text;
  ZelvarLauncherCSetupStepFn rebuild;
  ZelvarLauncherCSetupStepFn pgo_optimize;
  const char* pgo_busy_text;
  const char* pgo_done_text;
  ZelvarLauncherCSetupStepFn fmv_timing_optimize;
  const char* fmv_timing_busy_text;
  const char* fmv_timing_done_text;
  const char* setup_action_label;
  const char* setup_action_help;
  const char* generate_heading;
  const char* generate_label;
  const char* generate_busy_text;
  const char* generate_done_text;
  const char* rebuild_busy_text;
  const char* rebuild_done_text;
  uint8_t generate_offered, rebuild_offered, relaunch_after_rebuild, setup_forced, build_available;
  ZelvarLauncherCToolchainReadyFn toolchain_ready;
  ZelvarLauncherCToolchainEnsureFn toolchain_ensure;
  ZelvarLauncherCToolchainUpdateFn toolchain_update_check;
  ZelvarLauncherCToolchainNoteFn toolchain_repair_note;
  uint8_t setup_available;

  // ---- Offers and choice lists ----
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  uint8_t render_pipeline_offered, smooth_motion_row_hidden, linear_filter_row_hidden, bindings_side_panel;
  uint8_t mouse_card_offered, ps_mouse_offered;
  uint8_t guncon_source_offered, negcon_mode_offered, motion_offered, filter_offered, affine_filter_offered;
  uint8_t frame_blend_offered, run_ahead_offered, record_replay_offered, shader_offered;
  uint8_t start_from_offered;
  const char* const* aspect_labels;
  int32_t aspect_count;
  uint8_t aspect_experimental;
  const char* aspect_extra_text_1;
  const char* aspect_extra_text_2;
  uint8_t view_modes_offered;
  const char* const* display_layouts;
  int32_t display_layout_count;
  uint8_t assist_tools_offered;
  const char* assist_tools_text;
  const void* assist_tools_controls;
  uint8_t virtual_stylus_offered;
  uint8_t host_shortcuts_offered;
  const char* const* host_shortcut_labels;
  int32_t host_shortcut_count;
  int32_t direct_shortcut_index;
  int32_t ff_speed_min, ff_speed_max;
  int32_t assist_level;
  int32_t host_shortcut_default_keys[16];
  int32_t host_shortcut_default_pads[16];
  int32_t max_players;
  int32_t memcard_slots;
  int32_t rom_requirement_kind, rom_requirement_crc32;
  const void* rom_requirement_sha256;
  const void* rom_requirement_sha1;
  const char* rom_requirement_name;
  const void* rom_fingerprints;
  int32_t rom_fingerprint_count;
  const void* rom_fingerprint_ops[3];
  // The pad-type row shows with the input sources; the player may choose a
  // type only when the game's description offers pad modes (its
  // `pad_modes_offered`), else every seat has the game's fixed mode.
  uint8_t input_sources_offered, pad_mode_selectable;
  int32_t default_pad_mode;
  uint8_t input_device_locked;
  int32_t aspect_choices;
  uint8_t window_size_offered, renderer_choice_offered, supersampling_offered, automatic_quality_offered;
  uint8_t antialiasing_offered, texture_filter_offered;
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  uint8_t fmv_filter_offered, screen_model_offered, scanlines_offered;
  const void* rom_picker_filters;
  int32_t rom_picker_filter_count;
  const char* rom_picker_title;
  uint8_t frame_interpolation_offered, sample_rate_offered, rewind_offered, vsync_offered, vrr_offered;
  uint8_t skip_fmv_offered, spare_offer_flag;
  uint8_t bios_choice_offered;
  const char* bios_file_label;
  const void* bios_picker_filters;
  int32_t bios_picker_filter_count;
  const char* bios_picker_title;
  uint8_t deadzone_offered;
  uint8_t identity_panel_offered;
  const void* identity_panel;
  const char* media_noun;
  const char* const* language_labels;
  int32_t language_count;
  int32_t pak_port_count;
  const void* pak_inspect;
  uint8_t pak_info[4][152];
  uint8_t pak_info_valid[4];
  uint8_t rom_patch_offered;
  const void* rom_patch_ops[3];
  char rom_patch_status[256];
  const char* regional_artwork;
  uint8_t quick_controls;

  // ---- Selection and verification ----
  const LauncherSystemProfile* profile;
  uint8_t media_selected;
  char media_path[512];
  char media_file_name[128];
  char media_size_text[112];
  char media_sha1_hex[41];
  uint8_t media_report_flags[3];
  int32_t media_match;
  char media_sha256_hex[65];
  char media_crc32_hex[9];
  char media_match_name[128];
  char media_message[1024];
  const ZelvarLauncherCDisc* disc_roster;
  int32_t disc_count;
  int32_t disc_selected;
  char disc_paths[kLauncherMaxDiscs][512];
  char disc_label_text[kLauncherMaxDiscs][32];
  char disc_serial[16];
  char disc_region[8];
  uint8_t disc_is_psx;
  int32_t disc_verdict;
  int32_t disc_netplay_tracks;
  int32_t disc_netplay_ok;
  char disc_netplay_fingerprint[65];
  char disc_detail[160];
  int32_t disc_content_check;
  int32_t disc_serial_judgement;
  char disc_expected_serials[96];
  uint8_t disc_selection_locked;
  char disc_note_reveal_text[256];
  int32_t disc_note_reveal_state;
  uint8_t regional_handover;
  uint8_t setup_generated;
  uint8_t setup_disc_refused;
  char setup_built_output[512];

  // ---- Settings, navigation and launch ----
  ZelvarLauncherCSettings settings;
  ZelvarLauncherCSettings default_settings;
  uint8_t has_default_settings;
  int32_t view;
  int32_t exit_request;  // 0 keep running, 1 play, 2 quit / regional hand-over, 3 relaunch
  uint8_t in_game;       // shown over a game in progress (RESUME, QUIT GAME)
  int32_t config_player;
  int32_t player_tab, card_tab;
  LauncherStartEntry start_entries[kLauncherMaxStartEntries];
  int32_t start_count;
  int32_t start_selected;
  uint8_t start_context[16];
  uint8_t skip_confirm_open, pgo_confirm_open, fmv_timing_confirm_open, restore_defaults_confirm_open;
  int32_t launch_state;  // 0 idle, 1 requested, 2 announced, 3 launched

  // ---- Setup wizard, toolchain, BIOS and job ----
  uint8_t setup_open;
  int32_t toolchain_step;
  uint8_t toolchain_download, toolchain_present_flag, toolchain_update_available, toolchain_update_skipped;
  char toolchain_version[64];
  char toolchain_available_version[64];
  char toolchain_zip_path[512];
  uint8_t bios_ok, bios_unexpected, bios_needs_regen, fallback_bios_offered;
  char bios_status_text[256];
  uint8_t bios_openbios, bios_rejected, bios_confirm_open;
  char bios_pending_path[512];
  uint8_t bios_regen_from_setup, bios_regen_pending;
  char bios_previous_path[512];
  uint8_t bios_play_prompt_open;
  uint8_t job_active;
  float job_anim_phase;
  float job_progress;
  double job_started_s;  // when the running job's thread started (progress_clock_seconds)
  ProgressEstimate job_estimate;  // what its time line has estimated so far
  char job_title[128];
  char job_status[256];
  char job_error[640];
  char job_error_shown[640];
  int32_t job_error_revealed;
  char mod_notice[256];

  // ---- Kept for the screens ----
  int32_t mod_feature_selected;
  int32_t mod_package_selected;
  uint8_t mods_tab;
  char mod_search[96];
  int32_t room_selected_lobby;
  // The netplay screens' "Your display" choice: this player's own display
  // modes (the window layer's), the chosen one follows settings.fullscreen.
  const char* const* display_mode_names;
  int32_t display_mode_count;
  int32_t display_mode_index;
  char room_player_name[64];
  char room_lobby_address[256];
  char room_name[96];
  char room_port[16];
  char room_host_address[64];
  char room_direct_address[64];
  char room_direct_port[16];
  int32_t room_max_players;
  int32_t room_input_delay;
  int32_t room_second_number;
  uint8_t room_flag;
  uint8_t room_rollback;
  uint8_t room_join_pending;
  char room_join_target[96];
  uint8_t netplay_page_entered;
  uint8_t netplay_connect_listed;
  // The netplay screens: the host and join dialogs, this machine's addresses
  // and the room the player is in.
  uint8_t host_modal_open, join_direct_open, host_is_lan;
  char room_name_error[128];
  char room_password_edit[64];
  char preferred_ip[64];
  ZelvarLauncherCNetplayLocalAddress local_addresses[8];
  int32_t local_address_count;
  int32_t room_max_choice;
  int32_t np_input_prediction;
  uint8_t np_input_delay_locked, np_input_prediction_locked;
  uint8_t player_name_modal_open, player_name_prompted;
  char player_name_error[128];
  char room_name_edit_player[64];  // the Player Name dialog's edit
  char public_ip[64];
  uint8_t public_ip_checked;
  char relay_status[200];
  uint8_t room_info_open, mods_popup_open;
  uint8_t np_force_relay, np_force_turn;  // the room's relay choices as the glue reports them
  uint8_t np_automatch_open, np_match_found_shown, np_report_open;
  char np_report_message_id[40];
  char np_report_player[64];
  char np_report_note[512];
  int32_t np_report_reason;
  char np_report_error[128];
  // The two chat panels (the server's on the Netplay view, the room's in a
  // room): the line being typed, the serial of the last line shown (the log
  // scrolls down when it changes) and whether the input takes the focus again.
  char np_server_chat_input[256];
  uint32_t np_server_chat_seen;
  uint8_t np_server_chat_refocus;
  char np_lobby_chat_input[256];
  uint32_t np_lobby_chat_seen;
  uint8_t np_lobby_chat_refocus;
  uint8_t skip_dialog_open;
  int32_t seat_gamepad_index[8];
  char seat_gamepad_name[8][64];
  uint8_t capture_active;
  int32_t capture_index;
  int32_t capture_secondary;
  uint8_t capture_pad, map_all_active, map_all_pad;
  int32_t map_all_step;
  uint8_t capture_binds, camera_capture_active;
  // A gamepad capture waits until the pad is at rest before a press counts.
  uint8_t capture_wait_release;
  // The game keeps its bindings to itself: the controller page hides them.
  uint8_t binds_hidden;
  int32_t camera_capture_index;
  uint8_t assist_capture, hotkey_capture_active;
  int32_t hotkey_capture_index;
  int32_t hotkey_capture_slot;
  char bind_action_names[24][32];
  // The binding files' display texts (launcher_binds fills them): per player
  // and key the primary and alternate keyboard key, and the gamepad source
  // (and its alternate, for the profiles that keep two).
  char key_label[8][24][32];
  char alt_key_label[8][24][32];
  char pad_label[8][24][32];
  char alt_pad_label[8][24][32];
  char camera_label[12][32];
  char hotkey_text[kLauncherHotkeys][260];
  // The last binding file that could not be written ("" when the last
  // write went through); the controller and hotkey screens show it.
  char binds_status[256];

  // ---- Memory cards ----
  uint16_t memcard_block_bits[2];
  uint8_t memcard_flags[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_info_valid[2];
  // Why the last new card of a slot was not made, or why the game would
  // start with the chosen card's slot empty ("" after a card was made or a
  // usable one chosen); the card panel shows it under the slot.
  char memcard_note[2][512];
};

// ---- Profiles --------------------------------------------------------------------------------

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
// The profile a platform label selects (ignoring ASCII case), or null.
const LauncherSystemProfile* launcher_profile_for_platform(const char* platform_name);
// Equal ignoring ASCII letter case (a null text never matches).
int lps_streq_ci(const char* a, const char* b);
inline constexpr int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                                 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// ---- Initialisation and files (state, sidecars) --------------------------------------------------

void launcher_model_init(LauncherModel* model, const ZelvarLauncherCSettings* settings,
                         const ZelvarLauncherCGameInfo* info, const char* media_path);
void lm_persist_setup_sidecars(LauncherModel* model);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);
int lm_try_cached_rom_name(const char* name, char* out);
int lm_read_first_line(const char* path, char* out);
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size);
int lm_same_cache_name(const char* a, const char* b);
int lm_path_key(const char* path, char* out);
void lm_path_stem(const char* path, char* out);
void lm_appendf(char* buffer, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int launcher_model_discs_ready_count(const LauncherModel* model);
void lm_persist_cart_rom(LauncherModel* model);
void swap_seats_0_1(LauncherModel* model);
void apply_default_pad_mode_for_source(LauncherModel* model, int seat);

// ---- Media and discs -------------------------------------------------------------------------

void launcher_model_set_rom(LauncherModel* model, const char* path);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);
void launcher_model_select_start(LauncherModel* model, int index);
int launcher_model_disc_refused_by_setup(const LauncherModel* model);
void run_verify(LauncherModel* model);

int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int index);
const char* launcher_model_disc_label(LauncherModel* model, int index);
const char* launcher_model_disc_path(const LauncherModel* model, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
int launcher_model_disc_ready(const LauncherModel* model, int index);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
int launcher_model_disc_serial_ok(const LauncherModel* model);
int launcher_model_disc_serial_refused(const LauncherModel* model);
// The note under the disc's checklist: why its serial is not accepted, why a
// refused disc is refused, or why it cannot be played online. `serial_note`
// is set when the note is a refusal's reason (shown as an error).
const char* launcher_model_disc_note(const LauncherModel* model, char* buffer, size_t size, int* serial_note);
// What the crosses beside a missing serial or region mean for an accepted
// disc ("" when there is nothing to say): a note, never a reason to refuse.
const char* launcher_model_disc_identity_note(const LauncherModel* model, char* buffer, size_t size);
int launcher_model_disc_note_reveal(LauncherModel* model);
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin);
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
const char* launcher_model_user_dir(const LauncherModel* model);
int launcher_model_start_from_available(const LauncherModel* model);
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int count,
                                      const uint8_t* context);
int launcher_model_start_count(const LauncherModel* model);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int index);
int launcher_model_start_selected(const LauncherModel* model);
int launcher_model_start_handover(const LauncherModel* model, int* slot, const char** file);
int launcher_model_rom_has_fingerprint(const LauncherModel* model);
const char* launcher_model_rom_headline(const LauncherModel* model, char* buffer, size_t size);
int launcher_model_rom_report(const LauncherModel* model, char* buffer, size_t size);

// ---- BIOS ------------------------------------------------------------------------------------

void launcher_model_refresh_bios_status(LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bundled_bios_offered(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
int launcher_model_setup_bios_blocks_generate(const LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);

// ---- Jobs --------------------------------------------------------------------------------------

void launcher_model_poll_prepare_disc(LauncherModel* model);
// The running job's time so far and, once its progress tells, about how
// long it has left: "1 min 05 s so far, about 20 s left" (empty without a
// running job).
void launcher_model_job_time_text(LauncherModel* model, char* out, size_t size);
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_import_mod_resource(LauncherModel* model, const char* feature, const char* option,
                                        const char* resource, const char* source);
void launcher_model_start_pending_mod_import(LauncherModel* model);
int launcher_model_setup_error_reveal(LauncherModel* model);
// Ends the launcher's use of the job: a job that still runs is cancelled
// (the running host step's child processes are ended) and waited for, so
// nothing of it outlives the launcher. `cancel` ends the host step's
// children; `wait` waits for the job thread to finish.
void launcher_model_close(LauncherModel* model);
// The hook the close uses to end a running host step (the setup host's
// child processes); null keeps the close to waiting.
void launcher_model_set_job_cancel(void (*cancel)());

// ---- Completion and launch ---------------------------------------------------------------------

int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_open_mods(const LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
void launcher_model_launch_request(LauncherModel* model);
int launcher_model_launch_announced(const LauncherModel* model);
int launcher_model_launch_due(LauncherModel* model);
void launcher_model_launch_finish(LauncherModel* model, int launched);
int launcher_model_netplay_disc_ok(const LauncherModel* model);

// ---- Cards, ports and audio device ----------------------------------------------------------------

int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_player_tabs(const LauncherModel* model);
int launcher_model_player_tab(const LauncherModel* model);
void launcher_model_set_player_tab(LauncherModel* model, int tab);
int launcher_model_dashboard_tabbed(const LauncherModel* model);
int launcher_model_card_tabs(const LauncherModel* model);
int launcher_model_card_tab(const LauncherModel* model);
void launcher_model_set_card_tab(LauncherModel* model, int tab);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);
int launcher_model_memcard_slot_count(const LauncherModel* model, int wanted);
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
int launcher_model_memcard_blocks_used(LauncherModel* model, int slot);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
// Other profiles only: each checks its offer first.
int launcher_model_pak_ports(const LauncherModel* model);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
void lm_inspect_tpak(LauncherModel* model, int port);
// Reads the card at the slot's path into the block map (nothing without a
// path, an inspector or a readable card).
void lm_inspect_memcard(LauncherModel* model, int slot);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
void launcher_model_set_solar_zip(LauncherModel* model, const char* zip);
void launcher_model_set_solar_country(LauncherModel* model, const char* country);
void launcher_model_set_solar_source(LauncherModel* model, int source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
void launcher_model_password_reload(LauncherModel* model);
// 1 when `text` (its digits; dashes and blanks ignored) is a whole code
// and was written to the password feature's file.
int launcher_model_password_commit(LauncherModel* model, const char* text);
// Battery saves: the size of a save file (-1 when it cannot be opened or
// sized), the save's path, a chosen file imported over it (a copy of the old
// save kept as "<save>.bak"), and clearing it (kept as "<save>.bak" too).
long launcher_native_save_size(const char* path);
const char* launcher_model_native_save_path(const LauncherModel* model);
int launcher_model_import_sram(LauncherModel* model, const char* path);
int launcher_model_clear_sram(LauncherModel* model);
// The MSU-1 audio patch of the cartridge image: applied into a copy beside
// the image (which becomes the media), or skipped.
int launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
void lm_refresh_msu1_patch(LauncherModel* model);
// A ROM patch: chosen, cleared, switched, and applied into a patched image
// in the user folder's cache (1 when the patched image is ready).
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
int launcher_model_prepare_rom_patch(LauncherModel* model);
// Cartridge identification of the chosen image (media_match, its texts and
// digests), and the text naming the image the game needs (640 bytes).
void lm_identify_cartridge(LauncherModel* model);
void lm_rom_requirement(const LauncherModel* model, char* out);
// Whole files: read into a new buffer (free with std::free; an empty file
// gives a one-byte buffer and size 0; at most 64 MiB), copied stream to
// stream (both closed), and imported atomically over a destination.
int lm_read_whole_file(const char* path, uint8_t** out, size_t* size);
int lm_copy_open_files(std::FILE* source, std::FILE* destination);
int lm_import_file_atomic(const char* source, const char* destination);

// ---- Input sources, pad modes and binding capture -----------------------------------------------

int launcher_model_source_is_pointer(int source);
int launcher_model_mouse_source_available(const LauncherModel* model);
int launcher_model_guncon_source_available(const LauncherModel* model);
void launcher_model_set_source(LauncherModel* model, int player, int source, int gamepad_index,
                               const char* gamepad_name, const char* guid);
void launcher_model_set_primary_source(LauncherModel* model, int source, int gamepad_index, const char* name,
                                       const char* guid);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
int launcher_model_mouse_pair_available(const LauncherModel* model);
int launcher_model_mouse_pair_port(const LauncherModel* model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
void launcher_model_set_mouse_pair_port(LauncherModel* model, int port);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_negcon_mode_available(const LauncherModel* model);
const char* launcher_model_analog_note(const LauncherModel* model);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel* model, int enabled);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int button, int code);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_begin_capture(LauncherModel* model, int index);
void launcher_model_begin_capture_slot(LauncherModel* model, int index, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int index);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int shortcut, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int code);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int shortcut, int button);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int control);
void launcher_model_cancel_camera_capture(LauncherModel* model);
const char* launcher_model_scale_label(const LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);
const char* launcher_model_relay_error_text(const char* code, int guests_not_connected);

// ---- Display, audio and video settings ---------------------------------------------------------------

void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_toggle_record_replay(LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_toggle_automatic_quality(LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_toggle_fullscreen(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int scale);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int value);
// The display modes offered to the netplay screens, in the order of the
// settings screen's list; the chosen index follows settings.fullscreen.
void launcher_model_display_modes_init(LauncherModel* model);
// Sets display_mode_index from settings.fullscreen (settings may change
// elsewhere: the settings screen, a reset to the defaults).
void launcher_model_display_mode_sync(LauncherModel* model);
// Applies display_mode_index (changed by the netplay screens) to the settings.
void launcher_model_display_mode_chosen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
int launcher_model_cycle_freq(LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int value);
const char* launcher_model_vsync_label(const LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int value);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int percent);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
int launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int index);
void launcher_model_cycle_screen_kind(LauncherModel* model);
void launcher_model_set_screen_kind(LauncherModel* model, int kind);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int choice);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_apply_renderer_settings(LauncherModel* model);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
int launcher_model_renderer_count(const LauncherModel* model);
int launcher_model_renderer_offered(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int index);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);
int launcher_model_each_cycle_label(const LauncherModel* model, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*),
                                    void (*visit)(const char* label, void* user), void* user);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_commit(LauncherModel* model, ZelvarLauncherCSettings* destination);

// ---- Services of the rest of the launcher ---------------------------------------------------------

// Writes a blank formatted 128 KiB memory-card image; 0 on success.
int zelvarui_memcard_format_file(const char* path);
// The same with the reason of a failure ("exists" when the file is there).
int zelvarui_memcard_format_file_why(const char* path, std::string* why);
// Digests of the cartridge profiles: the standard CRC-32 (0 for nothing),
// SHA-1 and its 40 lower-case hex digits, SHA-256.
uint32_t zelvarui_crc32_compute(const void* data, size_t length);
void zelvarui_sha1_compute(const void* data, size_t length, uint8_t digest[20]);
void zelvarui_sha1_hex(const uint8_t digest[20], char text[41]);
void zelvarui_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
