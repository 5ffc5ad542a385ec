#pragma once
// Start-up configuration: finds the game configuration (--game, the
// executable's own NAME.game.toml, or game.toml beside the executable or
// above it), loads it and pushes its values into the subsystems as the title's
// defaults, once, before the player's settings are read.

#include <cstddef>

#include "host/startup/start_choices.h"

// Returns -1 to go on, or the exit status that ends the run (1 when the
// configuration cannot be read or a regional game.toml is missing, 2 when a
// tool-assisted resume relocation is refused).
int host_apply_game_config(StartChoices& choices, const char* argv0);

// At the start of a netplay session: a guest cycle scale other than 1 changes
// the timing the game sees, so every peer must run the same scale and batch
// profile. Mixes both into the match's content identity (`size` at least 65;
// a missing or malformed identity first becomes a fixed placeholder) and says
// so on standard error. Nothing at scale 1.
void host_netplay_mix_guest_cycle_scale(char* content_id, std::size_t size);
