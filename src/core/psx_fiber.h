#pragma once
// Host fibers for guest threads: user-level contexts with their own stacks,
// switched on the main thread only.

#include <cstddef>

struct PsxFiber;
using PsxFiberEntry = void (*)(void* arg, PsxFiber* self);

// The calling thread as a fiber (created once; a record without a stack).
PsxFiber* psx_fiber_convert_thread();
// The running fiber; null while guest threads have never run on fibers.
PsxFiber* psx_fiber_current();
// A new fiber with a stack of at least 8192 bytes, or null.
PsxFiber* psx_fiber_create(std::size_t stack_size, PsxFiberEntry entry, void* arg);
// Switches to the fiber; nothing for null or the running fiber.
void psx_fiber_switch(PsxFiber* fiber);
void psx_fiber_destroy(PsxFiber* fiber);
