// The interpreter checkpoint (where interpreted execution resumes if a
// snapshot is taken between two instructions) and the static pending-load
// slot that a restore may arm.
#include <cstring>

#include "core/cpu_state.h"
#include "core/psx_links.h"
#include "exec/dirty_ram_interp.h"

extern uint64_t s_last_dirty_irq_pump_insns;
extern uint32_t s_interp_entry_poll;

DirtyRamCheckpoint g_dirty_ram_checkpoint = {};

namespace {

// A reference, not a copy: whatever a restore stores through it is at once what other users of
// g_dirty_ram_checkpoint see.
DirtyRamCheckpoint& s_checkpoint = g_dirty_ram_checkpoint;

// One delayed load: target register, value, age (0 or 1 in a valid snapshot) and armed flag. The
// register and value may be stale while armed is 0.
int32_t s_ld_pend_rt = 0;
int32_t s_ld_pend_val = 0;
int32_t s_ld_pend_age = 0;
int32_t s_ld_pend_armed = 0;

// A restored snapshot carried an active checkpoint not resumed yet.
int s_checkpoint_resume = 0;

// Exact timing keeps its loads in the CPU state alone: the static slot is
// neither written nor read then.
bool exact_timing() { return g_psx_links.source_gpu->source_gpu_runtime_active() != 0; }

// Little-endian whatever the host's byte order or alignment: bytes 78 56 34 12 at p + 4 * i give
// 0x12345678. put_word is the inverse.
uint32_t word_at(const uint8_t* p, int i) {
  return static_cast<uint32_t>(p[4 * i]) | (static_cast<uint32_t>(p[4 * i + 1]) << 8) |
         (static_cast<uint32_t>(p[4 * i + 2]) << 16) | (static_cast<uint32_t>(p[4 * i + 3]) << 24);
}

void put_word(uint8_t* p, int i, uint32_t v) {
  p[4 * i] = static_cast<uint8_t>(v);
  p[4 * i + 1] = static_cast<uint8_t>(v >> 8);
  p[4 * i + 2] = static_cast<uint8_t>(v >> 16);
  p[4 * i + 3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) {
  return s_checkpoint.active ? s_checkpoint.resume_pc : pc;
}

// Commits the CPU state's own pending load first, then the static slot, so the static value stands
// if both name the same register. Returns the static slot's register number; 0 means that nothing
// was armed or that the target was register 0.
int dirty_ram_ld_delay_flush(CPUState* cpu) {
  psx_cpu_commit_pending_load(cpu);
  if (!s_ld_pend_armed) return 0;
  s_ld_pend_armed = 0;
  s_ld_pend_age = 0;
  // dirty_ram_ld_delay_restore copies its input unchecked, so this test is what keeps the index
  // inside the register file.
  if (s_ld_pend_rt > 0 && s_ld_pend_rt < 32) cpu->gpr[s_ld_pend_rt] = static_cast<uint32_t>(s_ld_pend_val);
  cpu->gpr[0] = 0;
  return s_ld_pend_rt;
}

// Drops the static load without writing its register; a load pending in the CPU state is left
// alone.
void dirty_ram_ld_delay_discard() {
  s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = s_ld_pend_armed = 0;
}

int dirty_ram_static_load_armed() { return s_ld_pend_armed; }

void dirty_ram_irq_ambient_resync_after_restore() {
  s_interp_entry_poll = 0;
  // The mark takes the running count rather than 0, so a difference between the two starts again
  // from zero.
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

void dirty_ram_irq_ambient_reset_for_boot() { dirty_ram_irq_ambient_resync_after_restore(); }

// ---- Snapshot section ------------------------------------------------------------------

void dirty_ram_checkpoint_write(uint8_t out[kDirtyRamCheckpointBytes]) {
  if (!out) return;
  const bool exact = exact_timing();
  // The order is the format: word i lies at byte 4 * i, and validate and read use the same
  // indices, so all three must change together.
  const uint32_t w[9] = {s_checkpoint.active,
                         s_checkpoint.resume_pc,
                         s_checkpoint.in_slot,
                         s_checkpoint.slot_target,
                         s_checkpoint.slot_taken,
                         exact ? 0u : static_cast<uint32_t>(s_ld_pend_rt),
                         exact ? 0u : static_cast<uint32_t>(s_ld_pend_val),
                         exact ? 0u : static_cast<uint32_t>(s_ld_pend_age),
                         exact ? 0u : static_cast<uint32_t>(s_ld_pend_armed)};
  for (int i = 0; i < 9; ++i) put_word(out, i, w[i]);
}

// Changes no state, so it can be called ahead of a restore.
int dirty_ram_checkpoint_validate(const uint8_t* data, uint32_t size) {
  if (!data || size != kDirtyRamCheckpointBytes) return 0;
  uint32_t w[9];
  for (int i = 0; i < 9; ++i) w[i] = word_at(data, i);
  const uint32_t active = w[0], resume_pc = w[1], in_slot = w[2], slot_target = w[3],
                 slot_taken = w[4], rt = w[5], age = w[7], armed = w[8];
  if (active > 1 || in_slot > 1 || slot_taken > 1) return 0;
  if ((resume_pc & 3u) || (slot_target & 3u)) return 0;
  // The words are compared unsigned, so a register stored as -1 reads as 0xFFFFFFFF and is refused
  // too. The loaded value may be anything outside exact timing.
  if (rt > 31 || age > 1 || armed > 1 || (age == 1 && armed != 1)) return 0;
  // An inactive checkpoint has one valid form, all zeros.
  if (active == 0 && (resume_pc | in_slot | slot_target | slot_taken) != 0) return 0;
  // A snapshot written outside exact timing with anything left in the load slot, even a disarmed
  // register number, is therefore refused under exact timing.
  if (exact_timing() && (w[5] | w[6] | w[7] | w[8]) != 0) return 0;
  return 1;
}

int dirty_ram_checkpoint_read(const uint8_t* data, uint32_t size) {
  // Checked before the first assignment, so a refused section leaves the present state whole.
  if (!dirty_ram_checkpoint_validate(data, size)) return 0;
  if (!exact_timing()) {
    s_ld_pend_rt = static_cast<int32_t>(word_at(data, 5));
    s_ld_pend_val = static_cast<int32_t>(word_at(data, 6));
    s_ld_pend_age = static_cast<int32_t>(word_at(data, 7));
    s_ld_pend_armed = static_cast<int32_t>(word_at(data, 8));
  }
  s_checkpoint = {word_at(data, 0), word_at(data, 1), word_at(data, 2), word_at(data, 3),
                  word_at(data, 4)};
  // Reading an inactive checkpoint also cancels a resume still pending from an earlier restore.
  s_checkpoint_resume = static_cast<int>(s_checkpoint.active);
  return 1;
}

int dirty_ram_checkpoint_resume_pending() { return s_checkpoint_resume; }

// The flag drops only when the runner answers non-zero; otherwise the resume stays pending for the
// next call. The checkpoint itself is not cleared here.
void dirty_ram_checkpoint_resume(CPUState* cpu) {
  if (!s_checkpoint_resume) return;
  // The precise runner takes the interrupted block up again from the
  // checkpoint and consumes the pending resume.
  if (dirty_ram_slice_resume_checkpoint(cpu, s_checkpoint.resume_pc, static_cast<int>(s_checkpoint.in_slot),
                                        s_checkpoint.slot_target,
                                        static_cast<int>(s_checkpoint.slot_taken)))
    s_checkpoint_resume = 0;
}

// Copies the slot raw in either timing mode and leaves it armed.
void dirty_ram_ld_delay_save(DirtyRamLdDelaySlot* out) {
  if (!out) return;
  *out = DirtyRamLdDelaySlot{s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelaySlot* in) {
  if (!in) return;
  s_ld_pend_rt = in->rt;
  s_ld_pend_val = in->val;
  s_ld_pend_age = in->age;
  s_ld_pend_armed = in->armed;
}

void dirty_ram_checkpoint_reset_for_tests() {
  s_checkpoint = {};
  s_checkpoint_resume = 0;
  dirty_ram_ld_delay_discard();
}
