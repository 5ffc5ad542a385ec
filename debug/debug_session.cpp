// The session's reset of the starvation ring. The program keeps no such
// ring (its starvation watchdog and PC sample are empty routines), so the
// reset has nothing to clear. The server's own session calls live in
// debug_server; the traces the session arms in device_trace and
// parity_trace.
#include "debug/debug_session.h"

void starvation_ring_reset() {}
