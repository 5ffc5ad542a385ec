// Seam: the parity trace is not built yet; its watch is never armed, so
// nothing is recorded.
#include "debug/parity_trace.h"

int g_parity_trace_armed = 0;

void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
int parity_trace_is_armed() { return g_parity_trace_armed; }
void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadWord, void*) {}
