// Seam: precise slices are not built yet. No precise run is ever in
// progress, no span run ever failed, and compiled code is never asked to
// hand a block over: every block runs natively, and no interrupted block is
// taken up again from a restored checkpoint.
#include <cstring>

#include "exec/dirty_ram_interp.h"

int g_precise_mode = 0;

void dirty_ram_span_last_failure(uint8_t out[32]) {
  if (out) std::memset(out, 0, 32);
}

int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) { return 0; }

// No precise runner: a restored checkpoint is not resumed from here, and its
// resume stays pending.
int dirty_ram_slice_resume_checkpoint(CPUState*, uint32_t, int, uint32_t, int) { return 0; }
