// Seam: the game-start marker is not built yet. No game entry is ever set, so
// the game never counts as started and no dispatch marks it.
#include "exec/fntrace.h"

int fntrace_is_game_started() { return 0; }
void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
