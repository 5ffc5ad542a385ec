// Seam: the game-start marker is not built yet, so the game never counts as
// started.
#include "exec/fntrace.h"

int fntrace_is_game_started() { return 0; }
