#pragma once
// The host's side of replays beyond the replay host functions
// (state/replay_host.h): the settings text a replay carries and its
// application, the mods fingerprint, the overlay tier hold that freezes the
// compiled code while a replay runs, and the save-state menu's replay
// export.

#include <cstddef>
#include <string>

// The user's settings captured before a replay's settings were applied.
extern std::string s_replay_saved_settings;
// The replays folder last built.
extern char s_replay_export_dir[1024];
// This side holds the replay tier hold on compiled overlays.
extern bool s_replay_overlay_pinned;

// Applies a settings text; keys it cannot match (unknown keys, a mods
// fingerprint of another run as "enabled mods", other low-RAM stores) are
// reported comma-separated into `report` when one is given.
void replay_settings_apply_text(const char* text, char* report, std::size_t capacity);
// The committed mods' fingerprint in printable characters ("none" when
// there is none).
std::string replay_mods_fingerprint();
// Takes the replay tier hold unless held or switched off
// (PSX_REPLAY_NO_OVERLAY_PIN); false when the hold was refused.
bool replay_overlay_pin();
// Releases the hold when the replay session is idle.
void replay_overlay_unpin_if_idle();
// Exports a replay slot for the save-state menu, with the menu's notice.
bool savestate_menu_export_replay(int slot);
