#pragma once
// Start-up user settings: this run's --set overrides, the player's
// settings.toml (with recovery from a broken file) laid over the title's
// defaults, the folder for memory cards and game options, the mod runtime, and
// the table of effective player settings the launcher shows.

#include "host/start_choices.h"

// The --set values (then the fullscreen choice) become this run's overrides of
// settings.toml in the user folder; none of them is ever saved.
void host_apply_run_overrides(const StartChoices& choices, const char* argv0);
// Loads settings.toml and applies the player's values and the environment's
// overrides; a broken file is set aside as settings.toml.bad.
void host_apply_user_settings(StartChoices& choices, const char* argv0);
// Fixes the memory-card folder, arms game options and starts the mod runtime.
// Returns -1 to go on, or the exit status of a refused start.
int host_setup_writable_state(const StartChoices& choices, const char* argv0);
// Publishes the effective value of every launcher-visible player setting.
void host_publish_player_settings();
