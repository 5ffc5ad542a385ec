// Seam: interrupt delivery is not built yet, so no guest exception handler is
// ever running.
#include "core/interrupts_delivery.h"

int psx_get_in_exception() { return 0; }
