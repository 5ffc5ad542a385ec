// Seam: the SPU is not built yet. Until it is, its registers read 0 and
// writes are dropped; DMA words to sound RAM are dropped and words from it
// read 0; no audio event is recorded. It has nothing to reset, mixes nothing
// (so there is nothing to gate) and keeps no trace.
#include "cdrom/spu.h"

uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
uint32_t spu_ctrl_read() { return 0; }
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read() { return 0; }
void audio_trace_event(uint32_t, uint32_t, uint32_t) {}

void spu_init() {}
void spu_shadow_set_enabled(int) {}
void spu_set_output_gate(int (*)()) {}
void audio_trace_init() {}
