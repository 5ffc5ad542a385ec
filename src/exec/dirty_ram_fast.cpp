// The interpreter's fast path: instructions decoded once per page of RAM,
// run with the same effects, in the same order, as the general step.
#include "exec/dirty_ram_fast.h"

#include <cstring>

#include "base/env_switch.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_icache.h"
#include "core/timed_loads.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_step.h"
#include "exec/exec_sites.h"
#include "mods/runtime/mod_runtime.h"

namespace {

// What a decoded instruction does.
enum Kind : uint8_t {
  // Register arithmetic, issue step, rd written directly.
  kSll, kSrl, kSra, kSllv, kSrlv, kSrav,
  kAdd, kAddu, kSub, kSubu, kAnd, kOr, kXor, kNor, kSlt, kSltu,
  // The multiply/divide unit.
  kMfhi, kMflo, kMthi, kMtlo, kMult, kMultu, kDiv, kDivu,
  // Immediate arithmetic, rt written directly.
  kAddi, kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui,
  // Loads (no issue step; their own timing) and stores.
  kLb, kLbu, kLh, kLhu, kLw, kLwl, kLwr,
  kSb, kSh, kSw, kSwl, kSwr,
  // Control transfers with a delay slot.
  kBeq, kBne, kBlez, kBgtz, kBltz, kBgez, kJ, kJr,
  // Everything else: the general step.
  kGeneral,
};
constexpr uint8_t kFirstTransfer = kBeq;

// One decoded instruction word.
struct Op {
  uint32_t gen;   // the page generation it was decoded under (0: never)
  uint32_t imm;   // sign- or zero-extended immediate, LUI value, branch offset << 2, J target bits, shift
  uint8_t kind;
  uint8_t rs, rt, rd;
  uint8_t clear[3];  // load_stall entries the issue step clears (repeated to fill)
  uint8_t clears;    // 0: the issue step clears none
};

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPageOps = kPageBytes / 4;
constexpr uint32_t kPages = kPsxRamCapacity / kPageBytes;

// The decoded words of one page of RAM.
struct Page {
  uint32_t gen = 1;       // raised to drop every decoded word at once
  uint32_t exec_gen = 0;  // g_dirty_ram_exec_gen of the page when last validated
  Op ops[kPageOps] = {};
};

Page* s_pages[kPages] = {};

// The page's decoded words, valid under the page's present executed-code
// generation (a store since, the boot reset or a restore drops them).
Page* page_of(uint32_t page) {
  Page* pg = s_pages[page];
  if (!pg) {
    pg = new Page();
    pg->exec_gen = g_dirty_ram_exec_gen[page];
    s_pages[page] = pg;
  } else if (pg->exec_gen != g_dirty_ram_exec_gen[page]) {
    pg->exec_gen = g_dirty_ram_exec_gen[page];
    ++pg->gen;
  }
  return pg;
}

inline uint32_t sext16(uint32_t insn) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(insn & 0xFFFFu)));
}

// The issue step's role of an instruction (which registers it touches).
uint8_t role_of(uint32_t insn) {
  const uint32_t op = insn >> 26;
  if (op == 0) return kExecRoleSpecial[insn & 0x3Fu];
  if (op == 1) {
    const uint32_t rt = (insn >> 16) & 31u;
    return (rt == 16 || rt == 17) ? 9 : 1;
  }
  return kExecRoleOp[op];
}

Kind kind_of(uint32_t insn) {
  const uint32_t op = insn >> 26;
  switch (op) {
    case 0x00:
      switch (insn & 0x3Fu) {
        case 0x00: return kSll;
        case 0x02: return kSrl;
        case 0x03: return kSra;
        case 0x04: return kSllv;
        case 0x06: return kSrlv;
        case 0x07: return kSrav;
        case 0x08: return kJr;
        case 0x10: return kMfhi;
        case 0x11: return kMthi;
        case 0x12: return kMflo;
        case 0x13: return kMtlo;
        case 0x18: return kMult;
        case 0x19: return kMultu;
        case 0x1A: return kDiv;
        case 0x1B: return kDivu;
        case 0x20: return kAdd;
        case 0x21: return kAddu;
        case 0x22: return kSub;
        case 0x23: return kSubu;
        case 0x24: return kAnd;
        case 0x25: return kOr;
        case 0x26: return kXor;
        case 0x27: return kNor;
        case 0x2A: return kSlt;
        case 0x2B: return kSltu;
        default: return kGeneral;
      }
    case 0x01: {
      const uint32_t rt = (insn >> 16) & 31u;
      return rt == 0 ? kBltz : rt == 1 ? kBgez : kGeneral;
    }
    case 0x02: return kJ;
    case 0x04: return kBeq;
    case 0x05: return kBne;
    case 0x06: return kBlez;
    case 0x07: return kBgtz;
    case 0x08: return kAddi;
    case 0x09: return kAddiu;
    case 0x0A: return kSlti;
    case 0x0B: return kSltiu;
    case 0x0C: return kAndi;
    case 0x0D: return kOri;
    case 0x0E: return kXori;
    case 0x0F: return kLui;
    case 0x20: return kLb;
    case 0x21: return kLh;
    case 0x22: return kLwl;
    case 0x23: return kLw;
    case 0x24: return kLbu;
    case 0x25: return kLhu;
    case 0x26: return kLwr;
    case 0x28: return kSb;
    case 0x29: return kSh;
    case 0x2A: return kSwl;
    case 0x2B: return kSw;
    case 0x2E: return kSwr;
    default: return kGeneral;
  }
}

void decode(Op& o, uint32_t insn, uint32_t gen) {
  o.gen = gen;
  o.kind = kind_of(insn);
  o.rs = static_cast<uint8_t>((insn >> 21) & 31u);
  o.rt = static_cast<uint8_t>((insn >> 16) & 31u);
  o.rd = static_cast<uint8_t>((insn >> 11) & 31u);
  switch (o.kind) {
    case kSll: case kSrl: case kSra: o.imm = (insn >> 6) & 31u; break;
    case kAndi: case kOri: case kXori: o.imm = insn & 0xFFFFu; break;
    case kLui: o.imm = (insn & 0xFFFFu) << 16; break;
    case kJ: o.imm = (insn & 0x03FFFFFFu) << 2; break;
    case kBeq: case kBne: case kBlez: case kBgtz: case kBltz: case kBgez:
      o.imm = sext16(insn) << 2;
      break;
    default: o.imm = sext16(insn); break;
  }
  // The registers whose load shadow the issue step ends (register 0 never).
  const uint8_t role = role_of(insn);
  uint8_t list[4];
  int k = 0;
  if ((role & 1) && o.rs) list[k++] = o.rs;
  if ((role & 2) && o.rt) list[k++] = o.rt;
  if ((role & 4) && o.rd) list[k++] = o.rd;
  if (role & 8) list[k++] = 31;
  o.clears = static_cast<uint8_t>(k);
  for (int i = 0; i < 3; ++i) o.clear[i] = k ? list[i < k ? i : k - 1] : 0;
}

// The executed-code bitmaps of the word at phys (below the RAM size,
// aligned), as the general step's prologue marks them.
inline void mark_executed(uint32_t phys) {
  const uint32_t w = phys >> 2;
  uint32_t& words = g_dirty_ram_exec_pc_bitmap[w >> 5];
  const uint32_t bit = 1u << (w & 31u);
  if (!(words & bit)) {
    words |= bit;
    const uint32_t page = phys >> 12;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
  }
}

// The issue step of a decoded instruction (exec_issue_step outside exact timing).
[[gnu::always_inline]] inline void issue(CPUState* cpu, const Op& o) {
  uint8_t* const ls = cpu->load_stall;
  uint8_t& shadow = ls[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32];
  if (shadow)
    --shadow;
  else
    exec_charge_issue_cycle();
  if (o.clears) {
    ls[o.clear[0]] = 0;
    ls[o.clear[1]] = 0;
    ls[o.clear[2]] = 0;
  }
  const uint32_t t = cpu->load_reg <= 32 ? cpu->load_reg : 32;
  ls[t] = static_cast<uint8_t>(cpu->load_latency);
  cpu->last_load_reg = static_cast<uint8_t>(t);
  cpu->load_reg = 32;
  cpu->stall_check_reg = static_cast<uint8_t>((t & 31) | cpu->stall_check_reg);
}

// The prologue's load-delay aging.
[[gnu::always_inline]] inline void age_pending_load(CPUState* cpu) {
  if (cpu->pending_load_reg != 0) {
    if (cpu->pending_load_armed == 0) {
      cpu->pending_load_armed = 1;
    } else {
      if (cpu->pending_load_reg < 32) cpu->gpr[cpu->pending_load_reg] = cpu->pending_load_value;
      cpu->gpr[0] = 0;
      cpu->pending_load_reg = 0;
      cpu->pending_load_armed = 0;
    }
  }
}

// A direct register write cancels that register's pending load.
[[gnu::always_inline]] inline void direct_write(CPUState* cpu, uint32_t reg) {
  if (reg != 0 && reg == cpu->pending_load_reg) {
    cpu->pending_load_reg = 0;
    cpu->pending_load_armed = 0;
  }
}

inline bool icache_consulted() { return g_psx_icache_active != 0; }

// The mod runtime may map a load or store address (its hook flag is read at
// the access, as the general step does).
[[gnu::always_inline]] inline uint32_t mapped(CPUState* cpu, uint32_t pc, uint32_t address) {
  if (g_psx_mod_instruction_hooks) {
    uint32_t insn = 0;
    std::memcpy(&insn, g_psx_ram + (pc & 0x1FFFFFFFu), 4);
    return psx_mod_memory_address(cpu, pc, insn, address);
  }
  return address;
}

inline uint32_t load_word(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt, bool load_delay) {
  if (exec_ram_fast_path(address)) return exec_fast_ram_word(cpu, address, base, rt, load_delay);
  return psx_cyc_load_word_slow(cpu, address, rt, 1u << base);
}

inline uint32_t load_half(CPUState* cpu, uint32_t address, uint32_t base, uint32_t rt, bool load_delay) {
  if (exec_ram_fast_path(address)) return exec_fast_ram_half(cpu, address, base, rt, load_delay);
  return psx_cyc_load_half_slow(cpu, address, rt, 1u << base) & 0xFFFFu;
}

// Outcome of one non-transfer operation.
enum Step : int {
  kStepNext = 0,    // continue sequentially
  kStepTrap = 1,    // an exception redirected execution (cpu->pc)
  kStepHost = 2,    // continue sequentially; the operation called out (host code may have run)
};

// The operation of an arithmetic, multiply/divide, load or store instruction
// (no transfers): the issue step, the instruction, the load-delay step.
[[gnu::always_inline]] inline int operate(CPUState* cpu, const Op& o, uint32_t pc, bool load_delay) {
  uint32_t* const r = cpu->gpr;
  const uint32_t rs = o.rs, rt = o.rt, rd = o.rd;
  switch (o.kind) {
    case kSll: issue(cpu, o); r[rd] = r[rt] << o.imm; break;
    case kSrl: issue(cpu, o); r[rd] = r[rt] >> o.imm; break;
    case kSra: issue(cpu, o); r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> o.imm); break;
    case kSllv: issue(cpu, o); r[rd] = r[rt] << (r[rs] & 31u); break;
    case kSrlv: issue(cpu, o); r[rd] = r[rt] >> (r[rs] & 31u); break;
    case kSrav: issue(cpu, o); r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31u)); break;
    case kAdd: {
      issue(cpu, o);
      const uint32_t s = r[rs], t = r[rt], v = s + t;
      r[rd] = v;
      r[0] = 0;
      if (!(((s ^ v) & (t ^ v)) >> 31)) direct_write(cpu, rd);
      return kStepNext;
    }
    case kAddu: issue(cpu, o); r[rd] = r[rs] + r[rt]; break;
    case kSub: {
      issue(cpu, o);
      const uint32_t s = r[rs], t = r[rt], v = s - t;
      r[rd] = v;
      r[0] = 0;
      if (!(((s ^ t) & (s ^ v)) >> 31)) direct_write(cpu, rd);
      return kStepNext;
    }
    case kSubu: issue(cpu, o); r[rd] = r[rs] - r[rt]; break;
    case kAnd: issue(cpu, o); r[rd] = r[rs] & r[rt]; break;
    case kOr: issue(cpu, o); r[rd] = r[rs] | r[rt]; break;
    case kXor: issue(cpu, o); r[rd] = r[rs] ^ r[rt]; break;
    case kNor: issue(cpu, o); r[rd] = ~(r[rs] | r[rt]); break;
    case kSlt: issue(cpu, o); r[rd] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1u : 0u; break;
    case kSltu: issue(cpu, o); r[rd] = r[rs] < r[rt] ? 1u : 0u; break;
    case kMfhi: issue(cpu, o); psx_muldiv_stall(cpu); r[rd] = cpu->hi; break;
    case kMflo: issue(cpu, o); psx_muldiv_stall(cpu); r[rd] = cpu->lo; break;
    case kMthi: issue(cpu, o); cpu->hi = r[rs]; r[0] = 0; return kStepNext;
    case kMtlo: issue(cpu, o); cpu->lo = r[rs]; r[0] = 0; return kStepNext;
    case kMult: {
      issue(cpu, o);
      const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[rs])) *
                        static_cast<int64_t>(static_cast<int32_t>(r[rt]));
      psx_muldiv_set(cpu, psx_mult_latency_s(static_cast<int32_t>(r[rs])));
      cpu->lo = static_cast<uint32_t>(p);
      cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
      r[0] = 0;
      return kStepNext;
    }
    case kMultu: {
      issue(cpu, o);
      const uint64_t p = static_cast<uint64_t>(r[rs]) * static_cast<uint64_t>(r[rt]);
      psx_muldiv_set(cpu, psx_mult_latency_u(r[rs]));
      cpu->lo = static_cast<uint32_t>(p);
      cpu->hi = static_cast<uint32_t>(p >> 32);
      r[0] = 0;
      return kStepNext;
    }
    case kDiv: {
      issue(cpu, o);
      const int32_t n = static_cast<int32_t>(r[rs]);
      const int32_t d = static_cast<int32_t>(r[rt]);
      if (d == 0) {
        cpu->hi = r[rs];
        cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
      } else if (r[rs] == 0x80000000u && d == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
      } else {
        cpu->lo = static_cast<uint32_t>(n / d);
        cpu->hi = static_cast<uint32_t>(n % d);
      }
      psx_muldiv_set(cpu, 37);
      r[0] = 0;
      return kStepNext;
    }
    case kDivu: {
      issue(cpu, o);
      if (r[rt] == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = r[rs];
      } else {
        cpu->lo = r[rs] / r[rt];
        cpu->hi = r[rs] % r[rt];
      }
      psx_muldiv_set(cpu, 37);
      r[0] = 0;
      return kStepNext;
    }
    case kAddi: {
      issue(cpu, o);
      const uint32_t s = r[rs], v = s + o.imm;
      r[rt] = v;
      r[0] = 0;
      if (!(((s ^ v) & (o.imm ^ v)) >> 31)) direct_write(cpu, rt);
      return kStepNext;
    }
    case kAddiu: issue(cpu, o); r[rt] = r[rs] + o.imm; r[0] = 0; direct_write(cpu, rt); return kStepNext;
    case kSlti: issue(cpu, o); r[rt] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(o.imm) ? 1u : 0u; r[0] = 0; direct_write(cpu, rt); return kStepNext;
    case kSltiu: issue(cpu, o); r[rt] = r[rs] < o.imm ? 1u : 0u; r[0] = 0; direct_write(cpu, rt); return kStepNext;
    case kAndi: issue(cpu, o); r[rt] = r[rs] & o.imm; r[0] = 0; direct_write(cpu, rt); return kStepNext;
    case kOri: issue(cpu, o); r[rt] = r[rs] | o.imm; r[0] = 0; direct_write(cpu, rt); return kStepNext;
    case kXori: issue(cpu, o); r[rt] = r[rs] ^ o.imm; r[0] = 0; direct_write(cpu, rt); return kStepNext;
    case kLui: issue(cpu, o); r[rt] = o.imm; r[0] = 0; direct_write(cpu, rt); return kStepNext;

    case kLw: {
      const uint32_t old_rt = r[rt];
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      if (address & 3u) {
        exec_address_error(cpu, pc, address, false);
        return kStepTrap;
      }
      const bool ram = exec_ram_fast_path(address);
      r[rt] = ram ? exec_fast_ram_word(cpu, address, rs, rt, load_delay)
                  : psx_cyc_load_word_slow(cpu, address, rt, 1u << rs);
      r[0] = 0;
      if (rt != 0) exec_delay_loaded_value(cpu, rt, old_rt);
      return ram ? kStepNext : kStepHost;
    }
    case kLh: case kLhu: {
      const uint32_t old_rt = r[rt];
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      if (address & 1u) {
        exec_address_error(cpu, pc, address, false);
        return kStepTrap;
      }
      const bool ram = exec_ram_fast_path(address);
      const uint32_t v = load_half(cpu, address, rs, rt, load_delay);
      r[rt] = o.kind == kLh ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
      r[0] = 0;
      if (rt != 0) exec_delay_loaded_value(cpu, rt, old_rt);
      return ram ? kStepNext : kStepHost;
    }
    case kLb: case kLbu: {
      const uint32_t old_rt = r[rt];
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      const uint32_t v = psx_cyc_load_byte(cpu, address, rt, 1u << rs) & 0xFFu;
      r[rt] = o.kind == kLb ? static_cast<uint32_t>(static_cast<int8_t>(v)) : v;
      r[0] = 0;
      if (rt != 0) exec_delay_loaded_value(cpu, rt, old_rt);
      return kStepHost;
    }
    case kLwl: case kLwr: {
      const uint32_t old_rt = r[rt];
      const uint32_t b = (cpu->pending_load_reg == rt && rt != 0) ? cpu->pending_load_value : r[rt];
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      const bool ram = exec_ram_fast_path(address & ~3u);
      const uint32_t w = load_word(cpu, address & ~3u, rs, rt, load_delay);
      const uint32_t k = address & 3u;
      uint32_t v;
      if (o.kind == kLwl) {
        static constexpr uint32_t kKeep[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};
        v = (w << (24 - 8 * k)) | (b & kKeep[k]);
      } else {
        static constexpr uint32_t kKeep[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
        v = (w >> (8 * k)) | (b & kKeep[k]);
      }
      r[rt] = v;
      r[0] = 0;
      if (rt != 0) exec_delay_loaded_value(cpu, rt, old_rt);
      return ram ? kStepNext : kStepHost;
    }

    case kSb: {
      issue(cpu, o);
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      g_debug_last_store_pc = pc;
      cpu->write_byte(address, r[rt] & 0xFFu);
      return kStepHost;
    }
    case kSh: {
      issue(cpu, o);
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      if (address & 1u) {
        exec_address_error(cpu, pc, address, true);
        return kStepTrap;
      }
      g_debug_last_store_pc = pc;
      cpu->write_half(address, r[rt] & 0xFFFFu);
      return kStepHost;
    }
    case kSw: {
      issue(cpu, o);
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      if (address & 3u) {
        exec_address_error(cpu, pc, address, true);
        return kStepTrap;
      }
      g_debug_last_store_pc = pc;
      cpu->write_word(address, r[rt]);
      return kStepHost;
    }
    case kSwl: case kSwr: {
      issue(cpu, o);
      const uint32_t address = mapped(cpu, pc, r[rs] + o.imm);
      const uint32_t v = r[rt];
      const uint32_t aligned = address & ~3u;
      const uint32_t k = address & 3u;
      const uint32_t w = cpu->read_word(aligned);
      uint32_t out;
      if (o.kind == kSwl) {
        static constexpr uint32_t kKeep[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};
        out = (v >> (24 - 8 * k)) | (w & kKeep[k]);
      } else {
        static constexpr uint32_t kKeep[4] = {0, 0x000000FFu, 0x0000FFFFu, 0x00FFFFFFu};
        out = (v << (8 * k)) | (w & kKeep[k]);
      }
      g_debug_last_store_pc = pc;
      cpu->write_word(aligned, out);
      return kStepHost;
    }
    default:
      __builtin_unreachable();
  }
  // Register-arithmetic writers of rd.
  r[0] = 0;
  direct_write(cpu, rd);
  return kStepNext;
}

inline bool load_delay_on() {
  static const bool on = psx_load_delay_enabled() != 0;
  return on;
}

}  // namespace

bool dirty_ram_fast_enabled() {
  static const bool on = psx::env_first("PSX_INTERP_FAST") != '0';
  return on;
}

bool dirty_ram_fast_ready() {
  return !g_psx_mod_instruction_hooks && !g_psx_mod_immediate_live &&
         !g_psx_cpu_step_boundary_callback && !g_input_instruction_histogram_active &&
         !g_ls_replay_active;
}

void dirty_ram_fast_reset_for_tests() {
  for (Page*& pg : s_pages) {
    delete pg;
    pg = nullptr;
  }
}

int dirty_ram_fast_run(CPUState* cpu, DirtyFastRun* run) {
  const bool load_delay = load_delay_on();
  uint32_t a = run->a;  // guest address; its RAM index is a AND 0x1FFFFFFF
  uint32_t n = run->n;
  const uint32_t stop_pc = run->stop_pc;
  const uint32_t pnum = (a & 0x1FFFFFFFu) >> 12;
  Page* pg = page_of(pnum);
  uint32_t epoch = g_dirty_ram_exec_epoch;
  uint64_t clock = psx_cycle_count;
  uint32_t* const r = cpu->gpr;

  for (;;) {
    // Host code that ran since the last instruction (a store, a device
    // service at a charge) may have rewritten code or switched a mode on.
    if (__builtin_expect(g_dirty_ram_exec_epoch != epoch, 0)) {
      epoch = g_dirty_ram_exec_epoch;
      pg = page_of(pnum);
    }
    if (__builtin_expect(psx_cycle_count != clock, 0)) {
      clock = psx_cycle_count;
      if (!dirty_ram_fast_ready()) break;
    }
    Op* o = &pg->ops[(a >> 2) & (kPageOps - 1)];
    if (__builtin_expect(o->gen != pg->gen, 0)) {
      const uint32_t phys = a & 0x1FFFFFFFu;
      uint32_t insn;
      std::memcpy(&insn, g_psx_ram + phys, 4);
      decode(*o, insn, pg->gen);
      mark_executed(phys);
    }
    if (o->kind == kGeneral) break;

    // Prologue: load-delay aging, then the instruction cache's fetch. (A
    // mode that host code switches on during a fetch miss acts from the next
    // instruction on: the rest of this one reads its flags where the general
    // step reads them.)
    age_pending_load(cpu);
    if (icache_consulted() && !psx_icache_holds(a)) psx_icache_fetch_miss(cpu, a);

    if (o->kind < kFirstTransfer) {
      const int s = operate(cpu, *o, a, load_delay);
      ++g_dirty_ram_insns_run;
      ++n;
      if (s == kStepTrap) {
        run->n = n;
        return kFastTransfer;
      }
      const uint32_t next = a + 4;
      if (s == kStepHost && !dirty_ram_fast_ready()) {
        run->n = n;
        run->next = next;
        return kFastSequential;
      }
      if ((next & (kPageBytes - 1)) == 0 || next == stop_pc || n == kDirtyRamInstructionGuard) {
        run->n = n;
        run->next = next;
        return kFastSequential;
      }
      a = next;
      continue;
    }

    // A control transfer: the issue step, the condition, the delay slot.
    issue(cpu, *o);
    bool taken = true;
    uint32_t target;
    switch (o->kind) {
      case kBeq: taken = r[o->rs] == r[o->rt]; break;
      case kBne: taken = r[o->rs] != r[o->rt]; break;
      case kBlez: taken = static_cast<int32_t>(r[o->rs]) <= 0; break;
      case kBgtz: taken = static_cast<int32_t>(r[o->rs]) > 0; break;
      case kBltz: taken = static_cast<int32_t>(r[o->rs]) < 0; break;
      case kBgez: taken = static_cast<int32_t>(r[o->rs]) >= 0; break;
      default: break;
    }
    if (o->kind == kJ) {
      target = ((a + 4) & 0xF0000000u) | o->imm;
    } else if (o->kind == kJr) {
      target = r[o->rs];
      if (target & 3u) {
        exec_address_error(cpu, a, target, false);
        ++g_dirty_ram_insns_run;
        run->n = n + 1;
        return kFastTransfer;
      }
    } else {
      target = taken ? a + 4 + o->imm : a + 8;
    }
    const uint32_t slot = a + 4;

    // The slot runs here when it is a plain instruction on the same page and
    // nothing switched a mode on since; otherwise as the general step runs it.
    bool general_slot = (slot & (kPageBytes - 1)) == 0;
    Op* so = nullptr;
    if (!general_slot) {
      if (__builtin_expect(g_dirty_ram_exec_epoch != epoch, 0)) {
        epoch = g_dirty_ram_exec_epoch;
        pg = page_of(pnum);
      }
      if (__builtin_expect(psx_cycle_count != clock, 0)) {
        clock = psx_cycle_count;
        general_slot = !dirty_ram_fast_ready();
      }
    }
    if (!general_slot) {
      so = &pg->ops[(slot >> 2) & (kPageOps - 1)];
      if (so->gen != pg->gen) {
        const uint32_t phys = slot & 0x1FFFFFFFu;
        uint32_t insn;
        std::memcpy(&insn, g_psx_ram + phys, 4);
        decode(*so, insn, pg->gen);
        mark_executed(phys);
      }
      general_slot = so->kind >= kFirstTransfer;
    }
    int redirected;
    if (general_slot) {
      redirected = exec_delay_slot(cpu, slot, target, taken ? 1 : 0);
      if (g_unsupported_seen) {
        cpu->pc = target;
        run->n = n;
        return kFastRefused;
      }
    } else {
      age_pending_load(cpu);
      if (icache_consulted() && !psx_icache_holds(slot)) psx_icache_fetch_miss(cpu, slot);
      const int s = operate(cpu, *so, slot, load_delay);
      ++g_dirty_ram_insns_run;
      if (cop0_slot.active) cop0_slot.active = 0;
      redirected = s == kStepTrap;
    }
    if (!redirected) cpu->pc = target;
    ++g_dirty_ram_insns_run;
    run->n = n + 1;
    return kFastTransfer;
  }
  run->a = a;
  run->n = n;
  return kFastGeneral;
}
