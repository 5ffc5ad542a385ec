#include "core/psx_fiber.h"

#include <ucontext.h>

#include <cstdint>
#include <cstdlib>

struct PsxFiber {
  ucontext_t context;
  void* stack;
  std::size_t stack_size;
  PsxFiberEntry entry;
  void* arg;
};

namespace {

PsxFiber* s_current = nullptr;
PsxFiber* s_main_fiber = nullptr;

// makecontext passes int arguments only: the record's address comes in two
// 32-bit halves.
void fiber_trampoline(unsigned int hi, unsigned int lo) {
  PsxFiber* f = reinterpret_cast<PsxFiber*>((static_cast<uintptr_t>(hi) << 32) |
                                            static_cast<uintptr_t>(lo));
  f->entry(f->arg, f);
  std::abort();
}

// getcontext returns here only once for a new fiber (makecontext sends it to
// the trampoline); kept out of psx_fiber_create so no local of it is live
// across a call the compiler must treat as returning twice.
[[gnu::noinline]] bool capture_context(ucontext_t* context) { return getcontext(context) == 0; }

}  // namespace

PsxFiber* psx_fiber_convert_thread() {
  if (!s_main_fiber) {
    s_main_fiber = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!s_main_fiber) return nullptr;
    if (!s_current) s_current = s_main_fiber;
  }
  return s_main_fiber;
}

PsxFiber* psx_fiber_current() { return s_current; }

PsxFiber* psx_fiber_create(std::size_t stack_size, PsxFiberEntry entry, void* arg) {
  if (stack_size < 8192) stack_size = 8192;
  PsxFiber* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  f->stack = std::malloc(stack_size);
  if (!f->stack || !capture_context(&f->context)) {
    std::free(f->stack);
    std::free(f);
    return nullptr;
  }
  f->stack_size = stack_size;
  f->entry = entry;
  f->arg = arg;
  f->context.uc_stack.ss_sp = f->stack;
  f->context.uc_stack.ss_size = stack_size;
  f->context.uc_link = nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->context, reinterpret_cast<void (*)()>(fiber_trampoline), 2,
              static_cast<unsigned int>(p >> 32), static_cast<unsigned int>(p & 0xFFFFFFFFu));
  return f;
}

void psx_fiber_switch(PsxFiber* fiber) {
  if (!fiber || fiber == s_current) return;
  PsxFiber* from = s_current ? s_current : psx_fiber_convert_thread();
  if (!from) return;
  s_current = fiber;
  swapcontext(&from->context, &fiber->context);
}

void psx_fiber_destroy(PsxFiber* fiber) {
  if (!fiber || fiber == s_current || fiber == s_main_fiber) return;
  std::free(fiber->stack);
  std::free(fiber);
}

void psx_fiber_resume_main_after_longjmp() {
  if (s_main_fiber) s_current = s_main_fiber;
}
