// Seam: the game-start marker and the function trace are not built yet. No
// game entry is ever set, so the game never counts as started and no
// dispatch marks it (the game-entry hook is kept but never called); no call
// is traced.
#include "exec/fntrace.h"

uint64_t g_fntrace_seq = 0;
const FntraceRecord* g_fntrace_ring = nullptr;
void (*g_fntrace_game_entry_hook)(CPUState*, uint32_t, uint32_t) = nullptr;

int fntrace_is_game_started() { return 0; }
void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
void fntrace_set_game_range(uint32_t, uint32_t) {}

// The game-text queries answer 0 by design, whatever the address (see
// fntrace.h); they are not part of the seam.
int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
