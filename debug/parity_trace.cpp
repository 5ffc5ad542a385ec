// Seam: the parity trace is not built yet; its watch is never armed.
#include "debug/parity_trace.h"

void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
