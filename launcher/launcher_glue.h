#pragma once
// The glue through which program entry describes the game to the launcher:
// the two input files the launcher edits, the platform profile, the game
// description with its offers and tables, and the host callbacks that check
// a disc, a BIOS or a memory card, prepare a BIOS back end or convert a raw
// disc dump. Also the values program entry publishes for those checks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_window.h"
#include "include/zelvar_launcher_c.h"

// ---- Published by program entry ----------------------------------------------------------

// Expected disc identity and the program path, for the disc checks.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern int g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern std::string g_lnch_settings_path;
extern int g_lnch_multitap_analog;
// The open replacement BIOS may be used (the game configuration's switch).
extern int g_lnch_openbios_allowed;
// The build can regenerate its code (a rebuild action exists, or the program
// is the setup host).
extern int g_lnch_can_regen;
// The game configuration's netplay content negotiation.
extern int g_lnch_content_negotiation;
// The LAN room to join at start ("" when none).
extern std::string g_lnch_lan_endpoint;
// The game has started (the disc check then leaves regional selection alone).
extern bool g_lnch_game_started;
// The user data folder chosen with --data-dir ("" when none).
extern std::string g_lnch_user_data_dir;

// ---- Written by the disc check -------------------------------------------------------------

extern std::string g_lnch_current_disc;
extern std::string g_lnch_disc_fingerprint;
extern std::string g_lnch_match_disc;
extern int g_lnch_netplay_disc_ok;

// ---- The glue's own state -----------------------------------------------------------------

extern std::string g_vui_keybinds_path;
extern std::string g_vui_config_ini_path;
extern ZelvarLauncherCNetplayCallbacks g_lnch_netplay_callbacks;
extern bool g_lnch_netplay_available;
extern int32_t g_lnch_game_players;

// Prints "[boot-timing] ..." on standard error for each start-up stage when
// PSX_LAUNCHER_BOOT_TIMING (else LNG_BOOT_TIMING) is on.
void launcher_boot_timing_mark(const char* stage);

// Sets the keybinds.ini and config.ini paths: in the user data folder when
// one is set, else beside the executable of `argv0`.
void ae_vui_set_sidecar_paths(const char* argv0);
// Applies the platform profile named `profile` ("psx" for this program);
// 1 on a match, 0 otherwise (and for a null record).
int launcher_profile_apply(ZelvarLauncherCGameInfo* info, const char* profile = "psx");
// Fills the cleared game description.
void ae_fill_psx_launcher_game_info(ZelvarLauncherCGameInfo* info, const char* title, const char* region,
                                    int players, int vulkan_available, int pad_mode_locked, int device_locked,
                                    int default_pad_mode, const char* const* languages, int language_count,
                                    int lan_join);
// Tells the coming showing of the launcher to resume its netplay screen over
// the room this process is still in: the Netplay view opens, and a LAN room's
// endpoint (when one is set) becomes the room the screens describe. The
// rematch calls it on the filled description.
void ae_launcher_resume_netplay_screen(ZelvarLauncherCGameInfo* info);

// ---- Host callbacks --------------------------------------------------------------------------

// Checks a disc; 1 when a result was produced (0 for a null or empty path or
// a null record).
int ae_disc_verify(const char* path, ZelvarLauncherCDiscVerify* out);
// Checks a BIOS (an empty path: the built-in fallback); 1 when a result was
// produced, 0 only for a null record.
int ae_bios_verify(const char* path, ZelvarLauncherCBiosVerify* out);
// Builds and loads the BIOS back end for the image; 1 when it is ready.
int ae_bios_prepare(const char* path, char* message, size_t message_size, ZelvarLauncherCProgressFn progress,
                    void* user);
// The BIOS module builder's progress, handed on to a {callback, user} context.
struct AeBiosPrepareProgress {
  ZelvarLauncherCProgressFn callback;
  void* user;
};
void ae_bios_prepare_progress(void* context, const char* text, float fraction);
// Converts a 2448-byte/sector dump into a playable image under qarn/; 1 with
// the image's path.
int ae_prepare_disc(const char* source, char* output, size_t output_size, char* message, size_t message_size);
// The summary of a memory-card image; 1 when it was read.
int ae_memcard_inspect(const char* path, ZelvarLauncherCMemcard* out);

// The memory-card service the game description offers the launcher: none in
// this program (a test flavour may define its own).
const ZelvarLauncherCCardService* kestralon_card_service();
