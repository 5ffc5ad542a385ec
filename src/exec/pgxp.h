#pragma once
// PGXP, the precise-geometry value shadow, as the memory bus uses it.

#include <cstdint>

// The shadow slot of the word at the guest address becomes invalid.
void pgxp_invalidate_word(uint32_t address);
