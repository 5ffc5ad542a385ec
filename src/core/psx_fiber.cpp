// Seam: guest threads on host fibers are not built yet. No fiber ever exists:
// the running fiber is none, nothing can be created, and switching does
// nothing, so every guest thread runs on the main host stack.
#include "core/psx_fiber.h"

PsxFiber* psx_fiber_convert_thread() { return nullptr; }
PsxFiber* psx_fiber_current() { return nullptr; }
PsxFiber* psx_fiber_create(std::size_t, PsxFiberEntry, void*) { return nullptr; }
void psx_fiber_switch(PsxFiber*) {}
void psx_fiber_destroy(PsxFiber*) {}
