#pragma once
// The guest's interrupt-controller polls (word reads of I_STAT and I_MASK)
// without the bus layers: true and the value when the read could take this
// lane, with exactly the effects of the routed read; false when it must go
// the ordinary way (a load shadow or replay hook, a data-shard recording, a
// render pass, a serial port with an interrupt to count down).
#include <cstdint>

bool psx_io_interrupt_word_read(uint32_t address, uint32_t* value);
// Its two halves: whether a word read at `address` may take the lane now
// (nothing changed), and the read itself once the devices are synchronised
// for it (counted, traced and logged at the clock).
bool psx_io_interrupt_word_read_ok(uint32_t address);
uint32_t psx_io_interrupt_word_read_synced(uint32_t address);
