#pragma once
// Host fibers for guest threads: user-level contexts with their own stacks
// (getcontext/makecontext/swapcontext), switched on the main thread only.

#include <cstddef>

struct PsxFiber;
using PsxFiberEntry = void (*)(void* arg, PsxFiber* self);

// The calling thread as a fiber (created once; a record without a stack).
PsxFiber* psx_fiber_convert_thread();
// The running fiber; null while guest threads have never run on fibers.
PsxFiber* psx_fiber_current();
// A new fiber with a stack of at least 8192 bytes, or null. The entry is
// called as entry(arg, fiber); a fiber whose entry returns aborts the
// process (it has no context to go back to).
PsxFiber* psx_fiber_create(std::size_t stack_size, PsxFiberEntry entry, void* arg);
// Switches to the fiber; nothing for null or the running fiber.
void psx_fiber_switch(PsxFiber* fiber);
// Frees its stack and record; the running fiber and the main one are kept.
void psx_fiber_destroy(PsxFiber* fiber);
// A long jump left some fiber's stack for the main thread's own: the main
// fiber runs again.
void psx_fiber_resume_main_after_longjmp();
