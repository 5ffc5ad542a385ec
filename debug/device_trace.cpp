// Seam: the device trace is not built yet; it is never armed.
#include "debug/device_trace.h"

void device_trace_note(int, uint32_t) {}
