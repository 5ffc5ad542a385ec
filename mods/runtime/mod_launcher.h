#pragma once
// What the mod runtime offers the launcher around a launch: its provider
// table for the launcher's Mods view and the netplay context the launcher
// is in. Program entry commits the player's selection for the disc about to
// boot with mod_runtime_commit (mod_runtime.h).

#include <string>

struct ZelvarLauncherCModProvider;

namespace KestralonV4 {

// The mod runtime's provider table (36 slots), or null when it offers none.
ZelvarLauncherCModProvider* mod_runtime_launcher_provider();
// Whether the launcher is in a netplay context (a netplay view is open).
void mod_runtime_set_launcher_netplay_context(bool active);
// Whether the netplay lobby view is open.
void mod_runtime_set_netplay_lobby_view(bool active);
// The number of seats a match may use under the active mods, for a game of
// `players` players.
int mod_runtime_netplay_player_limit(int players);

}  // namespace KestralonV4
