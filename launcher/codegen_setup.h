#pragma once
// The game's first-run setup: the setup host with this game's configuration.

#include "launcher/kestralon_codegen_host.h"

// This game's setup configuration.
extern const KestralonCodegenConfig kCodegenConfig;

// Before the command line is read: answers the setup host's own options (and
// ends the process), replaces the process with an already built product, or
// returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// After the game description is filled: installs the setup host's callbacks
// and texts. Returns 0.
int psx_game_codegen_setup_apply(ZelvarLauncherCGameInfo* info);
// When the launcher ended with its relaunch result: starts the built product
// with `disc` remembered for it. Never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
