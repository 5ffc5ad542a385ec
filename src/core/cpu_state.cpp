#include "core/cpu_state.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_icache.h"

uint32_t g_pc0_reason = 0;

void psx_cpu_state_reset(CPUState* cpu) {
  std::memset(cpu, 0, sizeof(*cpu));
  cpu->load_reg = 32;
  psx_icache_reset();
  cpu->read_word = psx_read_word;
  cpu->write_word = psx_write_word;
  cpu->read_half = psx_read_half;
  cpu->write_half = psx_write_half;
  cpu->read_byte = psx_read_byte;
  cpu->write_byte = psx_write_byte;
}

void psx_cpu_state_power_on(CPUState* cpu) {
  cpu->pc = kPsxResetPc;
  cpu->cop0[kPsxCop0Sr] = kPsxResetSr;
}

void psx_cpu_state_attach(CPUState* cpu) {
  memory_set_sr_ptr(&cpu->cop0[kPsxCop0Sr]);
  psx_irq_set_cause_ptr(&cpu->cop0[kPsxCop0Cause]);
}

std::size_t psx_cpu_snapshot_bytes() { return kPsxCpuSnapshotBytes; }

namespace {

void write_words(PstWriter& w, const uint32_t* words, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) pst_w_u32(w, words[i]);
}

bool read_words(PstReader& r, uint32_t* words, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!pst_r_u32(r, &words[i])) return false;
  return true;
}

// Decodes a section into `out` (whose accessors are left as they are) and
// checks the fields whose range the rest of the machine relies on.
bool decode(const void* data, std::size_t size, CPUState* out) {
  if (!data || size != kPsxCpuSnapshotBytes) return false;
  PstReader r = pst_reader(data, size);
  bool ok = read_words(r, out->gpr, 32) && pst_r_u32(r, &out->pc) && pst_r_u32(r, &out->hi) &&
            pst_r_u32(r, &out->lo) && read_words(r, out->cop0, 32) &&
            read_words(r, out->gte_data, 32) && read_words(r, out->gte_ctrl, 32) &&
            pst_r_u64(r, &out->muldiv_ready_cycle) && pst_r_u64(r, &out->gte_ready_cycle) &&
            pst_r_bytes(r, out->load_stall, sizeof(out->load_stall)) &&
            pst_r_u8(r, &out->stall_check_reg) && pst_r_u8(r, &out->last_load_reg) &&
            pst_r_u8(r, &out->load_reg) && pst_r_u32(r, &out->load_latency) &&
            pst_r_u32(r, &out->pending_load_reg) && pst_r_u32(r, &out->pending_load_value) &&
            pst_r_u32(r, &out->pending_load_armed);
  if (!ok || pst_r_remaining(r) != 0) return false;
  // Register numbers index gpr and load_stall: an out-of-range one would
  // write outside the record later. A load in its delay slot always has a
  // register: an armed slot without one is a state no run produces.
  return out->gpr[0] == 0 && out->stall_check_reg <= 32 && out->last_load_reg <= 32 &&
         out->load_reg <= 32 && out->pending_load_reg < 32 && out->pending_load_armed <= 1 &&
         !(out->pending_load_armed == 1 && out->pending_load_reg == 0);
}

}  // namespace

bool psx_cpu_snapshot_write(PstWriter& w, const CPUState& cpu, uint32_t pc) {
  write_words(w, cpu.gpr, 32);
  pst_w_u32(w, pc);
  pst_w_u32(w, cpu.hi);
  pst_w_u32(w, cpu.lo);
  write_words(w, cpu.cop0, 32);
  write_words(w, cpu.gte_data, 32);
  write_words(w, cpu.gte_ctrl, 32);
  pst_w_u64(w, cpu.muldiv_ready_cycle);
  pst_w_u64(w, cpu.gte_ready_cycle);
  pst_w_bytes(w, cpu.load_stall, sizeof(cpu.load_stall));
  pst_w_u8(w, cpu.stall_check_reg);
  pst_w_u8(w, cpu.last_load_reg);
  pst_w_u8(w, cpu.load_reg);
  pst_w_u32(w, cpu.load_latency);
  pst_w_u32(w, cpu.pending_load_reg);
  pst_w_u32(w, cpu.pending_load_value);
  return pst_w_u32(w, cpu.pending_load_armed) && !w.failed;
}

int psx_cpu_snapshot_validate(const void* data, std::size_t size) {
  CPUState scratch{};
  return decode(data, size, &scratch) ? 1 : 0;
}

int psx_cpu_snapshot_read(CPUState* cpu, const void* data, std::size_t size) {
  if (!cpu) return 0;
  CPUState next = *cpu;  // keeps the running session's accessors
  if (!decode(data, size, &next)) return 0;
  *cpu = next;
  return 1;
}
