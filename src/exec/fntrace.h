#pragma once
// The game-start marker.

#include <cstdint>

#include "core/psx_abi.h"

// Non-zero once the game's own code has started.
int fntrace_is_game_started();
// Runs the start actions the first time the game's entry is dispatched.
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
