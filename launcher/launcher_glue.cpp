// The game description glue: the launcher's edited input files, the
// platform profile rows and the fill of the PlayStation game description.
#include "launcher/launcher_glue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/psx_bios_backend.h"
#include "disc/regional.h"
#include "video/host_video_settings.h"
#include "video/window_icon.h"
#include "input/host_input.h"
#include "launcher/launcher_model.h"
#include "launcher/player_settings_glue.h"
#include "menu/host_menu.h"
#include "mods/runtime/mod_launcher.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"

namespace fs = std::filesystem;

// These start values hold until program entry publishes its own. An empty serial means that no
// serial is expected, and ae_disc_verify may then judge the disc by the title's serial list
// instead.
std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
// Tells an expected CRC of 0 apart from no expected CRC: the disc check passes this flag along
// with the number, so the number alone decides nothing.
int g_lnch_has_crc = 0;
int g_lnch_openbios_allowed = 1;
int g_lnch_can_regen = 0;
int g_lnch_content_negotiation = 0;
bool g_lnch_game_started = false;
std::string g_lnch_user_data_dir;

std::string g_lnch_current_disc;
int g_lnch_netplay_disc_ok = 0;

std::string g_vui_keybinds_path;
std::string g_vui_config_ini_path;
// Built by a lambda during static initialization so that the static slots are filled before any
// code takes the table's address. ae_fill_psx_launcher_game_info adds the remaining slots to this
// same object.
ZelvarLauncherCNetplayCallbacks g_lnch_netplay_callbacks = [] {
  ZelvarLauncherCNetplayCallbacks t{};
// Slot numbers count from 1 while the array counts from 0, so slot 46 lands in slot[45]. The cast
// erases the signature, so a caller must cast an entry back to its real function type before
// calling it.
#define AE_NP_SLOT(index, name) t.slot[(index) - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(&name);
  AE_NP_STATIC_SLOTS(AE_NP_SLOT)
#undef AE_NP_SLOT
  return t;
}();
// Set by the fill and read by ae_disc_verify. Until a fill has run it is false, and a disc check
// publishes no fingerprint for a match.
bool g_lnch_netplay_available = false;

namespace {

// Has static storage because the game description keeps only a pointer into it. A later fill
// assigns it again, which can invalidate the pointer held by an earlier description.
std::string s_regional_artwork;
// Shared by the "nds" profile row and the PlayStation fill, which hand out pointers to these
// arrays. Whichever runs last decides what every description pointing here shows.
int32_t s_shortcut_pad_defaults[16];
int32_t s_shortcut_key_defaults[16];

// Vulkan must stay last: without it the fill lowers the count to 2 and the same array still
// serves.
const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
const char* const kStylusLabels[] = {"Virtual Stylus", "Virtual Stylus Tap"};

// Turns empty text into null, the description's form for "not given". The result points into the
// argument, so the string must outlive the description and must not be modified meanwhile.
const char* nonempty(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
const char* nonempty(const char* s) { return (s && *s) ? s : nullptr; }

void set_netplay_context(int32_t active) { KestralonV4::mod_runtime_set_launcher_netplay_context(active != 0); }
[[maybe_unused]] void set_netplay_lobby_view(int32_t active) {
  KestralonV4::mod_runtime_set_netplay_lobby_view(active != 0);
}

}  // namespace

// Must run before the fill, which stores pointers into the two path strings. With neither a data
// folder nor an argv0 the base stays empty, and both names become relative to the working
// directory.
void ae_vui_set_sidecar_paths(const char* argv0) {
  fs::path base;
  if (!g_lnch_user_data_dir.empty()) {
    base = g_lnch_user_data_dir;
  } else if (argv0 && *argv0) {
    std::error_code ec;
    fs::path exe = fs::path(argv0);
    // Inside an AppImage the program runs from a temporary mount, so the folder of the image file
    // itself is used: APPIMAGE=/games/title.AppImage gives /games/keybinds.ini.
    if (const char* app = std::getenv("APPIMAGE"); app && *app) exe = app;
    // A bare program name has no folder part, so the working directory stands in. The error_code
    // form keeps a failed lookup from throwing and yields an empty path.
    base = exe.has_parent_path() ? exe.parent_path() : fs::current_path(ec);
  }
  g_vui_keybinds_path = (base / "keybinds.ini").generic_string();
  g_vui_config_ini_path = (base / "config.ini").generic_string();
}

// Compares the name with one row after another and returns at the first match. Most rows only
// switch offers on and never clear the others, so the record should come in cleared.
int launcher_profile_apply(ZelvarLauncherCGameInfo* info, const char* profile) {
  if (!info) return 0;
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (lps_streq_ci(profile, n)) return true;
    return false;
  };
  // Shared by the cartridge rows. Some of them pass a null id, so a match does not guarantee a
  // platform_id.
  auto rom_row = [&](const char* name, const char* id) {
    info->platform_name = name;
    info->platform_id = id;
    info->media_noun = "ROM";
  };
  if (is({"cd-i"})) {
    info->platform_name = "PHILIPS CD-I";
    info->platform_id = "cdi";
    info->media_noun = "Disc";
    info->player_count = 1;
    info->bios_choice_offered = 1;
    info->host_shortcuts_offered = 1;
    return 1;
  }
  if (is({"psx", "ps1", "playstation"})) {
    // This row writes its zeros out, so these offers end up off even in a record where they were
    // on before.
    info->widescreen_offered = 0;
    info->fmv_filter_offered = 0;
    info->platform_name = "PLAYSTATION";
    info->platform_id = "psx";
    info->media_noun = "Disc";
    info->input_sources_offered = 1;
    info->pad_modes_offered = 1;
    info->bios_choice_offered = 1;
    info->deadzone_offered = 1;
    info->aspect_choices = 0;
    info->window_size_offered = 1;
    info->renderer_choice_offered = 1;
    info->supersampling_offered = 0;
    info->rewind_offered = 0;
    info->vsync_offered = 1;
    info->scanlines_offered = 0;
    info->sample_rate_offered = 0;
    info->skip_fmv_offered = 0;
    info->spare_offer_flag = 1;
    info->linear_filter_row_hidden = 1;
    info->smooth_motion_row_hidden = 1;
    info->antialiasing_offered = 0;
    info->texture_filter_offered = 0;
    info->screen_model_offered = 0;
    info->frame_interpolation_offered = 0;
    return 1;
  }
  if (is({"snes", "sfc", "supernintendo"})) {
    rom_row("SUPER NINTENDO", nullptr);
    info->widescreen_offered = 1;
    return 1;
  }
  if (is({"gba", "gameboyadvance"})) {
    rom_row("GAME BOY ADVANCE", "gba");
    info->player_count = 1;
    info->screen_model_offered = info->bios_choice_offered = info->integer_scale_offered = 1;
    info->scanlines_offered = 1;
    return 1;
  }
  if (is({"n64", "nintendo64"})) {
    rom_row("NINTENDO 64", "n64");
    info->renderer_choice_offered = info->supersampling_offered = info->antialiasing_offered = 1;
    return 1;
  }
  if (is({"nes", "famicom", "nintendoentertainmentsystem"})) {
    rom_row("NINTENDO ENTERTAINMENT SYSTEM", "nes");
    info->renderer_choice_offered = info->integer_scale_offered = info->hd_textures_offered = 1;
    return 1;
  }
  if (is({"genesis", "megadrive", "md", "segagenesis"})) {
    rom_row("SEGA GENESIS", "genesis");
    info->widescreen_offered = info->input_sources_offered = info->pad_modes_offered = 1;
    return 1;
  }
  if (is({"gbc", "gameboycolor", "cgb"})) {
    rom_row("GAME BOY COLOR", "gbc");
    info->player_count = 1;
    info->screen_model_offered = 1;
    return 1;
  }
  if (is({"gb", "gameboy", "dmg"})) {
    rom_row("GAME BOY", "gb");
    info->player_count = 1;
    info->screen_model_offered = 1;
    return 1;
  }
  if (is({"nds", "nintendods", "ds"})) {
    rom_row("NINTENDO DS", "nds");
    info->player_count = 1;
    info->bios_choice_offered = info->supersampling_offered = info->antialiasing_offered = 1;
    info->virtual_stylus_offered = 1;
    info->host_shortcuts_offered = 1;
    info->host_shortcut_labels = kStylusLabels;
    // Must equal the number of entries in kStylusLabels, since the launcher receives only a bare
    // pointer and this count.
    info->host_shortcut_count = 2;
    // The arrays are shared, so they are cleared first; otherwise entries left by an earlier
    // PlayStation fill would remain behind the ones set below.
    std::memset(s_shortcut_pad_defaults, 0, sizeof s_shortcut_pad_defaults);
    std::memset(s_shortcut_key_defaults, 0, sizeof s_shortcut_key_defaults);
    s_shortcut_pad_defaults[0] = 109;
    s_shortcut_pad_defaults[1] = 1;
    s_shortcut_key_defaults[0] = 43;
    info->host_shortcut_default_pads = s_shortcut_pad_defaults;
    info->host_shortcut_default_keys = s_shortcut_key_defaults;
    return 1;
  }
  if (is({"smsgg", "sms", "gg"})) {
    rom_row("MASTER SYSTEM", nullptr);
    return 1;
  }
  if (is({"vb", "virtualboy"})) {
    rom_row("VIRTUAL BOY", nullptr);
    return 1;
  }
  // An unknown name still gets a null id and a neutral media noun, while platform_name keeps
  // whatever it held.
  info->platform_id = nullptr;
  info->media_noun = "ROM";
  return 0;
}

// Works in layers: the profile gives the base, and later steps overwrite parts of it, so the order
// of steps matters. Most text and tables are stored as pointers, so title, region and languages
// must outlive the description.
void ae_fill_psx_launcher_game_info(ZelvarLauncherCGameInfo* info, const char* title, const char* region,
                                    int players, int vulkan_available, int pad_mode_locked, int device_locked,
                                    int default_pad_mode, const char* const* languages, int language_count,
                                    int lan_join) {
  if (!info) return;
  // 1-2: the PlayStation profile, then what this program offers beyond it.
  launcher_profile_apply(info, "psx");
  info->ps_mouse_source_offered = 1;
  info->guncon_source_offered = 1;
  info->negcon_mode_offered = 1;
  info->vrr_offered = 1;
  // Reverses the profile's value of 1, so this must come after launcher_profile_apply.
  info->smooth_motion_row_hidden = 0;
  info->linear_filter_row_hidden = 1;
  info->assist_level = 10;
  info->frame_interpolation_offered = g_launcher_offer_frame_interpolation ? 1 : 0;
  info->sample_rate_offered = info->fmv_filter_offered = info->scanlines_offered = info->rewind_offered = 0;
  info->supersampling_offered = info->antialiasing_offered = info->texture_filter_offered = 0;
  info->screen_model_offered = 0;
  // 3: artwork of the regional programs.
  const fs::path& regional_root = KestralonV4::regional::root;
  s_regional_artwork = regional_root.empty() ? std::string() : (regional_root / "artwork").string();
  info->regional_artwork = nonempty(s_regional_artwork);
  // 4: replays, the disc lock, quick controls and the title's names and files.
  info->record_replay_offered = 1;
  info->disc_selection_locked = KestralonV4::regional::disc_selection_locked ? 1 : 0;
  info->quick_controls = g_launcher_quick_controls ? 1 : 0;
  info->title = nonempty(title);
  info->region = nonempty(region);
  // Null unless ae_vui_set_sidecar_paths ran earlier. Calling it again after this point can leave
  // these two pointers dangling.
  info->keybinds_path = nonempty(g_vui_keybinds_path);
  info->config_ini_path = nonempty(g_vui_config_ini_path);
  // 5: a disc console has no cartridge requirement, patches or native saves.
  info->rom_requirement_kind = info->rom_requirement_crc32 = 0;
  info->rom_requirement_sha256 = info->rom_requirement_sha1 = nullptr;
  info->rom_requirement_name = nullptr;
  info->rom_requirement_extra = nullptr;
  info->widescreen_offered = 0;
  info->player_count = players;
  info->memcard_slots = 2;
  info->msu1_offered = 0;
  info->native_save_ops_first = nullptr;
  // 6: pad modes, the BIOS choice and the aspect choices.
  info->pad_modes_offered = pad_mode_locked ? 0 : 1;
  // The same query lets ae_bios_verify turn away a retail BIOS in a build that can select none, so
  // the offer and the check agree.
  info->bios_choice_offered = psx_bios_has_selectable() ? 1 : 0;
  // Wider aspects only for a title that says how its picture widens.
  info->aspect_choices = g_launcher_widescreen_offered ? 7 : 0;
  info->default_pad_mode = default_pad_mode;
  info->input_device_locked = device_locked;
  info->view_modes_offered = 0;
  // 7: renderers and the host shortcuts.
  info->renderer_labels = kRendererLabels;
  info->renderer_count = vulkan_available ? 3 : 2;
  info->renderer_ids = nullptr;
  info->host_shortcuts_offered = 1;
  info->host_shortcut_labels = kShortcutLabels;
  info->host_shortcut_count = 4;
  info->fast_forward_speed_min = 10;
  info->fast_forward_speed_max = 50;
  // 8: the shortcuts' default chords: the title's direct button or its Select chords.
  const int s = g_title_direct_shortcut;
  // The coding is 1000 plus one bit for the button: button 3 gives 1000 + 8 = 1008. The mask keeps
  // the shift count within 0 to 31.
  const int32_t d = 1000 + (1 << (g_title_direct_button & 31));
  // With no direct shortcut and no Select chords the defaults are explicit zeros. With Select
  // chords alone neither branch runs, and the description's default pointers stay as they came in.
  if (s < 0 && !g_title_select_shortcuts) {
    std::memset(s_shortcut_pad_defaults, 0, sizeof s_shortcut_pad_defaults);
    std::memset(s_shortcut_key_defaults, 0, sizeof s_shortcut_key_defaults);
    info->host_shortcut_default_pads = s_shortcut_pad_defaults;
    info->host_shortcut_default_keys = s_shortcut_key_defaults;
  } else if (s >= 0) {
    std::memset(s_shortcut_pad_defaults, 0, sizeof s_shortcut_pad_defaults);
    std::memset(s_shortcut_key_defaults, 0, sizeof s_shortcut_key_defaults);
    if (g_title_select_shortcuts) {
      // Less the 1000 these are 272, 1040 and 528, each made of two bits that share the value 16.
      // The fourth shortcut gets no chord here.
      s_shortcut_pad_defaults[0] = 1272;
      s_shortcut_pad_defaults[1] = 2040;
      s_shortcut_pad_defaults[2] = 1528;
      // The direct button replaces the chord of its own shortcut: s = 1 overwrites 2040, and s = 3
      // fills the entry left empty. Only four shortcuts are offered, so a larger s adds nothing.
      if (s <= 3) s_shortcut_pad_defaults[s] = d;
    } else if (s < 16) {
      s_shortcut_pad_defaults[s] = d;
    }
    info->host_shortcut_default_pads = s_shortcut_pad_defaults;
    info->host_shortcut_default_keys = s_shortcut_key_defaults;
    // Stored counting from 1, so that 0 in a cleared description can mean none: shortcut 0 is
    // written as 1.
    info->direct_shortcut = s + 1;
  }
  // 9-10: the render pipeline row and the languages.
  info->render_pipeline_offered = g_launcher_offer_render_pipeline ? 1 : 0;
  // Takes back the spare_offer_flag that the profile switched on.
  info->skip_fmv_offered = info->spare_offer_flag = 0;
  if (languages && language_count >= 1) {
    // Only the pointer is kept, so the caller's array and its strings must stay alive as long as
    // the description is in use.
    info->language_labels = languages;
    info->language_count = language_count;
  } else {
    info->language_labels = nullptr;
    info->language_count = 0;
  }
  // 11-14: the disc and card checks, the mods' provider and its netplay context.
  info->disc_verify = ae_disc_verify;
  info->memcard_inspect = ae_memcard_inspect;
  // The provider is wrapped before it is stored, and the global receives the wrapped one, so both
  // routes reach the same object.
  info->mod_provider = player_settings_wrap_provider(KestralonV4::mod_runtime_launcher_provider());
  g_lnch_mod_provider = info->mod_provider;
  // Resets the mods' context to "not in netplay" before the launcher is given the callback that
  // can change it.
  KestralonV4::mod_runtime_set_launcher_netplay_context(false);
  info->on_netplay_context = set_netplay_context;
  // 15: the BIOS check and the window icon.
  info->bios_verify = ae_bios_verify;
  info->window_icon_path = nonempty(psx_window_icon_path(g_lnch_argv0.c_str()));
  // 16: netplay: a two-player title gets the lobby's callback table.
  g_lnch_netplay_available = players == 2;
  info->netplay_offered = g_lnch_netplay_available ? 1 : 0;
  g_lnch_game_players = players;
  ZelvarLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
#define AE_NP_SLOT(index, name) t.slot[(index) - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(&name);
  AE_NP_FILL_SLOTS(AE_NP_SLOT)
  if (g_lnch_content_negotiation) {
    AE_NP_CONTENT_SLOTS(AE_NP_SLOT)
  } else {
    // The table is global and may still hold these entries from a fill made with negotiation on,
    // so they are cleared explicitly rather than left alone.
    for (int i : {46, 47, 48, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61}) t.slot[i - 1] = nullptr;
  }
#undef AE_NP_SLOT
  // The table is filled either way; the null pointer is what keeps it from the launcher for other
  // titles.
  info->netplay = g_lnch_netplay_available ? &g_lnch_netplay_callbacks : nullptr;
  // 17: a LAN join asked for at start.
  if (lan_join) {
    info->lan_join_at_start = 1;
    // An empty endpoint becomes null while the join flag stays 1, so the two fields must be read
    // separately.
    info->lan_join_endpoint = nonempty(g_lnch_lan_endpoint);
  } else {
    info->lan_join_at_start = 0;
    info->lan_join_endpoint = nullptr;
  }
}

// Changes just these two fields. It must follow the fill, which resets both when lan_join is 0.
void ae_launcher_resume_netplay_screen(ZelvarLauncherCGameInfo* info) {
  if (!info) return;
  info->lan_join_at_start = 1;
  info->lan_join_endpoint = nonempty(g_lnch_lan_endpoint);
}

// Weak linkage lets another object file define the same function normally: the linker then takes
// that one without a duplicate symbol error.
__attribute__((weak)) const ZelvarLauncherCCardService* kestralon_card_service() { return nullptr; }
