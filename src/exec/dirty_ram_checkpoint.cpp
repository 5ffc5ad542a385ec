// The interpreter checkpoint (where interpreted execution resumes if a
// snapshot is taken between two instructions) and the static pending-load
// slot that a restore may arm.
#include "core/cpu_state.h"
#include "exec/dirty_ram_interp.h"

extern uint64_t s_last_dirty_irq_pump_insns;
extern uint32_t s_interp_entry_poll;

namespace {

struct Checkpoint {
  uint32_t active, resume_pc, in_slot, slot_target, slot_taken;
} s_checkpoint = {};

int32_t s_ld_pend_rt = 0;
int32_t s_ld_pend_val = 0;
int32_t s_ld_pend_age = 0;
int32_t s_ld_pend_armed = 0;

}  // namespace

void dirty_ram_checkpoint_enter(uint32_t resume_pc, int in_slot, uint32_t slot_target,
                                int slot_taken) {
  s_checkpoint = {1, resume_pc, in_slot ? 1u : 0u, slot_target, slot_taken ? 1u : 0u};
}

void dirty_ram_checkpoint_leave() { s_checkpoint = {}; }

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) {
  return s_checkpoint.active ? s_checkpoint.resume_pc : pc;
}

int dirty_ram_ld_delay_flush(CPUState* cpu) {
  psx_cpu_commit_pending_load(cpu);
  if (!s_ld_pend_armed) return 0;
  s_ld_pend_armed = 0;
  s_ld_pend_age = 0;
  if (s_ld_pend_rt > 0 && s_ld_pend_rt < 32) cpu->gpr[s_ld_pend_rt] = static_cast<uint32_t>(s_ld_pend_val);
  cpu->gpr[0] = 0;
  return s_ld_pend_rt;
}

void dirty_ram_ld_delay_discard() {
  s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = s_ld_pend_armed = 0;
}

int dirty_ram_static_load_armed() { return s_ld_pend_armed; }

void dirty_ram_irq_ambient_resync_after_restore() {
  s_interp_entry_poll = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}
