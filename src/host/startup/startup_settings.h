#pragma once
// Start-up user settings: this run's --set overrides, the player's
// settings.toml (with recovery from a broken file) laid over the title's
// defaults, the folder for memory cards and game options, the mod runtime, and
// the table of effective player settings the launcher shows.

#include <cstdint>

#include "host/startup/start_choices.h"

// The --set values (then the fullscreen choice) become this run's overrides of
// settings.toml in the user folder; none of them is ever saved.
void host_apply_run_overrides(const StartChoices& choices, const char* argv0);
// Loads settings.toml and applies the player's values and the environment's
// overrides; a broken file is set aside as settings.toml.bad.
void host_apply_user_settings(StartChoices& choices, const char* argv0);
// A post-effect preset the player's settings name by a relative path lies
// in the user data folder (the title's own is relative to its project).
void host_anchor_player_paths(const char* argv0);
// Fixes the memory-card folder, arms game options and starts the mod runtime.
// Returns -1 to go on, or the exit status of a refused start.
int host_setup_writable_state(const StartChoices& choices, const char* argv0);
// Publishes the effective value of every launcher-visible player setting.
void host_publish_player_settings();

// A pad hotkey code the player may choose: a single button (1..26, 100..111)
// or a chord (1000 plus a button mask).
bool host_valid_pad_hotkey(uint32_t value);
// The title's default of pad shortcut `k` (0 rewind, 1 save-state menu,
// 2 fast-forward): the direct button's chord for the title's direct
// shortcut, else 1272, 2040, 1528 while the select shortcuts are allowed,
// else 0.
uint32_t host_title_hotkey_default(int k);
