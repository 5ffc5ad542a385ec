// Seam: automatic overlay compilation is not built yet; nothing is
// configured, so it is never degraded.
#include "exec/autocompile.h"

const char* autocompile_degraded_reason() { return nullptr; }
