#pragma once
// The parity trace: guest function dispatches and thread changes with the
// state of one watched guest thread, and last-writer records of guest RAM,
// while its watch is armed.

#include <cstdint>

// The reader of guest words the trace takes (ParityReadWord) is declared
// with guest code execution's links, which hand the trace to the interpreter.
#include "exec/exec_links.h"

void parity_trace_note_write(uint32_t ram_index, uint32_t width, uint32_t writer_pc);
// Whether the trace is armed (the flag the interpreter reads, and the same
// as a call).
extern int g_parity_trace_armed;
int parity_trace_is_armed();
// Records a dispatch (kind 0: pc and target the dispatched address) or a
// thread change (kind 3: target the new thread's control block).
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWord read_word, void* user);
