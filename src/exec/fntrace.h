#pragma once
// The game-start marker.

// Non-zero once the game's own code has started.
int fntrace_is_game_started();
