#pragma once
// The SPU's registers (0x1F801C00-0x1F801FFF).

#include <cstdint>

uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// SPUCNT; bit 6 enables the per-sample audio pump events.
uint32_t spu_ctrl_read();

// ---- What DMA channel 4 asks of the SPU ----
// Stores one word into sound RAM at the transfer address and advances it.
void spu_dma_write(uint32_t word);
// One word from sound RAM at the transfer address, advancing it.
uint32_t spu_dma_read();
// Records a host-audio event: kind 8 DMA to the SPU, 11 DMA from the SPU, with
// the word count and the start address.
void audio_trace_event(uint32_t kind, uint32_t value, uint32_t address);

// ---- Session set-up ----
// Resets the SPU for a new boot.
void spu_init();
// The enhanced (float shadow) mix on or off.
void spu_shadow_set_enabled(int enabled);
// A function asked at every catch-up; while it answers non-zero the mixed
// frames advance the SPU but are not queued for output. Null: none.
void spu_set_output_gate(int (*gate)());
// Resets the audio trace's four taps and its event counters.
void audio_trace_init();
