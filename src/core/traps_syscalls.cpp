// System calls, breaks and CPU traps: the high-level critical-section calls,
// guest exceptions for the rest, the guest break vector, the fatal traps, the
// resolution of jumps to addresses without code, and the call-bail ledger.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/traps.h"

namespace {

constexpr uint32_t kVectorStub = 0x80000080u;

// 32-bit statistics stop at their maximum.
void bump(uint32_t& counter) {
  if (counter != 0xFFFFFFFFu) ++counter;
}

uint32_t s_break_vector_entries = 0;
uint32_t s_break_vector_first_pc = 0;
uint32_t s_break_vector_first_code = 0;
uint32_t s_sentinel_unknown_dispatch = 0;

// One pair of site_ra and wild_pc, the key. The stack pointers and the frame are those of the
// pair's first bail and are not updated by later ones.
struct BailEntry {
  uint32_t site_ra, wild_pc, site_sp, guest_sp;
  uint64_t count;
  uint32_t frame;
  uint8_t used;
};
BailEntry s_bail_ledger[1024];
uint32_t s_bail_distinct = 0;
struct FirstBail {
  int latched;
  uint32_t site_ra, wild_pc, site_sp, guest_sp, frame, in_exception;
} s_first_bail = {};
struct RaTripwire {
  int latched;
  uint32_t site, pc, prev_ra, frame, in_exception, sp;
} s_ra_tripwire = {};

uint32_t frame_low() { return static_cast<uint32_t>(*g_psx_links.host->s_frame_count); }

int syscall_guest_exception_model() {
  static const int on = [] {
    const char* v = psx::env_get("PSX_SYSCALL_MODEL");
    return (v && std::strcmp(v, "guest-exception") == 0) ? 1 : 0;
  }();
  return on;
}

int critical_section_exception_model() {
  static const int on = [] {
    const char* v = psx::env_get("PSX_CRITICAL_SECTION_MODEL");
    return (v && std::strcmp(v, "exception") == 0) ? 1 : 0;
  }();
  return on;
}

int fail_fast_unknown_dispatch() {
  static const int on = psx::env_first("PSX_FAIL_FAST_UNKNOWN_DISPATCH") == '0' ? 0 : 1;
  return on;
}

// 0xFF00 keeps just the interrupt-pending bits; 0x7FFFFF83 clears the branch-delay bit 31 and the
// exception code in bits 2 to 6. Either way the code field is zero, so callers can OR in a new
// one.
uint32_t exception_cause_mask() {
  return g_psx_links.source_gpu->source_gpu_runtime_active() ? 0xFF00u : 0x7FFFFF83u;
}

// Enters the guest exception vector as the CPU would, with ExcCode `code`.
void raise_guest_exception(CPUState* cpu, uint32_t code) {
  // A load still in its delay slot is finished first, so the handler sees the register's new
  // value. EPC is taken before pc is replaced, and code 8 becomes 0x20 in Cause.
  psx_cpu_commit_pending_load(cpu);
  uint32_t& sr = cpu->cop0[kPsxCop0Sr];
  uint32_t& cause = cpu->cop0[kPsxCop0Cause];
  cpu->cop0[kPsxCop0Epc] = cpu->pc;
  cause = (cause & exception_cause_mask()) | (code << 2);
  sr = psx_sr_push(sr);
  cpu->pc = psx_exception_vector(sr);
}

// Makes a TCB written by the high-level calls look as if the guest kernel had
// taken the system-call exception itself.
void save_critical_section_context(CPUState* cpu, int mode) {
  if (!cpu->read_word || !cpu->write_word) return;
  const uint32_t t = psx_sched_current_tcb(cpu);
  if (!t || !psx_sched_tcb_valid(cpu, t)) return;
  const uint32_t sr = cpu->cop0[kPsxCop0Sr];
  // Resuming at pc + 4 skips the SYSCALL; cpu->pc must still hold its address here, and SR its old
  // value, so psx_syscall calls this before it changes either.
  psx_save_context_to_tcb(cpu, t, cpu->pc + 4);
  const uint32_t saved_sr = cpu->read_word(t + 148);
  if (mode == 1) {
    // The saved SR is in push form, so bit 2 is the enable bit the thread gets back as bit 0; bit
    // 10 is the mask of the hardware interrupt line. Clearing both makes the thread resume inside
    // the critical section.
    cpu->write_word(t + 148, saved_sr & ~0x404u);
    // Offset 16 is 8 + 4 * 2, the slot of register 2 (v0), the call's result: 1 only when both
    // bits were set before.
    cpu->write_word(t + 16, (sr & 0x401u) == 0x401u ? 1u : 0u);
  } else {
    cpu->write_word(t + 148, saved_sr | 0x404u);
  }
  cpu->write_word(t + 152, (cpu->cop0[kPsxCop0Cause] & 0x7FFFFF83u) | 0x20u);
}

int32_t simm16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }

// W0 = LUI rX, W1 = ORI/ADDIU rX, rX: the combined constant; false when the
// pair is not of that shape.
bool lui_pair(uint32_t w0, uint32_t w1, uint32_t* rx, uint32_t* value) {
  if (op_of(w0) != 15) return false;
  const uint32_t x = rt_of(w0);
  if (rs_of(w1) != x || rt_of(w1) != x) return false;
  const uint32_t hi = (w0 & 0xFFFFu) << 16;
  // ORI adds the low half as it is, ADDIU sign-extends it: LUI 0x8001 with ADDIU 0x8000 gives
  // 0x80010000 - 0x8000 = 0x80008000. On false the outputs are not written.
  if (op_of(w1) == 13) {
    *value = hi | (w1 & 0xFFFFu);
  } else if (op_of(w1) == 9) {
    *value = hi + static_cast<uint32_t>(simm16(w1));
  } else {
    return false;
  }
  *rx = x;
  return true;
}

// The mask ignores just the rs field, so the other bits must be those of a plain JR: 0x03400008 is
// JR k0 with rs 26.
bool is_jr(uint32_t w, uint32_t rs) { return (w & 0xFC1FFFFFu) == 8u && rs_of(w) == rs; }

[[noreturn]] void misaligned_dispatch_fatal(CPUState* cpu, uint32_t target, uint32_t phys) {
  static char report[16384];
  std::size_t len = 0;
  auto add = [&](const char* fmt, auto... args) {
    if (len >= sizeof report) return;
    const int n = std::snprintf(report + len, sizeof report - len, fmt, args...);
    // snprintf returns the length it wanted, which can exceed the room left. Capping len at 16383
    // keeps the next size at 1 or more, so a full report is only cut.
    if (n > 0) len = std::min(sizeof report - 1, len + static_cast<std::size_t>(n));
  };
  const uint32_t* g = cpu->gpr;
  add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
      "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
      "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
      "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
      "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
      target, target & ~3u, phys, cpu->pc, g[31], g[25], g[2], g[4], g[5], g[6], g[7],
      cpu->cop0[kPsxCop0Epc], cpu->cop0[kPsxCop0Sr], cpu->cop0[kPsxCop0Cause]);
  const uint64_t seq = g_psx_links.debug->crash_trace_dispatch_seq_get();
  // At most the last 32 dispatches, oldest first: at seq 100 the indices run from 68 to 99, each
  // masked to 16 bits for the ring.
  const int n = static_cast<int>(seq < 32 ? seq : 32);
  add("\n  dispatch_tail (last %d of %llu):\n", n, static_cast<unsigned long long>(seq));
  for (int i = 0; i < n; ++i) {
    const uint32_t index = static_cast<uint32_t>(seq - static_cast<uint64_t>(n) + i);
    add("    [%3d] 0x%08X", i, g_psx_links.debug->crash_trace_dispatch_ring_get(index & 0xFFFFu));
  }
  // Searches RAM for words that hold the bad address or its aligned form; a hit shows where the
  // jump may have loaded it from. Each search stops after 16 hits.
  const uint32_t values[2] = {target, target & ~3u};
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_bytes = g_psx_ram_size;
  for (int v = 0; v < 2; ++v) {
    if (v == 1 && values[1] == values[0]) break;
    add("\n  RAM scan for 0x%08X:\n", values[v]);
    int found = 0;
    for (uint32_t off = 0; ram && off + 4 <= ram_bytes && found < 16; off += 4) {
      uint32_t word;
      std::memcpy(&word, ram + off, 4);
      if (word != values[v]) continue;
      add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, word);
      ++found;
    }
    if (!found) add("    (not found in live PSX RAM)\n");
  }
  std::fputs(report, stderr);
  std::fflush(stderr);
  trap_crash(report);
}

}  // namespace

int psx_guest_syscalls_active() { return syscall_guest_exception_model(); }

void trap_crash(const char* text) {
  psx_fatal_halt_note_onset();
  psx_crash_text_write(text);
  psx_fatal_halt(text);
}

uint32_t traps_parity_rw(void* user, uint32_t address) {
  CPUState* cpu = static_cast<CPUState*>(user);
  return (cpu && cpu->read_word) ? cpu->read_word(address) : 0;
}

// ---- System calls -------------------------------------------------------------------

int psx_syscall(CPUState* cpu, uint32_t) {
  const uint32_t n = cpu->gpr[4];
  psx_cpu_commit_pending_load(cpu);
  if (syscall_guest_exception_model() || ((n == 1 || n == 2) && critical_section_exception_model())) {
    if (psx_get_in_exception()) {
      std::fprintf(stderr,
                   "Guest syscall exception model: nested synchronous IRQ entry unsupported at "
                   "%08X\n",
                   cpu->pc);
      std::fflush(stderr);
      psx_exit(1);
    }
    raise_guest_exception(cpu, 8);
    return 1;
  }
  uint32_t& sr = cpu->cop0[kPsxCop0Sr];
  if (n == 2) {  // ExitCriticalSection
    save_critical_section_context(cpu, 2);
    sr |= 0x401u;
    // pc 0 alone does not say why; reason 3 marks a finished system call, where
    // psx_unknown_dispatch uses 4 for a jump it skipped.
    g_pc0_reason = 3;
    cpu->pc = 0;
    return 0;
  }
  if (n == 1) {  // EnterCriticalSection
    save_critical_section_context(cpu, 1);
    cpu->gpr[2] = sr & 1u;
    sr &= ~1u;
    g_pc0_reason = 3;
    cpu->pc = 0;
    return 0;
  }
  if (n == 3) return psx_change_thread(cpu);
  // A zero word is a NOP, so no kernel has installed a vector and the dispatch would run through
  // empty memory.
  if (cpu->read_word(kVectorStub) == 0) {
    char text[128];
    std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", n, cpu->pc);
    trap_crash(text);
  }
  // The vector is chosen from SR as it was before the push. The handler is dispatched from here,
  // not left in pc for the caller.
  const uint32_t sr_before = sr;
  cpu->cop0[kPsxCop0Epc] = cpu->pc;
  cpu->cop0[kPsxCop0Cause] = (cpu->cop0[kPsxCop0Cause] & 0xFFFFFF83u) | 0x20u;
  sr = psx_sr_push(sr);
  psx_dispatch(cpu, psx_exception_vector(sr_before));
  return 1;
}

// ---- Breaks ---------------------------------------------------------------------------

void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
  psx_cpu_commit_pending_load(cpu);
  char text[128];
  std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  trap_crash(text);
}

// The checks come before EPC, Cause and SR are touched, so on 0 the caller can still halt with the
// state of the BREAK.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc) {
  psx_cpu_commit_pending_load(cpu);
  uint32_t& sr = cpu->cop0[kPsxCop0Sr];
  if ((sr & kPsxSrBev) || psx_get_in_exception()) return 0;
  const uint32_t w0 = cpu->read_word(kVectorStub);
  const uint32_t w1 = cpu->read_word(kVectorStub + 4);
  const uint32_t w2 = cpu->read_word(kVectorStub + 8);
  uint32_t rx = 0, target = 0;
  if (!lui_pair(w0, w1, &rx, &target) || !is_jr(w2, rx)) return 0;
  const uint32_t phys = target & 0x1FFFFFFFu;
  // The physical target must lie in the 2 MiB of RAM but above the first 64 KiB, so a stub that
  // leads to a low handler does not count: LUI 0 with ADDIU 0xC80 gives 0xC80 and is refused.
  if (phys < 0x10000u || phys > 0x1FFFFFu) return 0;
  cpu->cop0[kPsxCop0Epc] = pc;
  cpu->pc = kVectorStub;
  cpu->cop0[kPsxCop0Cause] = (cpu->cop0[kPsxCop0Cause] & exception_cause_mask()) | 0x24u;
  sr = psx_sr_push(sr);
  // bump stops at its maximum instead of wrapping to 0, so the first entry is latched once. The
  // code is the instruction's bits 6 to 25: 0x0007000D gives 0x1C00.
  if (s_break_vector_entries == 0) {
    s_break_vector_first_pc = pc;
    s_break_vector_first_code = (cpu->read_word(pc) >> 6) & 0xFFFFFu;
  }
  bump(s_break_vector_entries);
  return 1;
}

void psx_break_guest_vector_stats(uint32_t out[3]) {
  out[0] = s_break_vector_entries;
  out[1] = s_break_vector_first_pc;
  out[2] = s_break_vector_first_code;
}

int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector) {
  psx_advance_cycles(0);
  if (!no_vector && psx_break_enter_guest_vector(cpu, pc)) return 1;
  psx_break(cpu, code, pc);
}

// ---- Fatal traps --------------------------------------------------------------------------

void psx_arith_overflow(CPUState* cpu) {
  char text[64];
  std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", cpu->pc);
  trap_crash(text);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
  char text[1024];
  const uint32_t* g = cpu->gpr;
  int len = std::snprintf(text, sizeof text,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X "
                          "(hit #%d)\n  Callback table at 0x800DFEE0:",
                          address, pc, g[31], g[2], g[4], g[25], 1);
  // snprintf may return more than it wrote, so len is tested before each append; past the end, the
  // size passed on would wrap to a huge number.
  for (int i = 0; i <= 10 && len > 0 && len < static_cast<int>(sizeof text); ++i)
    len += std::snprintf(text + len, sizeof text - len, " [%d]=0x%08X", i,
                         cpu->read_word(0x800DFEE0u + 4u * i));
  if (len > 0 && len < static_cast<int>(sizeof text))
    std::snprintf(text + len, sizeof text - len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  cpu->read_word(0x800DFF0Cu), g[16], g[17], g[18]);
  trap_crash(text);
}

// ---- Jumps to addresses without code ----------------------------------------------------

void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys) {
  if (target == 0) {
    g_pc0_reason = 4;
    cpu->pc = 0;
    return;
  }
  if (target == kPsxExceptionSentinel) {
    if (psx_get_in_exception()) {
      // pc is cleared first because the jump leaves this function: the handler has returned to its
      // sentinel.
      cpu->pc = 0;
      psx_exception_longjmp();
    }
    // No asynchronous RFE resume PC is ever latched here: the address falls
    // through to the trampoline rules.
    bump(s_sentinel_unknown_dispatch);
  }
  if (phys == 0xE10u) {
    cpu->pc = 0;
    return;
  }
  if (target & 3u) misaligned_dispatch_fatal(cpu, target, phys);

  const uint32_t i0 = cpu->read_word(target);
  const uint32_t i1 = cpu->read_word(target + 4);
  const uint32_t i2 = cpu->read_word(target + 8);
  if (op_of(i0) == 2) {  // J
    // The top four bits come from the stub's own address: word 0x08008000 at 0x80010000 leads to
    // 0x80020000.
    cpu->pc = (target & 0xF0000000u) | ((i0 << 2) & 0x0FFFFFFCu);
    return;
  }
  if (op_of(i0) == 0 && (i0 & 0x3Fu) == 8u) {  // JR rs
    cpu->pc = cpu->gpr[rs_of(i0)];
    return;
  }
  // The usual form of a BIOS call stub: li t2, 0xA0; jr t2; li t1, 0x44 gives pc 0xA0 with t1 =
  // 0x44. The third word is applied by hand because the stub itself never runs.
  if (op_of(i0) == 9 && rs_of(i0) == 0 && rt_of(i0) != 0 && is_jr(i1, rt_of(i0))) {
    // ADDIU rX, r0, imm; JR rX [; ADDIU rY, r0, imm2 in the delay slot]
    if (op_of(i2) == 9 && rs_of(i2) == 0 && rt_of(i2) != 0)
      cpu->gpr[rt_of(i2)] = static_cast<uint32_t>(simm16(i2));
    cpu->pc = static_cast<uint32_t>(simm16(i0));
    return;
  }
  uint32_t rx = 0, value = 0;
  if (lui_pair(i0, i1, &rx, &value)) {
    if (is_jr(i2, rx)) {
      cpu->pc = value;
      return;
    }
    // Jump table: SLL rT, rI, 2; ADD(U) rX, rX, rT; LW rX, off(rX); JR rX
    // (or a zero word, then JR rX).
    if ((i2 & 0xFC0007FFu) == 0x80u) {
      const uint32_t rt_reg = (i2 >> 11) & 31u;
      const uint32_t ri = rt_of(i2);
      const uint32_t i3 = cpu->read_word(target + 12);
      const uint32_t i4 = cpu->read_word(target + 16);
      const uint32_t i5 = cpu->read_word(target + 20);
      const uint32_t i6 = cpu->read_word(target + 24);
      const bool add_ok = op_of(i3) == 0 && ((i3 & 0x3Fu) == 0x20u || (i3 & 0x3Fu) == 0x21u) &&
                          rs_of(i3) == rx && rt_of(i3) == rt_reg && ((i3 >> 11) & 31u) == rx;
      const bool lw_ok = op_of(i4) == 35 && rs_of(i4) == rx && rt_of(i4) == rx;
      const bool jr_ok = is_jr(i5, rx) || (i5 == 0 && is_jr(i6, rx));
      if (add_ok && lw_ok && jr_ok) {
        // Reads the entry the stub would have loaded: table 0x80050000, index 3 and offset 0x10
        // give 0x8005001C.
        cpu->pc = cpu->read_word(value + cpu->gpr[ri] * 4u + static_cast<uint32_t>(simm16(i4)));
        return;
      }
    }
  }

  g_psx_links.debug->psx_unknown_dispatch_record(target, phys, cpu->gpr[31], cpu->gpr[4],
                                                 cpu->gpr[5]);
  if (fail_fast_unknown_dispatch()) {
    psx_crash_trace_dump("fail_fast_unknown_dispatch");
    // The message is cut to 255 characters, like every crash line of its
    // kind; the advice at its end may be cut with it.
    char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(text, sizeof text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X "
                  "a1=0x%08X — see psx_last_run_report.json\n(recompiler discovery gap: if addr "
                  "is BIOS ROM, seed it — recompiler/seeds/ — and regen; "
                  "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  target, phys, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
#pragma GCC diagnostic pop
    trap_crash(text);
  }
  g_pc0_reason = 4;
  cpu->pc = 0;
}

// ---- Call-bail ledger -------------------------------------------------------------------

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
  if (!s_first_bail.latched) {
    s_first_bail = {1, site_ra, wild_pc, site_sp, guest_sp, frame_low(),
                    static_cast<uint32_t>(psx_get_in_exception())};
  }
  // Ten bits of the mixed key pick one of the 1024 slots; a key may sit up to 15 slots further,
  // wrapping at the end: home 1020 covers 1020 to 1023 and 0 to 11.
  const uint32_t home = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & 0x3FFu;
  for (uint32_t i = 0; i < 16; ++i) {
    BailEntry& e = s_bail_ledger[(home + i) & 0x3FFu];
    // Entries are not removed, so a free slot proves the pair is new: it would have been stored
    // here or earlier.
    if (!e.used) {
      e = {site_ra, wild_pc, site_sp, guest_sp, 1, frame_low(), 1};
      ++s_bail_distinct;
      return;
    }
    if (e.site_ra == site_ra && e.wild_pc == wild_pc) {
      ++e.count;
      return;
    }
  }
  // All 16 slots hold other pairs: the bail is added to the home entry, which keeps the total
  // right but credits another pair, and distinct does not grow.
  ++s_bail_ledger[home].count;
}

void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp,
                         uint32_t* guest_sp, uint64_t* count, uint32_t* distinct) {
  const BailEntry* best = nullptr;
  for (const BailEntry& e : s_bail_ledger)
    if (e.used && (!best || e.count > best->count)) best = &e;
  if (site_ra) *site_ra = best ? best->site_ra : 0;
  if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
  if (site_sp) *site_sp = best ? best->site_sp : 0;
  if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
  if (count) *count = best ? best->count : 0;
  if (distinct) *distinct = s_bail_distinct;
}

void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  // Catches the moment of change: if ra was already 1 before, the cause ran earlier and nothing is
  // latched.
  if (s_ra_tripwire.latched || cpu->gpr[31] != 1 || prev_ra == 1) return;
  s_ra_tripwire = {1,           site, pc, prev_ra, frame_low(), static_cast<uint32_t>(psx_get_in_exception()),
                   cpu->gpr[29]};
}
