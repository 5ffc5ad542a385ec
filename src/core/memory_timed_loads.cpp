// Seam: the load timing model is not built yet. Timed loads are plain reads
// through the memory bus that charge no cycles and keep no bookkeeping (what
// the model does when PSX_LOAD_DELAY switches it off); the switch itself is
// read as the finished model reads it.
#include "base/env_switch.h"
#include "core/memory.h"
#include "core/timed_loads.h"

uint32_t psx_cyc_load_word_slow(CPUState*, uint32_t address, uint32_t, uint32_t) {
  return psx_read_word(address);
}
uint32_t psx_cyc_load_half_slow(CPUState*, uint32_t address, uint32_t, uint32_t) {
  return psx_read_half(address);
}
uint32_t psx_cyc_load_byte(CPUState*, uint32_t address, uint32_t, uint32_t) {
  return psx_read_byte(address);
}
void psx_cyc_load_word_timing_only(CPUState*, uint32_t, uint32_t, uint32_t) {}
uint32_t psx_cyc_lwc2_read(CPUState*, uint32_t address) { return psx_read_word(address); }

int psx_load_delay_enabled() {
  static const int on = psx::env_first("PSX_LOAD_DELAY") == '0' ? 0 : 1;
  return on;
}
