// The interpreter checkpoint (where interpreted execution resumes if a
// snapshot is taken between two instructions) and the static pending-load
// slot that a restore may arm.
#include "base/snapshot_cursor.h"
#include "core/cpu_state.h"
#include "core/psx_links.h"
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
int s_checkpoint_resume = 0;

constexpr std::size_t kCheckpointSectionBytes = 36;

bool exact_gpu_timing() { return g_psx_links.source_gpu->source_gpu_runtime_active() != 0; }

struct CheckpointSection {
  uint32_t w[9];
};

// The nine words of a section, checked: flags 0 or 1, aligned addresses, a
// register number, an age only with an armed slot, no load words under the
// exact GPU timing model, and an inactive checkpoint all zero.
bool decode_section(const void* data, std::size_t size, CheckpointSection* out) {
  if (!data || size != kCheckpointSectionBytes) return false;
  PstReader r = pst_reader(data, size);
  for (uint32_t& v : out->w) pst_r_u32(r, &v);
  const uint32_t* w = out->w;
  const uint32_t active = w[0], resume_pc = w[1], in_slot = w[2], slot_target = w[3],
                 slot_taken = w[4], rt = w[5], age = w[7], armed = w[8];
  if (active > 1 || (resume_pc & 3u) || in_slot > 1 || (slot_target & 3u) || slot_taken > 1)
    return false;
  if (rt > 31 || age > 1 || armed > 1 || (age == 1 && armed != 1)) return false;
  if (!active && (resume_pc || in_slot || slot_target || slot_taken)) return false;
  if (exact_gpu_timing() && (w[5] || w[6] || w[7] || w[8])) return false;
  return true;
}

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

void dirty_ram_checkpoint_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, kCheckpointSectionBytes);
  pst_w_u32(w, s_checkpoint.active);
  pst_w_u32(w, s_checkpoint.resume_pc);
  pst_w_u32(w, s_checkpoint.in_slot);
  pst_w_u32(w, s_checkpoint.slot_target);
  pst_w_u32(w, s_checkpoint.slot_taken);
  // The exact GPU timing model keeps no static pending load.
  const bool exact = exact_gpu_timing();
  pst_w_u32(w, exact ? 0u : static_cast<uint32_t>(s_ld_pend_rt));
  pst_w_u32(w, exact ? 0u : static_cast<uint32_t>(s_ld_pend_val));
  pst_w_u32(w, exact ? 0u : static_cast<uint32_t>(s_ld_pend_age));
  pst_w_u32(w, exact ? 0u : static_cast<uint32_t>(s_ld_pend_armed));
}

int dirty_ram_checkpoint_validate(const void* data, std::size_t size) {
  CheckpointSection section{};
  return decode_section(data, size, &section) ? 1 : 0;
}

int dirty_ram_checkpoint_read(const void* data, std::size_t size) {
  CheckpointSection section{};
  if (!decode_section(data, size, &section)) return 0;
  const uint32_t* w = section.w;
  if (!exact_gpu_timing()) {
    s_ld_pend_rt = static_cast<int32_t>(w[5]);
    s_ld_pend_val = static_cast<int32_t>(w[6]);
    s_ld_pend_age = static_cast<int32_t>(w[7]);
    s_ld_pend_armed = static_cast<int32_t>(w[8]);
  }
  s_checkpoint = {w[0], w[1], w[2], w[3], w[4]};
  s_checkpoint_resume = static_cast<int>(w[0]);
  return 1;
}

int dirty_ram_checkpoint_resume_pending() { return s_checkpoint_resume; }

void dirty_ram_checkpoint_resume(CPUState*) {
  // The precise runner that would resume an interrupted block from the
  // checkpoint is not part of this build; nothing calls this.
}

void dirty_ram_ld_delay_save(DirtyRamLdDelay* out) {
  if (!out) return;
  *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in) {
  if (!in) return;
  s_ld_pend_rt = in->rt;
  s_ld_pend_val = in->val;
  s_ld_pend_age = in->age;
  s_ld_pend_armed = in->armed;
}
