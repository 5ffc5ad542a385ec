// The reference GPU timing model's CPU step boundary, called before every
// guest instruction on the timed fetch path: it takes a pending frame return
// (devices to the boundary, the count, the frozen copies, the probes and the
// route's state capture), ends the run cleanly at the input route's declared
// end, keeps the CPU standing one cycle at a time while the DMA model halts
// it, and hands an interrupt that became pending while compiled code ran to
// the ordinary interrupt path, also inside a branch delay slot.
#include <cstdio>
#include <cstdlib>

#include "base/process_exit.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_video_timing.h"
#include "exec/dirty_ram_interp.h"
#include "exec/slice_handoff.h"
#include "gpu/dma_source.h"
#include "render/sw/source_gpu_internal.h"
#include "render/sw/source_gpu_links.h"
#include "render/sw/source_gpu_probes.h"

using namespace source_gpu;

namespace {

int s_handoff_active = 0;
int s_compiled_bltz_valid = 0;
int s_compiled_bltz_taken = 0;
uint32_t s_compiled_bltz_pc = 0;
SourceGpuTerminalObserver s_observer = nullptr;

uint64_t g_sd_handoff_taken = 0;
uint32_t g_sd_handoff_first_pc = 0;
uint64_t g_sd_handoff_slot_taken = 0;
uint64_t g_sd_handoff_slot_skipped = 0;

// Registers an instruction touches: 1 rs, 2 rt, 4 rd, 8 register 31.
constexpr uint8_t kRs = 1, kRt = 2, kRd = 4, kRa = 8;

uint8_t op_roles(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op == 0x01) return ((word >> 17) & 0xF) == 0x8 ? kRs | kRa : kRs;
  if (op == 0x03) return kRa;
  if (op == 0x04 || op == 0x05) return kRs | kRt;
  if (op == 0x06 || op == 0x07) return kRs;
  if (op >= 0x08 && op <= 0x0E) return kRs | kRt;
  if (op == 0x0F) return kRt;
  if (op >= 0x20 && op <= 0x26) return kRs;
  if (op >= 0x28 && op <= 0x2B) return kRs | kRt;
  if (op == 0x2E) return kRs | kRt;
  return 0;
}

uint8_t special_roles(uint32_t funct) {
  switch (funct) {
    case 0x00:
    case 0x02:
    case 0x03: return kRt | kRd;
    case 0x04:
    case 0x06:
    case 0x07: return kRs | kRt | kRd;
    case 0x08:
    case 0x09: return kRs | kRd;
    case 0x10:
    case 0x12: return kRd;
    case 0x11:
    case 0x13: return kRs;
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: return kRs | kRt;
    case 0x2A:
    case 0x2B: return kRs | kRt | kRd;
    default: return (funct >= 0x20 && funct <= 0x27) ? kRs | kRt | kRd : 0;
  }
}

uint8_t roles(uint32_t word) { return (word >> 26) == 0 ? special_roles(word & 0x3F) : op_roles(word); }

int terminal_frame() {
  return s_observer ? s_observer() : g_source_gpu_state_link->input_route_observer_terminal_frame();
}

[[noreturn]] void end_run_cleanly() {
  std::fflush(nullptr);
  psx_exit(0);
}

bool delivery_in_progress() { return psx_get_in_exception() != 0; }

void cpu_boundary_inner(CPUState* cpu, uint32_t pc, uint64_t cycle);

// One instruction's time at the branch: a spent load-delay credit, or one
// cycle (scaled when the guest cycle scale is on).
void charge_instruction(CPUState* cpu) {
  uint8_t& credit = cpu->load_stall[cpu->stall_check_reg];
  if (credit != 0) {
    --credit;
    return;
  }
  if (g_psx_gcs_recip_q16 == 0x10000u) {
    psx_advance_cycles(1);
    return;
  }
  const uint64_t t = static_cast<uint64_t>(g_psx_gcs_recip_q16) + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
  if (t >> 16) psx_advance_cycles(static_cast<uint32_t>(t >> 16));
}

// The branch at b steps its load-delay bookkeeping once, as the interpreter
// would have for it.
void step_branch_load_delay(CPUState* cpu, uint32_t branch_word) {
  charge_instruction(cpu);
  const uint8_t r = roles(branch_word);
  const uint32_t regs[4] = {(branch_word >> 21) & 31, (branch_word >> 16) & 31,
                            (branch_word >> 11) & 31, 31};
  for (int i = 0; i < 4; ++i)
    if ((r & (1u << i)) && regs[i] != 0) cpu->load_stall[regs[i]] = 0;
  const uint8_t which = cpu->load_reg;
  cpu->load_stall[which] = static_cast<uint8_t>(cpu->load_latency);
  cpu->last_load_reg = which;
  cpu->stall_check_reg = static_cast<uint8_t>(cpu->stall_check_reg | (which & 0x1F));
  cpu->load_reg = 32;
  cpu->pc = 0;
}

void plain_handoff(CPUState* cpu, uint32_t r) {
  cpu->pc = r;
  const uint32_t saved_safe = g_dirty_safe_resume_pc;
  g_dirty_safe_resume_pc = r;
  const uint64_t before = psx_exception_deliveries();
  s_handoff_active = 1;
  psx_check_interrupts(cpu);
  s_handoff_active = 0;
  g_dirty_safe_resume_pc = saved_safe;
  if (psx_exception_deliveries() != before) {
    ++g_sd_handoff_taken;
    if (g_sd_handoff_first_pc == 0) g_sd_handoff_first_pc = r;
  }
}

bool is_branch(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op >= 1 && op <= 7) return true;
  if (op == 0) return (word & 0x3F) == 8 || (word & 0x3F) == 9;
  return op >= 16 && op <= 19 && ((word >> 21) & 31) == 8;
}

// Hands a pending interrupt over at resume address r.
void compiled_irq_handoff(CPUState* cpu, uint32_t r) {
  const uint32_t b = r - 4;
  uint32_t word = 0;
  if (!memory_peek_instruction_word(b, &word) || !is_branch(word)) {
    plain_handoff(cpu, r);
    return;
  }
  uint32_t slot = 0;
  if (!g_psx_slice_slot_take || !memory_peek_instruction_word(r, &slot)) {
    ++g_sd_handoff_slot_skipped;
    return;
  }
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  const int32_t vs = static_cast<int32_t>(cpu->gpr[rs]), vt = static_cast<int32_t>(cpu->gpr[rt]);
  const uint32_t relative = r + (static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF))) << 2);
  uint32_t target = relative;
  int taken = 0;
  switch (op) {
    case 0x02:
    case 0x03:
      taken = 1;
      target = ((word << 2) & 0x0FFFFFFCu) | (b & 0xF0000000u);
      break;
    case 0x00:
      if ((word & 0x3F) == 9 && ((word >> 11) & 31) == rs) {
        ++g_sd_handoff_slot_skipped;
        return;
      }
      taken = 1;
      target = cpu->gpr[rs];
      break;
    case 0x04: taken = vs == vt; break;
    case 0x05: taken = vs != vt; break;
    case 0x06: taken = vs <= 0; break;
    case 0x07: taken = vs > 0; break;
    case 0x01:
      if (rt & 1) {
        taken = vs >= 0;
      } else if (rt != 0) {
        taken = vs < 0;
      } else if (s_compiled_bltz_valid && s_compiled_bltz_pc == b) {
        taken = s_compiled_bltz_taken;
        s_compiled_bltz_valid = 0;
      } else {
        taken = dirty_ram_bltz_taken(b, word, cpu->gpr[rs]);
      }
      break;
    default:
      ++g_sd_handoff_slot_skipped;
      return;
  }
  const uint64_t before = psx_exception_deliveries();
  s_handoff_active = 1;
  const int delivered = psx_check_interrupts_delay_slot(cpu, r, target, taken, slot);
  s_handoff_active = 0;
  if (!delivered || psx_exception_deliveries() == before) return;
  ++g_sd_handoff_slot_taken;
  cpu_boundary_inner(cpu, b, psx_get_cycle_count());
  psx_icache_fetch(cpu, b);
  step_branch_load_delay(cpu, word);
}

inline void handoff_check(CPUState* cpu, uint32_t pc) {
  if (g_psx_slice_irq_handoff && !g_precise_mode && !g_interp_boundary_in_progress &&
      !s_handoff_active && !delivery_in_progress() && psx_precise_irq_before_public(cpu, pc))
    compiled_irq_handoff(cpu, pc);
}

// Takes a pending frame return at the boundary.
[[gnu::noinline]] void take_frame_return(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  SourceGpuClock& c = clock_state;
  psx_devices_service_to_now();
  if (cycle < c.service_cycle) fail("invalid CPU boundary");
  service_to(cycle);
  if (c.request_pending) {
    service_to(cycle);
    service(cycle, 4);
    const uint64_t phase_end = cycles_to_phase_end();
    c.gpu_due = c.service_cycle + (phase_end < kServiceStep ? phase_end : kServiceStep);
    service(cycle, 2);
    ++c.frame_returns;
    c.wrapped = 0;
    c.request_pending = 0;
  }
  take_returns();
  source_cpu_return_probe(cpu, pc, cycle, c.frame_returns);
  source_ram_page_probe(c.frame_returns, cycle);
  g_source_gpu_state_link->tas_stateio_save(cpu, c.frame_returns, cycle);
  e_survey_note_return();
  if (const int end = terminal_frame()) {
    if (static_cast<uint32_t>(end) == c.frame_returns) end_run_cleanly();
    fail("terminal observer return does not match declared input endpoint");
  }
  ++g_psx_device_generation;
  reset_service_deadline();
}

[[gnu::noinline, noreturn]] void terminal_declared(int end) {
  const uint32_t frame = static_cast<uint32_t>(end);
  if (frame == return_clock.frame_returns && frame == clock_state.frame_returns) end_run_cleanly();
  fail("terminal observer missed its source CPU boundary");
}

// One pass of the boundary: a pending frame return taken, the route's end,
// the DMA model's read wait published, the boundary probe. True when the CPU
// then stands still for a cycle (a DMA row halts it and the instruction is
// no GTE work, which proceeds while DMA runs).
[[gnu::always_inline]] inline bool boundary_pass(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  if (clock_state.request_pending) take_frame_return(cpu, pc, cycle);
  if (const int end = terminal_frame()) terminal_declared(end);
  dma_cpu_read_wait_boundary();
  if (g_source_cpu_boundary_probe_kind != 0) {
    const int kind_before = g_source_cpu_boundary_probe_kind;
    source_cpu_boundary_probe(cpu, pc, cycle);
    // Known to be off only now: the model's next event may lie later (its
    // time-keeping steps need no stop without a probe).
    if (kind_before < 0 && g_source_cpu_boundary_probe_kind == 0)
      psx_devices_mmio_accessed(kPsxDevSourceGpu, false);
  }
  if (!dma_cpu_source_halted()) return false;
  return (cpu->read_word(pc) >> 26) != 0x12;
}

// The CPU stands still for one cycle; returns the cycle after it.
[[gnu::noinline]] uint64_t stand_still(CPUState* cpu, uint32_t pc) {
  psx_icache_fetch_miss(cpu, pc);
  uint8_t& credit = cpu->load_stall[cpu->stall_check_reg];
  if (credit != 0)
    --credit;
  else
    psx_advance_cycles(1);
  psx_advance_cycles(0);
  psx_devices_service_to_now();
  return psx_get_cycle_count();
}

void cpu_boundary_inner(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  while (boundary_pass(cpu, pc, cycle)) cycle = stand_still(cpu, pc);
}

}  // namespace

void source_gpu_clear_bltz_latch() {
  s_compiled_bltz_valid = 0;
  s_compiled_bltz_taken = 0;
  s_compiled_bltz_pc = 0;
}

void source_gpu_cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  g_psx_cpu_step_boundary_idle = 0;
  if (g_psx_guest_time_frozen || g_psx_render_pass_active) return;
  if (!g_psx_slice_irq_handoff && !s_compiled_bltz_valid) {
    // Nothing to hand off and no latch: the boundary itself, its first pass
    // inline. Called again at the same cycle it finds no frame return
    // pending, the DMA model not halting and the probes done, unless the
    // boundary window writes a row per call.
    if (boundary_pass(cpu, pc, cycle)) cpu_boundary_inner(cpu, pc, stand_still(cpu, pc));
    const int probe = g_source_cpu_boundary_probe_kind;
    g_psx_cpu_step_boundary_repeat_free = probe == 0 || probe == 1;
    // Until a device service, an I/O access or code outside the interpreter
    // moves something, the next boundary would find no frame return pending,
    // no DMA row halting the CPU, the read wait published, no probe to run
    // and the route observer's answer unchanged (it changes only at frame
    // returns and through the pad's I/O).
    g_psx_cpu_step_boundary_idle = probe == 0 && !clock_state.request_pending && !dma_cpu_source_halted() &&
                                   g_dma_cpu_read_wait == g_dma_source_wait_live;
    return;
  }
  g_psx_cpu_step_boundary_repeat_free = 0;
  const bool latch_seen = s_compiled_bltz_valid && !s_handoff_active && !delivery_in_progress();
  handoff_check(cpu, pc);
  cpu_boundary_inner(cpu, pc, cycle);
  handoff_check(cpu, pc);
  if (latch_seen) s_compiled_bltz_valid = 0;
}

int32_t source_gpu_runtime_latch_bltz(uint32_t pc, int32_t taken) {
  s_compiled_bltz_pc = pc;
  s_compiled_bltz_taken = taken ? 1 : 0;
  s_compiled_bltz_valid = 1;
  return s_compiled_bltz_taken;
}

void source_gpu_runtime_cpu_boundary() {}

void source_gpu_runtime_set_terminal_observer(SourceGpuTerminalObserver observer) {
  s_observer = observer;
}

void source_gpu_runtime_handoff_stats(SourceGpuHandoffStats* out) {
  if (!out) return;
  *out = SourceGpuHandoffStats{g_sd_handoff_taken, g_sd_handoff_first_pc, g_sd_handoff_slot_taken,
                               g_sd_handoff_slot_skipped};
}
