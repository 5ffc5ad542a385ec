// Seam: the starvation ring is not built yet. The server's own session calls
// live in debug_server; the traces the session arms in device_trace and
// parity_trace.
#include "debug/debug_session.h"

void starvation_ring_reset() {}
