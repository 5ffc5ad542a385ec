// The launcher model's initialisation: a cleared model filled from the game
// description and the host's settings, its settings normalised, the
// netplay identity, the display clamped and the first media chosen.
#include "launcher/launcher_model.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/atomic_write.h"
#include "launcher/launcher_model_internal.h"

// ---- Initialisation ------------------------------------------------------------------------------

namespace {

// Player 1's default action names.
const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

// The host's flags are 32-bit and the model's 8-bit, so any nonzero value is mapped to 1. A plain
// cast would turn 256 into 0.
uint8_t flag(int32_t v) { return v ? 1 : 0; }

// A missing array or a count below 1 gives a null list with count 0, so the two members agree. The
// array itself is not copied and has to stay valid while the model uses it.
template <typename T>
void list_or_null(const T* list, int32_t count, const T** out_list, int32_t* out_count) {
  if (!list || count < 1) {
    *out_list = nullptr;
    *out_count = 0;
  } else {
    *out_list = list;
    *out_count = count;
  }
}

// Expects a zeroed model: members skipped by a condition here, such as the netplay modes, user_dir
// or the disc list, stay null, 0 or empty. It must run before normalise_settings, which checks
// against the disc count, speed range and shortcut count set here.
void copy_description(LauncherModel* m, const ZelvarLauncherCGameInfo* in) {
  m->title = in->title ? in->title : "Unknown Game";
  m->region = in->region ? in->region : "";
  m->platform_name = in->platform_name;
  m->remembered_media_file =
      (in->remembered_media_file && *in->remembered_media_file) ? in->remembered_media_file : "rom.cfg";
  m->widescreen_offered = flag(in->widescreen_offered);
  m->msu1_offered = flag(in->msu1_offered);
  m->msu1_patch_ops[0] = in->msu1_patch_ops[0];
  m->msu1_patch_ops[1] = in->msu1_patch_ops[1];
  m->native_save_ops[0] = in->native_save_ops_first;
  m->native_save_ops[1] = in->native_save_ops_rest[0];
  m->native_save_ops[2] = in->native_save_ops_rest[1];
  // Either of the first two operations is enough for the offer; the third alone is not.
  m->native_save_offered = (m->native_save_ops[0] || m->native_save_ops[1]) ? 1 : 0;
  m->solar_offered = flag(in->solar_offered);
  m->host_manages_settings = flag(in->host_manages_settings);
  m->hotkeys_offered = flag(in->hotkeys_offered);
  m->integer_scale_offered = flag(in->integer_scale_offered);
  m->hd_textures_offered = flag(in->hd_textures_offered);
  for (int i = 0; i < 4; ++i) m->password_ops[i] = in->password_ops[i];
  m->password_length = in->password_length;
  m->password_flags = in->password_flags;
  m->zapper_offered = flag(in->zapper_offered);
  m->disc_verify = in->disc_verify;
  m->card_service = in->card_service;
  m->in_game = flag(in->game_running);
  m->boxart_path = in->boxart_path;
  m->credits_text = in->credits_text;
  m->memcard_inspect = in->memcard_inspect;
  m->bios_verify = in->bios_verify;
  m->bios_verify_ex = in->bios_verify_ex;
  m->bios_verify_ex_user = in->bios_verify_ex_user;
  m->persist_sidecars = flag(in->persist_sidecars);
  m->persist_setup = in->persist_setup;
  m->persist_setup_user = in->persist_setup_user;
  m->persist_discs = in->persist_discs;
  m->opaque_host_pointer = in->opaque_host_pointer;
  // user_dir becomes the folder of the ini path including its separator, so "C:/g/config.ini"
  // gives "C:/g/". Both kinds of slash count. A bare file name, or a folder part of 511 characters
  // or more, leaves user_dir empty.
  if (in->config_ini_path) {
    const char* last = nullptr;
    for (const char* p = in->config_ini_path; *p; ++p)
      if (*p == '/' || *p == '\\') last = p;
    if (last && static_cast<size_t>(last - in->config_ini_path + 1) < 511) {
      const size_t n = static_cast<size_t>(last - in->config_ini_path + 1);
      std::memcpy(m->user_dir, in->config_ini_path, n);
      m->user_dir[n] = '\0';
    }
  }
  m->mod_provider = in->mod_provider;
  m->netplay = in->netplay;
  // The flag alone is not enough: without a callback table netplay is not offered.
  m->netplay_offered = (in->netplay_offered && in->netplay) ? 1 : 0;
  m->on_netplay_context = in->on_netplay_context;
  // The list and its count are taken together or not at all. More than 16 modes are cut to 16, and
  // without a list the count stays 0, which makes normalise_settings fall back to mode 0.
  if (in->netplay_modes && in->netplay_mode_count > 0) {
    m->netplay_modes = in->netplay_modes;
    m->netplay_mode_count = lm_clamp(in->netplay_mode_count, 0, 16);
  }
  // Without an attached setup host setup_available stays 0, and launcher_model_init then leaves
  // setup closed whatever else is missing.
  if (in->setup_host_attached) {
    m->setup_available = 1;
    m->prepare_disc = in->prepare_disc;
    m->generate = in->generate;
    m->bios_prepare = in->bios_prepare;
    m->bios_prepare_title = in->bios_prepare_title;
    m->bios_prepare_note = in->bios_prepare_note;
    m->bios_prepare_button = in->bios_prepare_button;
    m->bios_prepare_status = in->bios_prepare_status;
    m->bios_prepare_done_text = in->bios_prepare_done_text;
    m->rebuild = in->rebuild;
    m->setup_action_label = in->setup_action_label;
    m->setup_action_help = in->setup_action_help;
    m->generate_heading = in->generate_heading;
    m->generate_label = in->generate_label;
    m->generate_busy_text = in->generate_busy_text;
    m->generate_done_text = in->generate_done_text;
    m->rebuild_busy_text = in->rebuild_busy_text;
    m->rebuild_done_text = in->rebuild_done_text;
    m->generate_offered = flag(in->generate_offered);
    m->rebuild_offered = flag(in->rebuild_offered);
    m->relaunch_after_rebuild = flag(in->relaunch_after_rebuild);
    m->setup_forced = flag(in->setup_forced);
    m->build_available = flag(in->build_available);
    // These four callbacks last only for hosts that can build: launcher_model_init sets them back
    // to null when build_available is 0.
    m->toolchain_ready = in->toolchain_ready;
    m->toolchain_ensure = in->toolchain_ensure;
    m->toolchain_update_check = in->toolchain_update_check;
    m->toolchain_repair_note = in->toolchain_repair_note;
  }
  m->pgo_optimize = in->pgo_optimize;
  m->pgo_busy_text = in->pgo_busy_text;
  m->pgo_done_text = in->pgo_done_text;
  m->fmv_timing_optimize = in->fmv_timing_optimize;
  m->fmv_timing_busy_text = in->fmv_timing_busy_text;
  m->fmv_timing_done_text = in->fmv_timing_done_text;
  list_or_null(in->audio_device_labels, in->audio_device_count, &m->audio_device_labels, &m->audio_device_count);
  m->renderer_labels = in->renderer_labels;
  m->renderer_count = in->renderer_count;
  m->renderer_ids = in->renderer_ids;
  m->renderer_note = in->renderer_note;
  m->internal_resolution_labels = in->internal_resolution_labels;
  m->internal_resolution_values = in->internal_resolution_values;
  m->internal_resolution_count = in->internal_resolution_count;
  m->internal_resolution_note = in->internal_resolution_note;
  m->render_pipeline_offered = flag(in->render_pipeline_offered);
  m->smooth_motion_row_hidden = flag(in->smooth_motion_row_hidden);
  m->linear_filter_row_hidden = flag(in->linear_filter_row_hidden);
  m->bindings_side_panel = flag(in->bindings_side_panel);
  m->mouse_card_offered = flag(in->mouse_card_offered);
  m->ps_mouse_offered = flag(in->ps_mouse_source_offered);
  m->guncon_source_offered = flag(in->guncon_source_offered);
  m->negcon_mode_offered = flag(in->negcon_mode_offered);
  m->motion_offered = flag(in->motion_offered);
  m->filter_offered = flag(in->filter_offered);
  m->affine_filter_offered = flag(in->affine_filter_offered);
  m->frame_blend_offered = flag(in->frame_blend_offered);
  m->run_ahead_offered = flag(in->run_ahead_offered);
  m->record_replay_offered = flag(in->record_replay_offered);
  m->shader_offered = flag(in->shader_offered);
  m->aspect_labels = in->aspect_labels;
  m->aspect_count = in->aspect_count;
  m->aspect_experimental = flag(in->aspect_experimental);
  m->aspect_extra_text_1 = in->aspect_extra_text_1;
  m->aspect_extra_text_2 = in->aspect_extra_text_2;
  m->view_modes_offered = flag(in->view_modes_offered);
  m->display_layouts = in->display_layouts;
  m->display_layout_count = in->display_layout_count;
  m->assist_tools_offered = flag(in->assist_tools_offered);
  m->assist_tools_text = in->assist_tools_text;
  m->assist_tools_controls = in->assist_tools_controls;
  m->virtual_stylus_offered = flag(in->virtual_stylus_offered);
  m->host_shortcuts_offered = flag(in->host_shortcuts_offered);
  m->host_shortcut_labels = in->host_shortcut_labels;
  // This count also bounds the loop over the stored shortcut keys and pads in normalise_settings,
  // so it must not go past 16.
  m->host_shortcut_count = lm_clamp(in->host_shortcut_count, 0, 16);
  // The host counts this shortcut from 1 and the model from 0, with -1 for none. With 4 shortcuts,
  // 3 gives index 2, while 0 and 5 both give -1. It needs the clamped count from the line above.
  m->direct_shortcut_index =
      (in->direct_shortcut >= 1 && in->direct_shortcut <= m->host_shortcut_count) ? in->direct_shortcut - 1 : -1;
  // A minimum below 1 becomes 2, and the maximum is never less than the minimum, so the later
  // clamp gets an ordered range. Input 0 and 0 gives 2 to 2; input 3 and 8 is kept.
  m->ff_speed_min = in->fast_forward_speed_min < 1 ? 2 : in->fast_forward_speed_min;
  m->ff_speed_max = in->fast_forward_speed_max > m->ff_speed_min ? in->fast_forward_speed_max : m->ff_speed_min;
  m->assist_level = (in->assist_level < 1 || in->assist_level > 1000) ? 1 : in->assist_level;
  // 0 gives 2 players; other values are held to 1 to 8, so 12 gives 8 and -1 gives 1. The
  // profile's limit may lower the result later.
  m->max_players = in->player_count == 0 ? 2 : lm_clamp(in->player_count, 1, 8);
  m->memcard_slots = in->memcard_slots;
  m->rom_requirement_kind = in->rom_requirement_kind;
  m->rom_requirement_crc32 = in->rom_requirement_crc32;
  m->rom_requirement_sha256 = in->rom_requirement_sha256;
  m->rom_requirement_sha1 = in->rom_requirement_sha1;
  m->rom_requirement_name = in->rom_requirement_name;
  if (in->rom_fingerprints && in->rom_fingerprint_count > 0) {
    m->rom_fingerprints = in->rom_fingerprints;
    m->rom_fingerprint_count = in->rom_fingerprint_count;
  }
  for (int i = 0; i < 3; ++i) m->rom_fingerprint_ops[i] = in->rom_fingerprint_ops[i];
  m->input_sources_offered = flag(in->input_sources_offered);
  m->pad_mode_selectable = flag(in->pad_modes_offered);
  m->default_pad_mode = lm_clamp(in->default_pad_mode, 0, 2);
  m->input_device_locked = flag(in->input_device_locked);
  m->aspect_choices = in->aspect_choices;
  m->window_size_offered = flag(in->window_size_offered);
  m->renderer_choice_offered = flag(in->renderer_choice_offered);
  m->supersampling_offered = flag(in->supersampling_offered);
  m->automatic_quality_offered = flag(in->automatic_quality_offered);
  m->antialiasing_offered = flag(in->antialiasing_offered);
  m->texture_filter_offered = flag(in->texture_filter_offered);
  // Labels, values and count are accepted only as a set; if one is missing, all three stay
  // cleared.
  if (in->texture_filter_labels && in->texture_filter_values && in->texture_filter_count > 0) {
    m->texture_filter_labels = in->texture_filter_labels;
    m->texture_filter_values = in->texture_filter_values;
    m->texture_filter_count = in->texture_filter_count;
  }
  m->fmv_filter_offered = flag(in->fmv_filter_offered);
  m->screen_model_offered = flag(in->screen_model_offered);
  m->scanlines_offered = flag(in->scanlines_offered);
  if (in->rom_picker_filters && in->rom_picker_filter_count > 0) {
    m->rom_picker_filters = in->rom_picker_filters;
    m->rom_picker_filter_count = in->rom_picker_filter_count;
  }
  m->rom_picker_title = in->rom_picker_title;
  m->frame_interpolation_offered = flag(in->frame_interpolation_offered);
  m->sample_rate_offered = flag(in->sample_rate_offered);
  m->rewind_offered = flag(in->rewind_offered);
  m->vsync_offered = flag(in->vsync_offered);
  m->vrr_offered = flag(in->vrr_offered);
  m->skip_fmv_offered = flag(in->skip_fmv_offered);
  m->spare_offer_flag = flag(in->spare_offer_flag);
  m->bios_choice_offered = flag(in->bios_choice_offered);
  m->bios_file_label = in->bios_file_label;
  if (in->bios_picker_filters && in->bios_picker_filter_count > 0) {
    m->bios_picker_filters = in->bios_picker_filters;
    m->bios_picker_filter_count = in->bios_picker_filter_count;
  }
  m->bios_picker_title = in->bios_picker_title;
  m->deadzone_offered = flag(in->deadzone_offered);
  m->identity_panel_offered = flag(in->identity_panel_offered);
  m->identity_panel = in->identity_panel;
  m->media_noun = in->media_noun ? in->media_noun : "ROM";
  list_or_null(in->language_labels, in->language_count, &m->language_labels, &m->language_count);
  m->pak_port_count = lm_clamp(in->pak_port_count, 0, 4);
  m->pak_inspect = in->pak_inspect;
  m->rom_patch_offered = flag(in->rom_patch_offered);
  for (int i = 0; i < 3; ++i) m->rom_patch_ops[i] = in->rom_patch_ops[i];
  m->regional_artwork = in->regional_artwork;
  m->quick_controls = flag(in->quick_controls);
  // Only the unbroken run of entries with a path counts, up to kLauncherMaxDiscs. If the third of
  // four has no path, disc_count is 2 and the fourth is ignored too. The roster is left null when
  // the first entry has no path.
  if (in->discs && in->disc_count >= 1 && in->discs[0].path && in->discs[0].path[0]) {
    m->disc_roster = in->discs;
    int n = 0;
    while (n < in->disc_count && n < kLauncherMaxDiscs && in->discs[n].path && in->discs[n].path[0]) ++n;
    m->disc_count = n;
  }
}

// Brings the stored settings into the limits that copy_description left in the model, so it has to
// run after it. A null description is allowed; the shortcuts held in the settings then become the
// defaults.
void normalise_settings(LauncherModel* m, const ZelvarLauncherCGameInfo* in) {
  ZelvarLauncherCSettings& s = m->settings;
  if (s.netplay_mode < 0 || s.netplay_mode >= m->netplay_mode_count) s.netplay_mode = 0;
  // disc_number counts from 1 and disc_selected from 0. With 3 discs a stored 5 selects index 2
  // and a stored 0 selects index 0. Without discs it is -1, and the clamp is skipped because its
  // upper bound would be below its lower one.
  m->disc_selected = m->disc_count > 0 ? lm_clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
  s.rewind_depth = lm_rewind_depth_normal(s.rewind_depth);
  s.rewind_interval = lm_rewind_interval_normal(s.rewind_interval);
  // A ROM patch is not carried over from the stored settings: the switch, the paths and the
  // source's identity are cleared on each initialisation.
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.patched_rom_path[0] = s.patched_source_id[0] = s.patched_source_crc32[0] = '\0';
  if (s.fast_forward_speed < 1) s.fast_forward_speed = m->ff_speed_min;
  s.fast_forward_speed = lm_clamp(s.fast_forward_speed, m->ff_speed_min, m->ff_speed_max);
  if (in && in->host_shortcut_default_keys && in->host_shortcut_default_pads) {
    // The copy takes the size of the model's array, not host_shortcut_count entries, so the host's
    // arrays must be at least that long.
    std::memcpy(m->host_shortcut_default_keys, in->host_shortcut_default_keys, sizeof m->host_shortcut_default_keys);
    std::memcpy(m->host_shortcut_default_pads, in->host_shortcut_default_pads, sizeof m->host_shortcut_default_pads);
    for (int i = 0; i < m->host_shortcut_count; ++i) {
      // 0 counts as no choice and takes the host's default, so a stored 0 does not survive where
      // the host has a nonzero default.
      if (s.shortcut_keys[i] == 0) s.shortcut_keys[i] = m->host_shortcut_default_keys[i];
      if (s.shortcut_pads[i] == 0) s.shortcut_pads[i] = m->host_shortcut_default_pads[i];
    }
  } else {
    std::memcpy(m->host_shortcut_default_keys, s.shortcut_keys, sizeof m->host_shortcut_default_keys);
    std::memcpy(m->host_shortcut_default_pads, s.shortcut_pads, sizeof m->host_shortcut_default_pads);
  }
  if (m->filter_offered) {
    // The two kinds of scaling exclude each other and linear wins: if both are stored as 1,
    // linear_filtering stays 1 and sharp_scaling becomes 0.
    s.linear_filtering = s.linear_filtering ? 1 : 0;
    s.sharp_scaling = s.linear_filtering ? 0 : (s.sharp_scaling ? 1 : 0);
  }
  if (m->frame_blend_offered) s.frame_blend = s.frame_blend ? 1 : 0;
  if (m->run_ahead_offered) s.run_ahead = lm_clamp(s.run_ahead, 0, 4);
  // Unlike the settings just above, this one is forced to 0 when it is not offered instead of
  // being left as stored.
  s.record_replay = (s.record_replay > 0 && m->record_replay_offered) ? 1 : 0;
}

void netplay_identity(LauncherModel* m) {
  ZelvarLauncherCSettings& s = m->settings;
  using TextFn = const char* (*)(void*);
  ZelvarLauncherCNetplayCallbacks* t = m->netplay;
  // Callbacks are numbered from 1 and the array from 0, hence the - 1. The host is asked for a
  // name only when none is stored, and the answer goes into the settings, so the room's player
  // name and title below use it too.
  if (!s.player_name[0] && t && t->slot[7 - 1]) {
    const char* name = reinterpret_cast<TextFn>(t->slot[7 - 1])(t->user);
    lm_copy(s.player_name, name);
  }
  lm_copy(m->room_player_name, s.player_name);
  if (t && t->slot[1 - 1]) lm_copy(m->room_lobby_address, reinterpret_cast<TextFn>(t->slot[1 - 1])(t->user));
  // A player named Ann gets "Ann's Lobby". Without a name room_name stays empty from the cleared
  // model.
  if (s.player_name[0]) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", s.player_name);
  lm_copy(m->room_port, "7777");
  lm_copy(m->room_host_address, "Detecting...");
  lm_copy(m->room_direct_address, "127.0.0.1");
  lm_copy(m->room_direct_port, "7777");
  m->room_selected_lobby = -1;
  // The starting value; lan_join_at_start replaces it when the host reports a delay of 2 or more.
  m->room_input_delay = 6;
  m->room_second_number = 10;
  m->room_flag = 1;
}

// Needs m->profile to be chosen already, because the screen model count and the widescreen cells
// are read from it. With a null profile those two steps use 4 models or are skipped.
void clamp_display(LauncherModel* m) {
  ZelvarLauncherCSettings& s = m->settings;
  if (m->aspect_labels && m->aspect_count > 0) {
    s.display_aspect = lm_clamp(s.display_aspect, 0, m->aspect_count - 1);
  } else if (m->aspect_choices) {
    if (s.display_aspect < 1) {
      s.display_aspect = 0;
    } else {
      // aspect_choices is a bit mask in which bit n allows aspect n, and stored values above 2
      // count as 2. With mask 3 a stored 2 is not allowed and falls back to 1; with mask 5 a
      // stored 1 falls back to 0, since bit 1 is clear.
      const int a = s.display_aspect > 2 ? 2 : s.display_aspect;
      if (m->aspect_choices & (1 << a))
        s.display_aspect = a;
      else
        s.display_aspect = (m->aspect_choices & 2) ? 1 : 0;
    }
  }
  s.display_layout = (m->display_layouts && m->display_layout_count > 0)
                         ? lm_clamp(s.display_layout, 0, m->display_layout_count - 1)
                         : 0;
  if (m->window_size_offered && s.window_size != 1280 && s.window_size != 960 && s.window_size != 1600 &&
      s.window_size != 1920)
    s.window_size = 960;
  // 0 becomes 1, and anything else is held to 1 to 4, so 7 gives 4.
  if (m->supersampling_offered) s.supersampling = lm_clamp(s.supersampling == 0 ? 1 : s.supersampling, 1, 4);
  launcher_model_apply_internal_resolution_settings(m);
  launcher_model_apply_renderer_settings(m);
  if (m->screen_model_offered) {
    const int n = (m->profile && m->profile->screen_model_count > 0) ? m->profile->screen_model_count : 4;
    s.screen_model = lm_clamp(s.screen_model, 0, n - 1);
  }
  s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  // A value out of range goes to 4 and not to the nearest end, so a stored 0 also gives 4.
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  if (m->frame_interpolation_offered) {
    const int v = s.interpolation_fps;
    // Only the listed rates are kept; a stored 60 or 100 becomes 0.
    if (v != 0 && v != 90 && v != 120 && v != 144 && v != 165 && v != 240) s.interpolation_fps = 0;
  }
  // Value 4 is valid only together with vrr_offered. A stored 4 without it goes back to 1, not
  // down to 3.
  if (m->vsync_offered && (s.vsync < 1 || s.vsync > (m->vrr_offered ? 4 : 3))) s.vsync = 1;
  s.language = m->language_count > 0 ? lm_clamp(s.language, 0, m->language_count - 1) : 0;
  if (m->deadzone_offered) {
    // After the clamp the integer division rounds down to a step of 5: 37 / 5 is 7, which gives
    // 35, and 63 is first held to 50. The second entry is overwritten with the first one's result.
    const int dz = lm_clamp(s.deadzone[0], 0, 50) / 5 * 5;
    s.deadzone[0] = s.deadzone[1] = dz;
  }
  if (m->mouse_card_offered) {
    // A sensitivity of 0 or less is taken as mouse settings that were never filled, so the whole
    // group gets its defaults together, the first seat's input source included. With a positive
    // value the rest is left alone and only the sensitivity is held to 0.01 to 0.5.
    if (s.mouse_sensitivity <= 0.0f) {
      s.input_source[0] = 1;
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_binds[0] = 0;
      s.mouse_binds[1] = 2;
      s.mouse_binds[2] = -1;
    } else {
      s.mouse_sensitivity = s.mouse_sensitivity < 0.01f ? 0.01f : s.mouse_sensitivity > 0.5f ? 0.5f : s.mouse_sensitivity;
    }
  }
  if (m->motion_offered) {
    // 0 or less gives the neutral 1.0 and not the lower limit; a small positive value such as 0.1
    // is raised to 0.25.
    if (s.gyro_sensitivity <= 0.0f)
      s.gyro_sensitivity = 1.0f;
    else
      s.gyro_sensitivity = s.gyro_sensitivity < 0.25f ? 0.25f : s.gyro_sensitivity > 4.0f ? 4.0f : s.gyro_sensitivity;
  }
  if (m->profile && m->profile->widescreen_cells)
    s.ws_cells = s.ws_cells == 0 ? 8 : lm_clamp(s.ws_cells, 1, 16);
}

void choose_initial_media(LauncherModel* m, const ZelvarLauncherCGameInfo* in, const char* media_path) {
  const char* remembered = m->remembered_media_file ? m->remembered_media_file : "rom.cfg";
  // With a locked selection the host's path is used as given and no remembered file is looked at.
  // The lock is down only while launcher_model_set_rom runs and goes up straight after it.
  if (in && in->disc_selection_locked) {
    m->disc_selection_locked = 0;
    launcher_model_set_rom(m, media_path);
    m->disc_selection_locked = 1;
    // Written after launcher_model_set_rom, so the host's values stand whatever that call left in
    // these two members.
    m->regional_artwork = in->regional_artwork;
    m->quick_controls = flag(in->quick_controls);
    return;
  }
  char found[1024];
  // A readable path from the caller wins. After it come the remembered file, rom.cfg and disc.cfg
  // in that order, and the name comparisons keep the remembered file from being tried twice.
  if (media_path && *media_path && lm_file_readable(media_path)) {
    launcher_model_set_rom(m, media_path);
  } else if (lm_try_cached_rom_name(remembered, found) ||
             (!lm_same_cache_name(remembered, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", found)) ||
             (!lm_same_cache_name(remembered, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", found))) {
    launcher_model_set_rom(m, found);
  } else {
    // No candidate was found, so the caller's path is passed on even though it is null, empty or
    // unreadable.
    launcher_model_set_rom(m, media_path);
  }
}

void lan_join_at_start(LauncherModel* m, const ZelvarLauncherCGameInfo* in) {
  if (!in || !in->lan_join_at_start || !m->netplay_offered || !m->netplay) return;
  // The host is told of the netplay context only on the change from 0 to 1, not when it has
  // already been entered.
  if (!m->netplay_entered) {
    m->netplay_entered = 1;
    if (m->on_netplay_context) m->on_netplay_context(1);
  }
  m->view = 3;
  m->netplay_page_entered = 1;
  using IntFn = int (*)(void*);
  ZelvarLauncherCNetplayCallbacks* t = m->netplay;
  // Callback 16 has to return nonzero for a join to be set up. Otherwise the netplay page still
  // opens, but with no pending join.
  if (t->slot[16 - 1] && reinterpret_cast<IntFn>(t->slot[16 - 1])(t->user)) {
    lm_copy(m->room_join_target, in->lan_join_endpoint);
    m->room_join_pending = 1;
    // The room this process is already in: a LAN room when its endpoint came
    // along, an online room otherwise (the room panel shows the lobby server,
    // not a LAN address that does not exist).
    m->room_flag = (in->lan_join_endpoint && *in->lan_join_endpoint) ? 1 : 0;
    if (t->slot[39 - 1]) m->room_rollback = reinterpret_cast<IntFn>(t->slot[39 - 1])(t->user) ? 1 : 0;
    if (t->slot[32 - 1]) {
      const int delay = reinterpret_cast<IntFn>(t->slot[32 - 1])(t->user);
      // A reported delay below 2 gives 6, the same value netplay_identity sets; 2 and above are
      // taken as they are.
      m->room_input_delay = delay < 2 ? 6 : delay;
    }
  }
}

}  // namespace

// Later steps read what earlier ones set: the settings are checked against the copied description,
// the display values against the profile, and setup opens depending on the chosen media and the
// BIOS status. settings and info may each be null; without settings the checks start from zeros.
void launcher_model_init(LauncherModel* m, const ZelvarLauncherCSettings* settings,
                         const ZelvarLauncherCGameInfo* info, const char* media_path) {
  if (!m) return;
  // 1-3: a cleared model filled from the game description.
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  if (!info) {
    m->title = "Unknown Game";
    m->region = "";
    m->max_players = 2;
    m->media_noun = "ROM";
    m->direct_shortcut_index = -1;
    m->remembered_media_file = "rom.cfg";
  } else {
    copy_description(m, info);
  }
  // 4-7: the stored settings, brought into range, and the defaults.
  if (settings) m->settings = *settings;
  normalise_settings(m, info);
  netplay_identity(m);
  if (info && info->defaults_settings) {
    // Copied as the host gave them, without the range checks that m->settings goes through.
    m->default_settings = *info->defaults_settings;
    m->has_default_settings = 1;
  }
  // 8: the console profile.
  if (!info) {
    m->profile = &kSystemProfileSnes;
  } else {
    // A platform name without a profile is judged by the features on offer: one of the five below
    // is enough for the PSX profile, otherwise it is the SNES one. From here on the profile is not
    // null, which the lines below depend on.
    m->profile = launcher_profile_for_platform(m->platform_name);
    if (!m->profile) {
      const bool psx_like = info->input_sources_offered || info->window_size_offered ||
                            info->renderer_choice_offered || info->bios_choice_offered || info->supersampling_offered;
      m->profile = psx_like ? &kSystemProfilePsx : &kSystemProfileSnes;
    }
  }
  if (m->profile == &kSystemProfilePsx) m->start_from_offered = 1;
  // The profile's limit wins over the description: 8 players with a limit of 5 gives 5.
  if (m->max_players > m->profile->player_limit) m->max_players = m->profile->player_limit;
  if (m->max_players < 1) m->max_players = 1;
  m->start_count = 0;
  m->start_selected = -1;
  ZelvarLauncherCSettings& s = m->settings;
  s.view_mode = m->view_modes_offered ? (s.view_mode ? 1 : 0) : 0;
  // Only a negative value switches a card off: -1 gives 0, while 0 and 1 both give 1. Cleared
  // settings therefore start with both cards on.
  for (int i = 0; i < 2; ++i) s.memcard_enabled[i] = s.memcard_enabled[i] < 0 ? 0 : 1;
  // 9: room size and each seat's pad mode.
  m->room_max_players = lm_clamp(m->max_players, 2, 8);
  if (m->input_sources_offered) {
    for (int p = 0; p < 8; ++p) {
      int32_t& mode = s.pad_mode[p];
      // When the mode cannot be chosen, the host's default replaces whatever was stored, on all 8
      // seats.
      if (!m->pad_mode_selectable) {
        mode = m->default_pad_mode;
      } else if (m->profile->pad_mode_count > 0) {
        bool listed = false;
        // A stored mode is kept if the profile lists it. Mode 3 is also kept unlisted when
        // negcon_mode_offered is set and lm_is_psx agrees. Anything else becomes the first listed
        // mode, and a profile with no modes leaves the stored value alone.
        for (int k = 0; k < m->profile->pad_mode_count; ++k) listed = listed || m->profile->pad_modes[k].mode == mode;
        if (!listed && !(mode == 3 && m->negcon_mode_offered && lm_is_psx(m))) mode = m->profile->pad_modes[0].mode;
      }
    }
  }
  // 10: the transfer paks.
  for (int port = 0; port < launcher_model_pak_ports(m); ++port) lm_inspect_tpak(m, port);
  // 11-13: display values, the first media and the password file.
  clamp_display(m);
  launcher_model_display_modes_init(m);
  choose_initial_media(m, info, media_path);
  launcher_model_password_reload(m);
  // 14: the memory cards.
  for (int slot = 0; slot < 2; ++slot) lm_inspect_memcard(m, slot);
  // 15: views, setup and job state start closed and idle.
  m->view = 0;
  m->exit_request = 0;
  m->config_player = 0;
  m->setup_open = 0;
  m->toolchain_step = 1;
  m->toolchain_download = 1;
  m->toolchain_present_flag = m->toolchain_update_available = m->toolchain_update_skipped = 0;
  m->toolchain_version[0] = m->toolchain_available_version[0] = m->toolchain_zip_path[0] = '\0';
  m->bios_needs_regen = 0;
  m->fallback_bios_offered = 1;
  m->bios_confirm_open = m->bios_play_prompt_open = m->bios_regen_from_setup = m->bios_regen_pending = 0;
  m->job_active = 0;
  m->job_anim_phase = 0.0f;
  m->job_progress = -1.0f;
  m->job_title[0] = m->job_status[0] = m->job_error[0] = '\0';
  m->setup_generated = 0;
  m->setup_built_output[0] = '\0';
  // With the callbacks null, the toolchain step at the end has nothing to call for a host that
  // cannot build.
  if (!info || !info->build_available) {
    m->toolchain_ready = nullptr;
    m->toolchain_ensure = nullptr;
    m->toolchain_update_check = nullptr;
    m->toolchain_repair_note = nullptr;
  }
  // 16-17: the BIOS status and a LAN join at start.
  launcher_model_refresh_bios_status(m);
  lan_join_at_start(m, info);
  // 18: setup opens when something needed to play is missing.
  if (m->setup_available &&
      (!m->media_selected || std::strcmp(m->media_size_text, "--") == 0 ||
       (m->bios_choice_offered && !m->bios_ok && !m->bios_needs_regen) || (info && info->setup_required)))
    m->setup_open = 1;
  // 19: the toolchain step.
  if (!m->build_available) {
    // Without build support there is no toolchain to wait for, so it is marked as present.
    m->toolchain_step = 1;
    m->toolchain_present_flag = 1;
  } else {
    if (m->toolchain_ready && m->toolchain_ready()) {
      m->toolchain_present_flag = 1;
    } else {
      // A missing toolchain is not an error here: setup shows the host's repair note in the job
      // status if there is one, and otherwise the status stays empty.
      m->toolchain_present_flag = 0;
      const char* note = m->toolchain_repair_note ? m->toolchain_repair_note() : nullptr;
      if (note && *note) lm_copy(m->job_status, note);
    }
    if (m->toolchain_update_check &&
        m->toolchain_update_check(m->toolchain_version, sizeof m->toolchain_version, m->toolchain_available_version,
                                  sizeof m->toolchain_available_version))
      m->toolchain_update_available = 1;
    // Step 0 is chosen only when setup is open and the toolchain is missing or has an update that
    // was not skipped. A present toolchain without an update gives 1. setup_open must be settled
    // before this point.
    if (!m->setup_open)
      m->toolchain_step = 1;
    else
      m->toolchain_step = (!m->toolchain_present_flag || (m->toolchain_update_available && !m->toolchain_update_skipped)) ? 0 : 1;
  }
  // 20: the bindings' action names and labels.
  const int actions = m->profile ? (m->profile->binding_count > 24 ? 24 : m->profile->binding_count) : 12;
  for (int a = 0; a < 24; ++a) {
    if (a >= actions) break;
    // There are 12 default names, so a profile with 16 bindings gets "(unbound)" as the name of
    // actions 12 to 15. Counts above 24 are cut to 24, and entries past the profile's count stay
    // empty.
    lm_copy(m->bind_action_names[a], a < 12 ? kP1Defaults[a] : "(unbound)");
    for (int p = 0; p < 8; ++p) lm_copy(m->key_label[p][a], "(unbound)");
  }
  // Hotkey texts start empty, unlike the key labels above, which start as "(unbound)".
  for (int h = 0; h < kLauncherHotkeys; ++h) m->hotkey_text[h][0] = '\0';
}
