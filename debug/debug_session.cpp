// Seam: the debug server's network side and the parity and device traces are
// not built yet. The server only remembers the CPU (the diagnostic hooks read
// it); nothing listens, and arming a trace records nothing.
#include "debug/debug_session.h"

#include "debug/debug_server.h"

void debug_server_apply_request(uint16_t) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_shutdown() {}
void device_trace_arm(int) {}
void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_trace_arm(int) {}
void starvation_ring_reset() {}
