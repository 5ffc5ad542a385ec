#pragma once
// The parity trace: guest function dispatches and thread changes with the
// state of one watched guest thread, and last-writer records of guest RAM,
// while its watch is armed.

#include <cstdint>

// Reads a guest word for the trace (user: the reader's own context).
using ParityReadWord = uint32_t (*)(void* user, uint32_t address);

void parity_trace_note_write(uint32_t ram_index, uint32_t width, uint32_t writer_pc);
// Whether the trace is armed.
int parity_trace_is_armed();
// Records a dispatch (kind 0: pc and target the dispatched address) or a
// thread change (kind 3: target the new thread's control block).
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWord read_word, void* user);
