#pragma once
// The guest's register polls (word reads of I_STAT and I_MASK, and of the DMA
// unit's registers while they keep their value until its next event) without
// the bus layers: true and the value when the read could take this lane, with
// exactly the effects of the routed read; false when it must go the ordinary
// way (a load shadow or replay hook, a data-shard recording, a render pass, a
// serial port with an interrupt to count down, a DMA register that brings a
// device along).
#include <cstdint>

// Whether the physical address p is one of the DMA unit's register words
// (channels, DPCR, DICR and the two words after them).
inline bool psx_io_dma_word(uint32_t p) { return p >= 0x1F801080u && p <= 0x1F8010FCu && (p & 3u) == 0; }
// Whether the physical address p is a word the lane may take: I_STAT, I_MASK
// or one of the DMA unit's.
inline bool psx_io_poll_word(uint32_t p) { return (p | 4u) == 0x1F801074u || psx_io_dma_word(p); }

bool psx_io_poll_word_read(uint32_t address, uint32_t* value);
// Its two halves: whether a word read at `address` may take the lane now
// (nothing changed), and the read itself once the devices are synchronised
// for it (counted, traced and logged at the clock).
bool psx_io_poll_word_read_ok(uint32_t address);
uint32_t psx_io_poll_word_read_synced(uint32_t address);
