// The interrupt test the reference GPU timing model's CPU boundary asks
// before an instruction, and the two switches the precise slices' gate reads
// for it (PSX_SLICE_IRQ_HANDOFF, PSX_SLICE_SLOT_TAKE).
#include "exec/slice_handoff.h"

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"

int g_psx_slice_irq_handoff = 0;
int g_psx_slice_slot_take = 0;

uint64_t g_sd_nd_taken = 0;
uint64_t g_sd_nd_declined_by_check = 0;
uint32_t g_sd_nd_first_declined_pc = 0;

int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc) {
  if (!cpu) return 0;
  // Folded before i_stat is read, so the test below sees interrupt state that includes the batched
  // cycles.
  if (g_psx_cyc_batch != 0) psx_advance_cycles(0);
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  const uint32_t soft = cpu->cop0[kPsxCop0Cause] & sr & 0x300u;
  const bool hard = (i_stat & i_mask) != 0;
  if (!hard && !soft) return 0;
  // The soft bits are already masked by SR and need only the global enable in bit 0; a hardware
  // request also needs bit 10. With SR 0x401 a hardware request passes, with 0x101 it waits unless
  // Cause bit 8 is set too.
  const bool enabled = (sr & 1u) && ((sr & 0x400u) || soft);
  if (!enabled) return 0;
  const bool in_exc = psx_get_in_exception() != 0;
  if (in_exc || psx_interrupt_cooldown_active()) {
    if (!g_precise_mode) {
      if (in_exc) {
        // Testing the count before it rises keeps the pc of the first case only.
        if (g_sd_nd_in_exception++ == 0) g_sd_nd_first_inexc_pc = pc;
      } else {
        if (g_sd_nd_cooldown++ == 0) g_sd_nd_first_cooldown_pc = pc;
      }
    }
    return 0;
  }
  // Without the segment bits, 0xBFC00180 becomes 0x1FC00180 and falls in the ROM range, where the
  // pc must also be dispatchable.
  const uint32_t p = pc & 0x1FFFFFFFu;
  const bool in_rom = p >= 0x1FC00000u && p <= 0x1FC7FFFFu;
  if (!psx_irq_opcode_eligible(pc) || (in_rom && !psx_is_dispatchable(pc))) {
    if (g_sd_nd_declined_by_check++ == 0) g_sd_nd_first_declined_pc = pc;
    return 0;
  }
  ++g_sd_nd_taken;
  return 1;
}
