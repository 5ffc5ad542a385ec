// Seam: the parity and device traces are not built yet; arming a trace
// records nothing. The server's own session calls live in debug_server.
#include "debug/debug_session.h"

#include "debug/debug_server.h"

void device_trace_arm(int) {}
void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_trace_arm(int) {}
void starvation_ring_reset() {}
