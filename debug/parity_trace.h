#pragma once
// Last-writer records of guest RAM, while the parity trace's watch is armed.

#include <cstdint>

void parity_trace_note_write(uint32_t ram_index, uint32_t width, uint32_t writer_pc);
