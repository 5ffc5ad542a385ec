// Seam: load/store record and replay and precise slices are not built yet.
// The shadow is off (its hooks pass values through, nothing is recorded),
// no precise run is ever in progress and no span run ever failed.
#include <cstring>

#include "exec/dirty_ram_interp.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
int g_precise_mode = 0;

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_shadow_record_unreplayable() {}
void ls_note_exception_entry() {}

void dirty_ram_span_last_failure(uint8_t out[32]) {
  if (out) std::memset(out, 0, 32);
}
