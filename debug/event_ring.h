#pragma once
// The IRQ/DMA/mode event ring of the diagnostics.

#include <cstdint>

void event_ring_record_aux(int kind, uint32_t detail, uint32_t extra);
