/* The idle-skip test overlay: the vertical-blank wait of the idle_wait
   program (tests/guest/idle) compiled by hand against the overlay interface,
   as the code generator's output would run it, in two units:

     idle_wait_vblank:  lw   v1, 0(a0)
     idle_wait_loop:    lw   v0, 0(a0)
                        nop
                        beq  v0, v1, idle_wait_loop
                        nop
                        jr   ra
                        nop

   The function's unit reads the counter and goes on at the loop; the loop's
   unit makes one pass and goes on at the loop head again (through the
   dispatcher, which runs the unit again) or returns. A check inside a
   running unit is no loop edge for the idle detector, so the loop's checks
   are the dispatcher's: the machine runs with the post-dispatch interrupt
   pump on, which checks after every pass with the loop head as the resume
   address. Cycles are counted locally and handed over at the end of each
   unit. */
#include "core/psx_abi.h"
#include "idle_symbols.h"
#include "overlay_codegen_hash.h"

#define EXPORT __attribute__((visibility("default")))

static PsxOverlayCallbacks *cb;
static uint32_t pending;

EXPORT uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_TAG; }

EXPORT void overlay_init(PsxOverlayCallbacks *callbacks) { cb = callbacks; }

EXPORT void overlay_flush_cycles(void) {
  if (pending) {
    uint32_t n = pending;
    pending = 0;
    cb->overlay_cpu_charge(n);
  }
}

EXPORT void OV_FUNC_idle_wait_vblank(CPUState *c) {
  c->gpr[3] = c->read_word(c->gpr[4]);
  pending += 1;
  c->pc = OV_ADDR_idle_wait_loop;
}

EXPORT void OV_FUNC_idle_wait_loop(CPUState *c) {
  c->gpr[2] = c->read_word(c->gpr[4]);
  pending += 4;
  if (c->gpr[2] == c->gpr[3]) {
    c->pc = OV_ADDR_idle_wait_loop;
    return;
  }
  pending += 2;
  c->pc = c->gpr[31];
}
