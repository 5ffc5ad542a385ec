// Seam: the game-start marker's dispatch side and the function trace are
// not built yet. No dispatch marks the game started (the game-entry hook is
// kept but never called) and no call is traced; the flag itself is real: a
// boot clears it and a snapshot load sets it to what the state recorded.
#include "exec/fntrace.h"

namespace {
int s_game_started = 0;
uint32_t s_game_entry_phys = 0;
}  // namespace

uint64_t g_fntrace_seq = 0;
const FntraceRecord* g_fntrace_ring = nullptr;
void (*g_fntrace_game_entry_hook)(CPUState*, uint32_t, uint32_t) = nullptr;

int fntrace_is_game_started() { return s_game_started; }
void fntrace_restore_game_started(int flag) { s_game_started = flag ? 1 : 0; }
void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
void fntrace_set_game_range(uint32_t entry, uint32_t) {
  s_game_started = 0;
  s_game_entry_phys = entry & 0x1FFFFFFFu;
}

// The game-text queries answer 0 by design, whatever the address (see
// fntrace.h); they are not part of the seam.
int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(uint32_t) { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
