#pragma once
// The launcher hand-off of program entry: between the start-up
// configuration and the session head it decides whether the launcher is
// shown, prepares its records, answers a --netplay-query without a window,
// runs the launcher and acts on its result, commits what the player chose,
// and fixes the disc, the mods and the BIOS of the first session.

#include <cstdint>
#include <string>

#include "host/startup/start_choices.h"
#include "include/zelvar_launcher_c.h"

namespace KestralonV4 {
struct UserSettings;
}

// Joins the overlay worker; -1 when it ended well (or never ran), else the
// exit status of the refused start (overlay_cache).
int host_join_overlay_worker();

// The whole stretch; -1 to go on to the session, else the exit status.
int host_launcher_handoff(StartChoices& choices, const char* argv0);

// ---- Conversions between the run-time's settings and the launcher's ----------------------------

// Window width / 320, within 1..4.
int launcher_window_scale(int width);
// A 0..32767 dead zone as percent, and back.
int launcher_deadzone_percent(uint32_t deadzone);
uint32_t host_deadzone_from_percent(int percent);
// vsync 1 on, 0 off, -1 adaptive, 2 variable refresh as the launcher's code
// (1 on, 2 off, 3 adaptive, 4 variable refresh), and back (false for a code
// outside 1..4).
int launcher_vsync_code(int vsync);
bool host_vsync_from_code(int code, int* vsync);
// A pad hotkey code as it comes back from the launcher for shortcut `k` (0
// rewind, 1 save-state menu, 2 fast-forward, 3 fast-forward toggle): valid
// codes and 0 stay, anything else (a negative code too) takes the
// shortcut's default.
uint32_t host_pad_hotkey_from_launcher(int32_t value, int k);
// The aspect code: 2 for 21:9, 1 for 16:9, else 0.
int launcher_aspect_code(int num, int den);
// The SDL instance a seat prefers for the launcher's gamepad number (its
// gamepad slot, 1-based; 0 for any gamepad): -1 for any gamepad. The
// launcher lists each pad by its SDL instance id + 1, so that no pad reads
// as 0 under SDL 2, which numbers its first device 0.
int32_t host_seat_gamepad_from_launcher(int32_t gamepad_number);

// The disc a relaunch after a generate or rebuild hands on to the built
// product: the path the launcher returned, else the disc it was shown (the
// current disc), else none.
std::string host_relaunch_disc(const char* returned, const std::string& shown);

// Fills the launcher's settings record from the run-time (cleared first).
void launcher_settings_fill(ZelvarLauncherCSettings* out, const std::string& bios_path, const char* argv0);
// Commits a played launcher run: the settings record back into the
// run-time and `settings`, the BIOS and disc choices, the memory cards and
// the multitap analog choice (into the --game configuration).
// The launcher's values back into the program's settings and the settings
// file (after play and after quit): presentation, shortcuts, volume, cards,
// controllers, skip_launcher and multitap analog.
void launcher_settings_convert_back(const ZelvarLauncherCSettings& in, KestralonV4::UserSettings& settings,
                                    const char* argv0);
void launcher_settings_commit(const ZelvarLauncherCSettings& in, StartChoices& choices,
                              KestralonV4::UserSettings& settings, const char* argv0);

// The one-line JSON answer to a --netplay-query request text (with "\n").
std::string netplay_query_answer(const std::string& query, const std::string& current_disc,
                                 const ZelvarLauncherCSettings& settings);
// Whether the guest memory-card option holds for a settled room: when
// enabled, the first member on seat 1 must offer its card.
bool netplay_guest_memcard_decision(bool enabled);
// A netplay match started in the launcher (its launch record): the room's
// settings replace the player's, and for `play` the record becomes the
// session's netplay configuration. An invalid record only clears the
// lobby flag.
void host_apply_netplay_launch(const ZelvarLauncherCNetplayLaunch& launch, bool play, StartChoices& choices);
// JSON string escaping of the hand-off answers.
std::string ae_np_json_escaped(const std::string& text);

// Steps of the first session's set-up: the disc (returns -1, or the exit
// status of a refusal) and the BIOS (choices.bios_path, empty when none).
int host_fix_session_disc(StartChoices& choices, const char* argv0, const std::string& known_disc);
void host_choose_session_bios(StartChoices& choices, const char* argv0);
// The session BIOS a netplay match settled on (the token and CRC the room
// agreed): it becomes the BIOS named for this session, the player's own
// choice left as it was. -1 to go on; else the exit status: the first
// session refuses a retail BIOS it cannot find (netplay_session_bios), a
// rematch ends with status 1 without a refusal record.
int host_match_session_bios(StartChoices& choices, const char* argv0, bool rematch);
// After a match returned to the lobby: the launcher shown again and its
// result applied to the next session. -1 to start it, else the exit status.
int host_launcher_rematch(StartChoices& choices, const char* argv0);
