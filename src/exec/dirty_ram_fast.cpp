// The interpreter's fast path: instructions decoded once per page of RAM,
// run with the same effects, in the same order, as the general step.
#include "exec/dirty_ram_fast.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/env_switch.h"
#include "base/fnv64.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/crash_trace.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_video_timing.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"
#include "exec/counting_shape.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_step.h"
#include "exec/exec_links.h"
#include "exec/exec_sites.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp_alu_lean.h"

// The instruction count at the interpreter's last branch pump
// (dirty_ram_interp.cpp).
extern uint64_t s_last_dirty_irq_pump_insns;

namespace {

// What a decoded instruction does. The kinds the quiet run takes come
// first (arithmetic, then the transfers), so that one comparison tells them.
enum Kind : uint8_t {
  // Register arithmetic, issue step, rd written directly.
  kSll, kSrl, kSra, kSllv, kSrlv, kSrav,
  kAdd, kAddu, kSub, kSubu, kAnd, kOr, kXor, kNor, kSlt, kSltu,
  // Immediate arithmetic, rt written directly.
  kAddi, kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui,
  // Arithmetic whose result goes to register 0: only its issue step.
  kNop,
  // Control transfers with a delay slot.
  kBeq, kBne, kBlez, kBgtz, kBltz, kBgez, kJ, kJr,
  // The multiply/divide unit.
  kMfhi, kMflo, kMthi, kMtlo, kMult, kMultu, kDiv, kDivu,
  // Loads (no issue step; their own timing) and stores.
  kLb, kLbu, kLh, kLhu, kLw, kLwl, kLwr,
  kSb, kSh, kSw, kSwl, kSwr,
  // A call (JAL): made by the general step, or by the blocks engine at the
  // end of a block (see make_call).
  kJal,
  // Everything else: the general step.
  kGeneral,
};
constexpr uint8_t kFirstTransfer = kBeq;
constexpr bool is_transfer(uint32_t kind) { return kind >= kFirstTransfer && kind <= kJr; }
constexpr bool is_plain_store(uint32_t kind) { return kind >= kSb && kind <= kSw; }
// An ALU word's variant for the PGXP rules (pgxp_detail::alu_variant), from
// its kind instead of its function bits.
template <pgxp_detail::AluForm F>
[[gnu::always_inline]] inline uint32_t form_variant(uint32_t kind) {
  if constexpr (F == pgxp_detail::AluForm::kShift) {
    static_assert(uint32_t{kSrl} - kSll == uint32_t{pgxp_detail::kShiftRight} &&
                  uint32_t{kSra} - kSll == uint32_t{pgxp_detail::kShiftArith} && kSll == 0 && kSllv == kSll + 3);
    return kind >= kSllv ? kind - kSllv : kind;
  } else if constexpr (F == pgxp_detail::AluForm::kAddSub) {
    return kind >= kSub ? 1u : 0u;
  } else if constexpr (F == pgxp_detail::AluForm::kBitwise) {
    return kind == kOr ? 1u : 0u;
  } else {
    return 0;
  }
}

// One decoded instruction word, as four words (read as such, so that the
// byte stores of the load-timing model do not make the compiler read the
// record again).
struct Op {
  uint32_t imm;  // sign- or zero-extended immediate, LUI value, branch offset << 2, J target bits, shift
  uint32_t gen;  // the page generation it was decoded under (0: never)
  uint32_t f;    // kind | rs << 8 | rt << 16 | rd << 24
  uint32_t c;    // the load_stall entries the issue step clears (three bytes, repeated to
                 // fill) | their count << 24 (0: none)
};

// The fields of a decoded word, in locals.
struct D {
  uint32_t kind, rs, rt, rd, imm, c;
};
[[gnu::always_inline]] inline D view(const Op& o) {
  const uint32_t f = o.f;
  return D{f & 0xFFu, (f >> 8) & 0xFFu, (f >> 16) & 0xFFu, f >> 24, o.imm, o.c};
}

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPageOps = kPageBytes / 4;
constexpr uint32_t kPages = kPsxRamCapacity / kPageBytes;

// The length of the run of plain arithmetic (quiet kinds that are not
// transfers) that starts at a word, counted over decoded words only and
// kept under the page's structure generation it was measured under (0: not
// measured).
struct Run {
  uint32_t gen;
  uint16_t m;
  uint16_t tail;   // 1: a transfer the quiet run takes follows (not JR), with a plain delay slot on the page
  // gen when the blocks engine may take the run with its transfer as a
  // block of fewer than 64 words (tail, m below 62), else 0: with mgen
  // beside it, the one key the engine compares (see run_blocks_as).
  uint32_t bgen;
  // The page generation under which the run's words (its transfer and slot
  // with tail) were last all marked executed (see Page::sgen).
  uint32_t mgen;
  uint32_t clear;  // the registers whose load shadows the run's issue steps end (a bit each)
  uint32_t xclear; // with tail: the registers whose shadows the transfer and its slot end
  // The instruction cache held the block's words, fetched from the address
  // in the low half, at the host epoch in the high half (see s_host_epoch;
  // 0: not known).
  uint64_t ic_key;
};
static_assert(sizeof(Run) == 32 && offsetof(Run, mgen) == offsetof(Run, bgen) + 4, "bgen and mgen read as one key");

// The engine's key of a run (bgen | mgen << 32).
[[gnu::always_inline]] inline uint64_t block_key(const Run& rn) {
  uint64_t k;
  std::memcpy(&k, &rn.bgen, sizeof k);
  return k;
}

// The block the blocks engine may run from a word when the run there ends at
// a RAM load (see measure_load_block), kept under the page generation it was
// measured under and the run's own measure (0: not measured): its words |
// its cycles << 8 (0: none). (Beside the runs, which it would make larger.)
struct LoadBlock {
  uint32_t gen, m;
  uint32_t mgen;  // as Run::mgen, for the block's words
  uint32_t lb;
  // With a second load: the cycles of the block's words before it (0: one
  // load) | 1 << 8 when a load of the block reads a byte | the issue steps
  // left in the last load's shadow at the block's end << 9 | that load's
  // register << 16 | the place of two loads back to back, plus one, << 24;
  // kStoreBlock for a block of stores (no load).
  uint32_t second;
  // A block whose transfer is JR: its register (no word before the
  // transfer writes it, so its target's alignment is asked when the block
  // is entered); 0 otherwise (register 0 holds an aligned target).
  uint32_t jr;
  // With loads back to back: their number less two | the place among them,
  // plus one, of the load that gives the block's JR its target (whose value
  // is then asked at the first of them) << 4; 0 for two and no such load.
  uint32_t chain;
};
constexpr uint32_t kStoreBlock = 1u << 12;

// Raised whenever host code may have run (the fast path's entry, every call
// out): the instruction cache only changes in host code, so what it held at
// one epoch it still holds while the epoch stays.
// (Kept below 2^32, see next_host_epoch: a run's instruction-cache key is
// the epoch << 32 | the address.)
uint64_t s_host_epoch = 1;

// Whether nothing on the store path is live (psx_store_hooks_quiet), asked
// at the first store after host code may have run (-1: not asked since; the
// runner's fill forgets it). Only host code switches what it asks.
int8_t s_store_hooks = -1;

[[gnu::always_inline]] inline bool store_hooks_quiet() {
  if (__builtin_expect(s_store_hooks < 0, 0)) s_store_hooks = psx_store_hooks_quiet() ? 1 : 0;
  return s_store_hooks != 0;
}

// The decoded words of one page of RAM.
//
// Two generations: `gen` moves with every clear of the page's executed-code
// bits (a record valid under it has its word marked executed), `sgen` only
// when a word the page's runs and blocks were measured over may have
// changed. A store the blocks engine makes itself into the page it runs on,
// into a word with no record of the structure (one valid under a page
// generation from `sbase` on), clears the bits but changes no such word: the
// runs and blocks stay (their words are marked again as they run), the
// records are taken back one by one as before.
struct Page {
  uint32_t gen = 1;       // raised to drop every decoded word at once
  uint32_t exec_gen = 0;  // g_dirty_ram_exec_gen of the page when last validated
  uint32_t sgen = 1;      // the structure generation of runs and load blocks
  uint32_t sbase = 1;     // the first page generation of the present structure
  Op ops[kPageOps] = {};
  Run runs[kPageOps] = {};
  LoadBlock lbs[kPageOps] = {};
  // The instruction word each record was decoded from: a store into the
  // page drops every record (the page generation moves), but a record whose
  // word is still the one in RAM is taken back as it is.
  uint32_t raw[kPageOps] = {};
};

Page* s_pages[kPages] = {};

// Every run and load block of the page is measured again; records valid
// under the present page generation stay part of the structure.
inline void drop_structure(Page* pg) {
  ++pg->sgen;
  pg->sbase = pg->gen;
}

// Whether a record is part of the structure that began at page generation
// sbase (a run or block measured since may hold its word).
[[gnu::always_inline]] inline bool held(const Op& o, uint32_t sbase) {
  return o.gen != 0 && o.gen - sbase < 0x80000000u;
}

// Whether the record is part of the page's present structure.
[[gnu::always_inline]] inline bool in_structure(const Page* pg, const Op& o) { return held(o, pg->sbase); }

// Raises the host epoch; before it would no longer fit a run's key, every
// key is forgotten and the epochs start again.
inline void next_host_epoch() {
  if (__builtin_expect(++s_host_epoch == 0xFFFFFFFFull, 0)) {
    for (Page* pg : s_pages)
      if (pg)
        for (Run& rn : pg->runs) rn.ic_key = 0;
    s_host_epoch = 1;
  }
}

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
    drop_structure(pg);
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
    case 0x03: return kJal;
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
  uint32_t kind = kind_of(insn);
  const uint32_t rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u, rd = (insn >> 11) & 31u;
  // (So that no other kind the quiet run takes writes register 0.)
  if ((kind <= kSltu && rd == 0) || (kind >= kAddi && kind <= kLui && rt == 0)) kind = kNop;
  o.f = kind | rs << 8 | rt << 16 | rd << 24;
  switch (kind) {
    case kSll: case kSrl: case kSra: o.imm = (insn >> 6) & 31u; break;
    case kAndi: case kOri: case kXori: o.imm = insn & 0xFFFFu; break;
    case kLui: o.imm = (insn & 0xFFFFu) << 16; break;
    case kJ: case kJal: o.imm = (insn & 0x03FFFFFFu) << 2; break;
    case kBeq: case kBne: case kBlez: case kBgtz: case kBltz: case kBgez:
      o.imm = sext16(insn) << 2;
      break;
    default: o.imm = sext16(insn); break;
  }
  // The registers whose load shadow the issue step ends (register 0 never).
  const uint8_t role = role_of(insn);
  uint32_t list[4];
  uint32_t k = 0;
  if ((role & 1) && rs) list[k++] = rs;
  if ((role & 2) && rt) list[k++] = rt;
  if ((role & 4) && rd) list[k++] = rd;
  if (role & 8) list[k++] = 31;
  o.c = 0;
  if (k) {
    for (uint32_t i = 0; i < 3; ++i) o.c |= list[i < k ? i : k - 1] << (8 * i);
    o.c |= k << 24;
  }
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

// The words [phys, phys + 4 * count) (on one page, below the RAM size) marked
// executed at once, as the general step marks them one by one.
inline void mark_span(uint32_t phys, uint32_t count) {
  uint32_t w = phys >> 2;
  const uint32_t end = w + count;
  uint32_t added = 0;
  while (w < end) {
    const uint32_t k = std::min<uint32_t>(32u - (w & 31u), end - w);
    const uint32_t mask = (k == 32 ? ~0u : (1u << k) - 1u) << (w & 31u);
    uint32_t& words = g_dirty_ram_exec_pc_bitmap[w >> 5];
    added |= mask & ~words;
    words |= mask;
    w += k;
  }
  if (added) {
    const uint32_t page = phys >> 12;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
  }
}

// A record decoded under an older generation of its page whose word in RAM
// is still the one it was decoded from is valid again, and the word is
// marked executed as decoding it would mark it.
[[gnu::always_inline]] inline bool take_back(Op& o, uint32_t raw, uint32_t pgen, uint32_t phys) {
  uint32_t insn;
  std::memcpy(&insn, g_psx_ram + phys, 4);
  if (o.gen == 0 || raw != insn) return false;
  o.gen = pgen;
  mark_executed(phys);
  return true;
}

// The record of the word at phys, valid under pgen: taken back or decoded.
[[gnu::always_inline]] inline void ensure_decoded(Page* pg, Op& o, uint32_t& raw, uint32_t pgen, uint32_t phys) {
  uint32_t insn;
  std::memcpy(&insn, g_psx_ram + phys, 4);
  if (o.gen == 0 || raw != insn) {
    // (A word of the structure found changed: its runs and blocks go.)
    if (in_structure(pg, o)) drop_structure(pg);
    decode(o, insn, pgen);
    raw = insn;
  } else {
    o.gen = pgen;
  }
  mark_executed(phys);
}

// Whether the instruction cache holds the `words` words from a (word index
// idx, the cache's index of a): the tag of each is its address. SSE2, four
// at a time.
[[gnu::always_inline]] inline bool icache_holds_run(uint32_t idx, uint32_t a, uint32_t words) {
  const uint32_t* tv = g_psx_icache_tv + idx;
  __m128i want = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(a)), _mm_set_epi32(12, 8, 4, 0));
  const __m128i step = _mm_set1_epi32(16);
  if (words < 4) {
    for (uint32_t i = 0; i < words; ++i)
      if (tv[i] != a + 4 * i) return false;
    return true;
  }
  uint32_t i = 0;
  for (; i + 4 <= words; i += 4) {
    const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tv + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(got, want)) != 0xFFFF) return false;
    want = _mm_add_epi32(want, step);
  }
  if (i == words) return true;
  // The last four words (overlapping the ones already compared).
  i = words - 4;
  want = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(a + 4 * i)), _mm_set_epi32(12, 8, 4, 0));
  const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tv + i));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(got, want)) == 0xFFFF;
}

// Ends the load shadows of the registers in `regs` (a bit each, 0 to 31):
// the 32 entries are masked at once. SSE2.
[[gnu::always_inline]] inline void end_shadows(uint8_t* ls, uint32_t regs) {
  // Each byte lane picks its register's bit from a copy of the mask's byte.
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(regs));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  const __m128i lo = _mm_unpacklo_epi32(x, x);
  const __m128i hi = _mm_unpackhi_epi32(x, x);
  const __m128i bits = _mm_set_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,
                                    static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
  const __m128i clear_lo = _mm_cmpeq_epi8(_mm_and_si128(lo, bits), bits);
  const __m128i clear_hi = _mm_cmpeq_epi8(_mm_and_si128(hi, bits), bits);
  __m128i* p = reinterpret_cast<__m128i*>(ls);
  _mm_storeu_si128(p, _mm_andnot_si128(clear_lo, _mm_loadu_si128(p)));
  _mm_storeu_si128(p + 1, _mm_andnot_si128(clear_hi, _mm_loadu_si128(p + 1)));
}

// The kinds the quiet run takes: register and immediate arithmetic and the
// transfers the fast path runs.
constexpr bool quiet_kind(uint32_t kind) {
  return kind <= kJr;
}

[[gnu::always_inline]] inline void clear_shadows(uint8_t* ls, uint32_t c) {
  if (c) {
    ls[c & 0xFFu] = 0;
    ls[(c >> 8) & 0xFFu] = 0;
    ls[(c >> 16) & 0xFFu] = 0;
  }
}

// A quiet kind's operation (no pending load to cancel). None writes
// register 0 (see kNop).
[[gnu::always_inline]] inline void quiet_alu(uint32_t* r, uint32_t kind, uint32_t rs, uint32_t rt, uint32_t rd,
                                             uint32_t imm) {
  switch (kind) {
    case kSll: r[rd] = r[rt] << imm; break;
    case kSrl: r[rd] = r[rt] >> imm; break;
    case kSra: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> imm); break;
    case kSllv: r[rd] = r[rt] << (r[rs] & 31u); break;
    case kSrlv: r[rd] = r[rt] >> (r[rs] & 31u); break;
    case kSrav: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31u)); break;
    case kAdd: case kAddu: r[rd] = r[rs] + r[rt]; break;
    case kSub: case kSubu: r[rd] = r[rs] - r[rt]; break;
    case kAnd: r[rd] = r[rs] & r[rt]; break;
    case kOr: r[rd] = r[rs] | r[rt]; break;
    case kXor: r[rd] = r[rs] ^ r[rt]; break;
    case kNor: r[rd] = ~(r[rs] | r[rt]); break;
    case kSlt: r[rd] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1u : 0u; break;
    case kSltu: r[rd] = r[rs] < r[rt] ? 1u : 0u; break;
    case kAddi: case kAddiu: r[rt] = r[rs] + imm; break;
    case kSlti: r[rt] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(imm) ? 1u : 0u; break;
    case kSltiu: r[rt] = r[rs] < imm ? 1u : 0u; break;
    case kAndi: r[rt] = r[rs] & imm; break;
    case kOri: r[rt] = r[rs] | imm; break;
    case kXori: r[rt] = r[rs] ^ imm; break;
    case kLui: r[rt] = imm; break;
    case kNop: break;
    default: __builtin_unreachable();
  }
}

// A quiet kind's PGXP report (what exec_pgxp_report_alu makes of its word),
// answered from its record as the blocks engine's form tails answer it: the
// form and its variant from the kind, the registers from the record, the
// operands vs and vt (rs and rt before the operation) and x, y as the
// general report gives them; the word w only for the immediate forms'
// answer and the hook. kNop writes register 0: the hook does nothing for it.
template <pgxp_detail::AluForm F>
[[gnu::always_inline]] inline void pgxp_quiet_form(const uint32_t* r, const D& d, uint32_t w, uint32_t x, uint32_t y,
                                                   bool quick, bool cpu_mode) {
  using pgxp_detail::AluForm;
  constexpr bool reg_form = F == AluForm::kShift || F == AluForm::kAddSub || F == AluForm::kBitwise ||
                            F == AluForm::kSlt;
  const uint32_t dst = reg_form ? d.rd : d.rt;
  const uint32_t res = r[dst];
  if (!(quick && pgxp_detail::alu_mark_regs<F>(w, form_variant<F>(d.kind), d.rs, d.rt, dst, res, x, y, cpu_mode)))
    pgxp_detail::alu_report_form<F>(r, w, res, x, y);
}
[[gnu::noinline]] void pgxp_report_quiet(const uint32_t* r, const Op& o, uint32_t w, uint32_t vs, uint32_t vt) {
  using pgxp_detail::AluForm;
  const D d = view(o);
  const bool quick = g_pgxp_active && g_pgxp_lean_alu;
  const bool cpu_mode = pgxp_detail::s_cpu_mode != 0;
  switch (d.kind) {
    case kSll: case kSrl: case kSra:
      pgxp_quiet_form<AluForm::kShift>(r, d, w, vt, d.imm, quick, cpu_mode);
      break;
    case kSllv: case kSrlv: case kSrav:
      pgxp_quiet_form<AluForm::kShift>(r, d, w, vt, vs, quick, cpu_mode);
      break;
    case kAdd: case kAddu: case kSub: case kSubu:
      pgxp_quiet_form<AluForm::kAddSub>(r, d, w, vs, vt, quick, cpu_mode);
      break;
    case kAnd: case kOr: case kXor: case kNor:
      pgxp_quiet_form<AluForm::kBitwise>(r, d, w, vs, vt, quick, cpu_mode);
      break;
    case kSlt: case kSltu:
      pgxp_quiet_form<AluForm::kSlt>(r, d, w, vs, vt, quick, cpu_mode);
      break;
    case kAddi: case kAddiu:
      pgxp_quiet_form<AluForm::kAddImm>(r, d, w, vs, d.imm, quick, cpu_mode);
      break;
    case kSlti: case kSltiu:
      pgxp_quiet_form<AluForm::kSltImm>(r, d, w, vs, d.imm, quick, cpu_mode);
      break;
    case kAndi: case kOri: case kXori:
      pgxp_quiet_form<AluForm::kBitImm>(r, d, w, vs, d.imm, quick, cpu_mode);
      break;
    case kLui:
      pgxp_quiet_form<AluForm::kLui>(r, d, w, vs, d.imm >> 16, quick, cpu_mode);
      break;
    default:  // kNop
      break;
  }
}

constexpr bool muldiv_kind(uint32_t kind) { return kind >= kMfhi && kind <= kDivu; }

// A delay slot a block may end with: plain arithmetic, or an instruction
// that writes the multiply/divide unit without waiting for it.
constexpr bool block_slot_kind(uint32_t kind) { return kind < kFirstTransfer || (kind >= kMthi && kind <= kDivu); }

// MULT, MULTU, DIV or DIVU of a and b: HI and LO as the unit leaves them,
// and the cycles until they can be read.
[[gnu::always_inline]] inline uint32_t muldiv_result(uint32_t kind, uint32_t a, uint32_t b, uint32_t& hi,
                                                     uint32_t& lo) {
  if (kind == kMult) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int64_t>(static_cast<int32_t>(b));
    lo = static_cast<uint32_t>(p);
    hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
    return psx_mult_latency_s(static_cast<int32_t>(a));
  }
  if (kind == kMultu) {
    const uint64_t p = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
    lo = static_cast<uint32_t>(p);
    hi = static_cast<uint32_t>(p >> 32);
    return psx_mult_latency_u(a);
  }
  if (kind == kDiv) {
    const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
    if (d == 0) {
      hi = a;
      lo = n < 0 ? 1u : 0xFFFFFFFFu;
    } else if (a == 0x80000000u && d == -1) {
      lo = 0x80000000u;
      hi = 0;
    } else {
      lo = static_cast<uint32_t>(n / d);
      hi = static_cast<uint32_t>(n % d);
    }
    return 37;
  }
  if (b == 0) {
    lo = 0xFFFFFFFFu;
    hi = a;
  } else {
    lo = a / b;
    hi = a % b;
  }
  return 37;
}

// What the watch learnt of loops it left: loops that make progress are
// looked at less and less often, also when the program goes from one to
// another and back.
struct LoopMemory {
  uint32_t head, from, wait, backoff;
};
LoopMemory s_loops[64];

LoopMemory& loop_memory(uint32_t head, uint32_t from) {
  return s_loops[((head ^ (from << 3)) * 0x9E3779B1u) >> 26];
}

// What a backward transfer asks of the loop watch before showing it an
// arrival: the loop it watches (its head and the transfer that closes a
// pass), whether a pass is being recorded, and the arrivals it still lets
// pass before arming again.
struct WatchGate {
  uint32_t head = 0, from = 0;
  bool armed = false;
  uint32_t wait = 0;
};

// An arrival by a backward transfer from f at t that the loop watch (not
// armed, watching head/from) only lets pass, counted: one at the watched
// loop while it still waits, or at a loop it remembers still waiting (the
// watch stays where it is). false: the watch must look at it (arrive).
[[gnu::always_inline]] inline bool watch_lets_pass(bool armed, uint32_t head, uint32_t from, uint32_t& wait,
                                                   uint32_t t, uint32_t f) {
  if (armed) return false;
  if (head == t && from == f) {
    if (wait == 0) return false;
    --wait;
    return true;
  }
  LoopMemory& m = loop_memory(t, f);
  if (m.head != t || m.from != f || m.wait == 0) return false;
  --m.wait;
  return true;
}

// An arrival the gate did not let pass that the watch answers without the
// machine's state (made as LoopWatch::arrive makes it, so the blocks engine
// and the quiet run need not leave for it): at a loop other than the
// watched one, one it moves to and lets pass (backing off the loop it was
// recording, if any); at the loop it records, a pass whose registers differ
// from those it took (it backs off). kInPlaceNone: nothing done, arrive
// decides. With `can_arm`, also an arrival at which it arms (after moving,
// or at the loop it waited on): kInPlaceArm, the watch moved as arrive
// moves it, and the caller arms it at once (watch_arm_in_place).
enum : int { kInPlaceNone = 0, kInPlaceDone = 1, kInPlaceArm = 2 };
int watch_decides_in_place(WatchGate* w, const CPUState* cpu, uint32_t t, uint32_t f, bool can_arm);
struct QuietRun;
// Arms the watch at an arrival in the blocks engine or the quiet run, after
// the branch pump there: `clock`, `check_room` and `count` as they are
// after the pump, and the instructions run since the quiet run was entered
// (its caller's uncounted ones and the general loop's load state are
// settled when the quiet run returns, see LoopWatch::settle).
void watch_arm_in_place(WatchGate* w, const CPUState* cpu, const QuietRun& q, uint64_t clock, uint64_t check_room,
                        uint32_t count, uint32_t insns);
// A call made in the blocks engine, as the general step and the fast path's
// end make it around the call: the step boundary woken, the pass logs off,
// the loop watch as a new run of the fast path finds it.
void watch_forget_at_call(WatchGate* w);

// The quiet run's place: its address, the dispatch's instruction count, the
// open batch (taken one cycle per issue while it stays below its limit) and
// the instructions it ran.
struct QuietRun {
  uint32_t a, n, batch, limit, insns;
  // The register whose load shadow the issue steps consume (stall_check_reg,
  // below 32): while its shadow lasts an issue step takes no cycle.
  uint32_t scr;
  // Going on past a transfer (see quiet_run): the page it may go on on (~0
  // none), the caller's stop address, the quiet checks it may still count
  // (-1: not asked yet), the checks counted, the run's instructions at the
  // last one, the check's last evaluated cycle, and the loop watch's gate
  // (a backward transfer it would only let pass).
  uint32_t chain_page, stop_pc;
  // Whether each transfer's target must be a remembered miss of the
  // overlay loader (counted as its dispatch would count it) to go on.
  bool loader;
  int64_t lease;
  uint32_t checks, pumped_insns;
  uint64_t last_check;
  bool repeat;
  bool blocks;  // blocks may run back to back (PSX_INTERP_BLOCKS)
  bool pgxp;    // every instruction is reported to the PGXP hooks (exec_pgxp_report)
  // A block that ran a RAM load sets `loaded` and leaves scr (above) and
  // the pending load's value as the load's steps leave them (the load
  // latency then 5).
  bool loaded;
  bool stored;  // a block ran a store (the loop watch's pass is then not a quiet one)
  uint32_t pval;
  // The multiply/divide unit's timing was used or set (for the loop watch).
  bool muldiv;
  LoadBlock* lbs;  // the page's
  Page* pg;        // the page (its generation moves at a store the blocks engine makes into it)
  uint32_t load_words;  // (the blocks engine's: the running load block's words)
  int64_t lease_hold;   // (the blocks engine's: the lease while held for a block, -1 none)
  const void* pair_op;  // (the blocks engine's: the first of the running block's loads back to back)
  uint32_t chain;       // (the blocks engine's: the running block's LoadBlock::chain)
  // (The blocks engine's: a load block begun in the shadow a block before
  // left, 0 none: the issue steps the shadow took no cycle for | the steps
  // it had left at the block's first load, 0 when it ended before, << 8 |
  // its register << 16 | 1 << 24; and the room when the block began, which
  // no later block of the call begins with.)
  uint32_t carry, carry_room;
  WatchGate* watch;  // the loop watch's gate (one pointer: read at every backward transfer)
};
enum : int { kQuietStopped = 0, kQuietSequential = 1, kQuietTransfer = 2 };

// The page generation under which the records [from, from + words) are all
// valid (their words marked), or 0.
inline uint32_t marked_gen(const Op* ops, uint32_t from, uint32_t words, uint32_t pgen) {
  uint32_t other = 0;
  for (uint32_t i = from; i < from + words; ++i) other |= ops[i].gen ^ pgen;
  return other ? 0 : pgen;
}

// Measures the run of plain arithmetic at idx, over the records of the
// page's structure (from page generation sbase on; kept under its
// generation sgen). A run that ends at a word not decoded yet is not kept
// (it grows once that word has run).
inline uint32_t measure_run(const Op* ops, uint32_t pgen, uint32_t sgen, uint32_t sbase, uint32_t idx, Run& rn) {
  uint32_t j = idx;
  uint32_t clear = 0;
  for (; j < kPageOps && held(ops[j], sbase) && (ops[j].f & 0xFFu) < kFirstTransfer; ++j) {
    const uint32_t c = ops[j].c;
    if (c) clear |= 1u << (c & 31u) | 1u << ((c >> 8) & 31u) | 1u << ((c >> 16) & 31u);
  }
  rn.m = j - idx;
  rn.clear = clear;
  rn.ic_key = 0;
  rn.gen = (j == kPageOps || held(ops[j], sbase)) ? sgen : 0;
  // (A JR's target is only known after the run; an unaligned one stops
  // before the transfer, so JR ends a run without being part of it.)
  rn.tail = j + 1 < kPageOps && held(ops[j], sbase) && is_transfer(ops[j].f & 0xFFu) &&
                    (ops[j].f & 0xFFu) != kJr && held(ops[j + 1], sbase) &&
                    block_slot_kind(ops[j + 1].f & 0xFFu)
                ? 1
                : 0;
  rn.xclear = 0;
  if (rn.tail) {
    for (uint32_t t = j; t < j + 2; ++t) {
      const uint32_t c = ops[t].c;
      if (c) rn.xclear |= 1u << (c & 31u) | 1u << ((c >> 8) & 31u) | 1u << ((c >> 16) & 31u);
    }
  }
  rn.mgen = marked_gen(ops, idx, rn.m + 2 * rn.tail, pgen);
  rn.bgen = rn.tail && rn.m < 62 ? rn.gen : 0;
  return rn.m;
}

// Whether a record's issue step touches register reg (ends its shadow).
constexpr bool touches(uint32_t c, uint32_t reg) {
  return c != 0 && ((c & 0xFFu) == reg || ((c >> 8) & 0xFFu) == reg || ((c >> 16) & 0xFFu) == reg);
}

// The register a record's operation writes (0: none, or register 0).
constexpr uint32_t written_reg(uint32_t f) {
  const uint32_t kind = f & 0xFFu;
  if (kind <= kSltu || kind == kMfhi || kind == kMflo) return f >> 24;
  if ((kind >= kAddi && kind <= kLui) || (kind >= kLb && kind <= kLwr)) return (f >> 16) & 0xFFu;
  return 0;
}

// Whether a kind is a load the blocks engine takes (word, half-word, byte).
constexpr bool block_load_kind(uint32_t kind) {
  return kind == kLw || kind == kLh || kind == kLhu || kind == kLb || kind == kLbu;
}

// A block of the blocks engine whose run of arithmetic (measured, rn.m
// words) ends at a load of RAM (word, half-word or byte): the load, then
// plain arithmetic, at most one more such load, and a transfer the engine
// takes with its plain slot, all on the page. Run from the quiet state with
// no shadow left, a load's issue step takes a cycle and its RAM access
// seven (the previous load's register long released); the next instruction
// takes its cycle and starts the loaded register's shadow of five issue
// steps, which each later step consumes (no cycle) until one touches the
// register, after consuming. The loaded value is in place from the second
// instruction after the load on; a load is only taken when the first one
// after it (arithmetic, or the block's transfer) neither reads nor writes
// the loaded register (so the value can be put in place at once) and the
// register is not 0. A second load is taken when the first one's shadow has
// ended before it (it then finds the state the first one found, its own
// register the one whose shadow the steps consume), or right after the
// first one (see below). A block whose last shadow outlasts it leaves the
// engine after its transfer (the next block starts with the shadow, which
// the steps one by one consume). Everything else leaves lb 0.
//
// A run that ends at a store (SW, SH, SB) makes a block of the same form
// with stores in place of the load (any number, among the arithmetic after
// the run): from the engine's entry state a store's issue step is an
// arithmetic one's (a cycle, the shadows of its registers ended, none
// there), so the block's cycles are its words. Such stores may also come
// before the load form's first load (the words before it, stores included,
// each take a cycle, so a block left at one of them or at the first load
// counts the words that ran). (Not after a load: a block left at a store
// must have taken a cycle for each word before it.)
//
// A run may also end at the multiply/divide unit: its instructions, among
// the arithmetic (after the loads, none after them), are taken where the
// block's words from them on each take a cycle (see below); such a block
// may run to 255 words, its batch folded on the way. And a block of the
// load form (with or without loads or the unit) may have a plain store in
// its slot where no shadow is left at its transfer (it is left there when
// the store cannot be made).
//
// Any of these forms, and a plain run of arithmetic (none of the above in
// it), may end at JR where no word before it writes its register: the
// target is then the register's value at the block's entry, whose
// alignment the engine asks there (an unaligned one raises the address
// error at the JR, which the block must not run up to). The forms without
// stores may also end at JAL with plain arithmetic in its slot and no shadow
// left at it: a call that would do more than go on at its target (see
// make_call) leaves the block there, as a slot's store that cannot be made.
[[gnu::noinline]] void measure_load_block(Page* pg, uint32_t page, uint32_t pgen, uint32_t sgen, uint32_t idx,
                                         const Run& rn, LoadBlock& lb) {
  const Op* const ops = pg->ops;
  const uint32_t sbase = pg->sbase;
  lb.gen = sgen;
  lb.mgen = 0;
  lb.lb = 0;
  lb.second = 0;
  lb.jr = 0;
  lb.chain = 0;
  uint32_t pair = 0;  // the place of loads back to back, plus one (0: none)
  uint32_t chain = 0;  // their number
  // Whether the transfer at k may end the block: a JR only where no word
  // from idx on writes its register, or only one of the loads back to back.
  auto transfer_ok = [&](uint32_t k) {
    if ((ops[k].f & 0xFFu) != kJr) return true;
    const uint32_t reg = (ops[k].f >> 8) & 0xFFu;
    uint32_t writer = ~0u;
    for (uint32_t i = idx; i < k; ++i)
      if (reg != 0 && written_reg(ops[i].f) == reg) {
        if (writer != ~0u) return false;
        writer = i;
      }
    if (writer == ~0u) {
      lb.jr = reg;
      return true;
    }
    if (pair == 0 || writer < idx + pair - 1 || writer >= idx + pair - 1 + chain) return false;
    lb.chain |= (writer - (idx + pair - 1) + 1) << 4;
    return true;
  };
  uint32_t j = idx + rn.m;
  if (j + 3 >= kPageOps) return;
  // (A block that reaches a word not decoded yet is measured again once
  // it has been; one that ends at another kind is not.)
  auto not_yet = [&](uint32_t i) {
    if (held(ops[i], sbase)) return false;
    lb.gen = 0;
    return true;
  };
  if (not_yet(j)) return;
  const uint32_t kind = ops[j].f & 0xFFu;
  // Where the load form's words begin (after the stores of a block that
  // stores before its first load).
  uint32_t start = j;
  if (is_plain_store(kind)) {
    uint32_t k = j + 1;
    for (;; ++k) {
      if (k + 1 >= kPageOps) return;
      if (not_yet(k)) return;
      const uint32_t kk = ops[k].f & 0xFFu;
      if (kk < kFirstTransfer || is_plain_store(kk)) continue;
      if (block_load_kind(kk)) break;
      if (!is_transfer(kk) || !transfer_ok(k)) return;
      break;
    }
    start = k;
  }
  const bool stores = start != j;  // stores before the first load
  if (stores && !block_load_kind(ops[start].f & 0xFFu)) {
    const uint32_t k = start;
    if (not_yet(k + 1)) return;
    if ((ops[k + 1].f & 0xFFu) >= kFirstTransfer) return;
    const uint32_t words = k + 2 - idx;
    // (Each word costs a cycle, wherever the block is left.)
    if (words < 64) {
      lb.lb = words | words << 8;
      lb.second = kStoreBlock;
      lb.mgen = marked_gen(ops, idx, words, pgen);
    }
    return;
  }
  // (Before its first load every word of a block costs a cycle, its stores
  // included.)
  uint32_t cycles = start - idx;
  uint32_t sh = 0, rt = 0;
  uint32_t loads = 0, second = 0;
  bool bytes = false;
  // The multiply/divide unit's instructions in the block (not the slot's),
  // and the block's cycles up to the last one that folds the batch.
  bool unit = false;
  uint32_t folded = 0;
  // The shadow left before the last word stepped (the transfer's, at the
  // end; 1 where the transfer is a load's next word and starts the shadow).
  uint32_t xsh = 0;
  bool call = false;  // the transfer is JAL
  auto step = [&](const Op& o) {
    if (sh) --sh; else ++cycles;
    if (touches(o.c, rt)) sh = 0;
  };
  uint32_t k = start;
  for (;; ++k) {
    if (k + 1 >= kPageOps) return;
    if (not_yet(k)) return;
    const uint32_t kk = ops[k].f & 0xFFu;
    if (muldiv_kind(kk)) {
      // The unit inside the block, each of its instructions issued as
      // arithmetic is: a multiply or divide then folds the batch into the
      // clock and sets the result's ready cycle, a read of HI or LO folds it
      // and waits for the result. A read is only taken where no shadow is
      // left (the block may be left there: a wait that would reach the
      // deadline), and none may be left after any of them (from the first
      // on, every word of the block takes its cycle, so the batch a fold
      // leaves follows from the words left). Between two folds the batch
      // stays below 64 cycles, as it would one by one.
      if ((kk == kMfhi || kk == kMflo) && sh != 0) return;
      step(ops[k]);
      if (sh != 0) return;
      if (kk != kMthi && kk != kMtlo) {
        if (cycles - folded >= 64) return;
        folded = cycles;
      }
      unit = true;
      continue;
    }
    if (block_load_kind(kk)) {
      uint32_t lrt = (ops[k].f >> 16) & 0xFFu;
      // (No load after the unit: its shadow would make the cycles after a
      // fold other than the words.)
      if (unit || loads == 2 || sh != 0 || lrt == 0) return;
      if (k + 3 >= kPageOps) return;
      if (not_yet(k + 1) || not_yet(k + 2)) return;
      const uint32_t nk = ops[k + 1].f & 0xFFu;
      if (loads == 0 && block_load_kind(nk)) {
        // Loads back to back (up to eight): each one's issue step finds the
        // one before it pending (its latency five, no shadow left of it, its
        // value in place from the next step on), and costs six cycles. All
        // addresses are checked at the first load (no later one's base is
        // the register of one before it), so the block never leaves between
        // them.
        uint32_t dests = 1u << lrt;
        if (kk == kLb || kk == kLbu) bytes = true;
        chain = 1;
        for (;;) {
          const uint32_t c = k + chain;  // (not_yet up to k + 2 asked above)
          const uint32_t ck = ops[c].f & 0xFFu;
          if (!block_load_kind(ck) || chain == 8) break;
          if (c + 2 >= kPageOps || not_yet(c + 1)) return;
          const uint32_t crt = (ops[c].f >> 16) & 0xFFu, cbase = (ops[c].f >> 8) & 0xFFu;
          if (crt == 0 || ((dests >> crt) & 1u) || ((dests >> cbase) & 1u)) return;
          if (ck == kLb || ck == kLbu) bytes = true;
          dests |= 1u << crt;
          lrt = crt;
          ++chain;
        }
        pair = k - idx + 1;
        loads = 2;
        cycles += 8 + 6 * (chain - 1);
        lb.chain = chain - 2;
        k += chain - 1;
      } else {
        if (kk == kLb || kk == kLbu) bytes = true;
        if (loads == 1) second = cycles;
        ++loads;
        cycles += 8;
      }
      const Op& first = ops[k + 1];
      const uint32_t fk = first.f & 0xFFu;
      if ((fk >= kFirstTransfer && (!is_transfer(fk) || !transfer_ok(k + 1))) || touches(first.c, lrt)) return;
      cycles += 1;
      sh = 5;
      rt = lrt;
      ++k;
      if (fk >= kFirstTransfer) {  // the load just before the transfer
        xsh = 1;
        break;
      }
      continue;
    }
    xsh = sh;
    step(ops[k]);
    if (kk < kFirstTransfer) continue;
    if (kk == kJal) {
      // (The general step makes the call until the block is taken, and
      // runs its slot, which is then not decoded: a slot whose word is
      // marked executed under the page's present generation has not changed
      // since it ran, and is decoded here.)
      const uint32_t w = (page << 10) + k + 1;
      if (!held(ops[k + 1], sbase) && pg->exec_gen == g_dirty_ram_exec_gen[page] &&
          ((g_dirty_ram_exec_pc_bitmap[w >> 5] >> (w & 31u)) & 1u)) {
        uint32_t insn;
        std::memcpy(&insn, g_psx_ram + 4 * w, 4);
        decode(pg->ops[k + 1], insn, pgen);
        pg->raw[k + 1] = insn;
      }
      // (No shadow left at the call: a call that cannot be made leaves the
      // block there, see make_call. No stores before it.)
      if (xsh != 0 || stores) return;
      call = true;
      break;
    }
    if (!is_transfer(kk) || !transfer_ok(k)) return;
    break;
  }
  const Op& slot = ops[k + 1];
  if (not_yet(k + 1)) return;
  // (A call's slot is plain arithmetic: the call is made without host code.)
  if (call && (slot.f & 0xFFu) >= kFirstTransfer) return;
  // A plain store in the slot only where the block may be left at its
  // transfer (no shadow left there: the transfer and the slot each take a
  // cycle), as it is when the store cannot be made there.
  if (!block_slot_kind(slot.f & 0xFFu) && (!is_plain_store(slot.f & 0xFFu) || xsh != 0)) return;
  step(slot);
  const uint32_t words = k + 2 - idx;
  // (The blocks engine counts on a block's cycles being no fewer than its
  // words: each load takes seven more than its word, its shadow frees at
  // most five.) A block with the unit may be longer: its batch is folded
  // on the way, below 64 cycles each time (a multiply or divide in the slot
  // folds the last one).
  if (cycles < words) return;
  if (unit ? words >= 256 || cycles >= 256 || cycles - folded >= 64 : words >= 64 || cycles >= 64) return;
  lb.lb = words | cycles << 8;
  lb.mgen = marked_gen(ops, idx, words, pgen);
  lb.second = second | (bytes ? 1u << 8 : 0u) | sh << 9 | rt << 16 | pair << 24;
}

// Whether the block at a, whose measured run ends short of a transfer, is a
// load block the blocks engine takes (measured here if need be).
[[gnu::always_inline]] inline bool takes_load_block(const Op* ops, uint32_t pgen, uint32_t sgen, Page* pg,
                                                    uint32_t a, const Run* runs, LoadBlock* lbs) {
  const uint32_t idx = (a >> 2) & (kPageOps - 1);
  LoadBlock& lb = lbs[idx];
  if (__builtin_expect(lb.gen != sgen || lb.m != runs[idx].m, 0)) {
    measure_load_block(pg, (a & 0x1FFFFFFFu) >> 12, pgen, sgen, idx, runs[idx], lb);
    lb.m = runs[idx].m;
  }
  return lb.lb != 0;
}

// The call at a to target (record o, its slot plain arithmetic) in the
// blocks engine, where it only goes on at a target on the call's page (not
// the caller's stop address) with no host code run (see
// dirty_ram_call_goes_on_at): the return address, the slot, and what the
// general step and the fast path's end do around the call (see
// watch_forget_at_call). false: nothing done (the general step makes the
// call). (Out of line: taken at few blocks, and the blocks engine's
// registers stay its own.)
[[gnu::noinline]] bool make_call(uint32_t* r, uint32_t a, uint32_t target, const Op* o, uint32_t stop_pc,
                                 WatchGate* watch) {
  if (((target ^ a) >> 12) != 0 || target == stop_pc || !dirty_ram_call_goes_on_at(a, target)) return false;
  r[31] = a + 8;
  const uint8_t* const b = reinterpret_cast<const uint8_t*>(&o[1].f);
  quiet_alu(r, b[0], b[1], b[2], b[3], o[1].imm);
  watch_forget_at_call(watch);
  return true;
}

// ---- Blocks run back to back ----------------------------------------------
//
// Between two calls out, in the quiet timing state with every register's
// load shadow ended, a run of plain arithmetic with its transfer and slot
// does nothing but its operations and one cycle per word, and the branch
// pump after it, made in place, comes down to folding the batch and counting
// the check. So what the quiet run asks before each block and after each
// transfer is asked once for a stretch of blocks where it cannot change:
// the check's last evaluated cycle
// not between the clock and the deadline (every pump's clock lies there), no
// overlay loader to offer targets to, no shadow left (the quiet run never
// starts one). Per block there remain its record, the lease, the
// instruction count's next stop (the guard or the dispatcher's debug poll),
// the deadline, the caller's stop address, the instruction cache (its answer kept per epoch, as the
// quiet run keeps it), and after its transfer the target's page and the
// loop watch's gate. The
// operations are jumped to through a table, one after the other, the
// transfer's own code last. Anything else leaves the block to the quiet run
// (before it: nothing done; after the transfer: as the quiet run leaves it).

int s_blocks_switch = -1;

bool blocks_enabled() {
  if (s_blocks_switch < 0) s_blocks_switch = psx::env_first("PSX_INTERP_BLOCKS") != '0' ? 1 : 0;
  return s_blocks_switch != 0;
}

// Whether a byte load of RAM is timed as the engine times a word load: no
// transfer holds the bus or runs, no poll-proof cycles (PSX_POLL_PROOF, read
// on first use as the timed loads read it).
int s_poll_proof = -1;

[[gnu::always_inline]] inline bool bytes_as_words() {
  if (__builtin_expect(s_poll_proof < 0, 0)) s_poll_proof = psx::env_int("PSX_POLL_PROOF", 0) > 0 ? 1 : 0;
  return s_poll_proof == 0 && g_psx_links.dma->dma_cpu_read_penalty() == 0 && *g_psx_links.dma->g_dma_exec_depth <= 0;
}

// Whether the load of record p (one the blocks engine takes) reads RAM at
// an aligned address, with the registers as they are.
[[gnu::always_inline]] inline bool ram_load_address(const Op* p, const uint32_t* r) {
  const uint32_t kind = p->f & 0xFFu;
  const uint32_t address = r[(p->f >> 8) & 0xFFu] + p->imm;
  const uint32_t bad = kind == kLw ? 3u : (kind == kLb || kind == kLbu) ? 0u : 1u;
  return !(address & bad) && address < 0xC0000000u && !(address & 0x1F800000u);
}

// Whether the loads back to back from p (see LoadBlock::chain: more than
// two, or one giving a JR its target) may all be made, with the registers
// as they are: the third one on read RAM at an aligned address, and the
// value the JR's one will load is an aligned target. (Out of line: asked
// at few blocks.)
[[gnu::noinline]] bool chain_holds(const Op* p, const uint32_t* r, uint32_t chain) {
  for (uint32_t i = 2; i < (chain & 15u) + 2; ++i)
    if (!ram_load_address(p + i, r)) return false;
  if (const uint32_t jr = chain >> 4) {
    const Op* const l = p + jr - 1;
    // (Only a word load gives a target: the others are at most 16 bits and
    // still aligned only by their value.)
    const uint32_t address = r[(l->f >> 8) & 0xFFu] + l->imm;
    const uint32_t index = address & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint32_t kind = l->f & 0xFFu;
    uint32_t v;
    if (kind == kLw) {
      std::memcpy(&v, g_psx_ram + index, 4);
    } else if (kind == kLh || kind == kLhu) {
      uint16_t h;
      std::memcpy(&h, g_psx_ram + index, 2);
      v = kind == kLh ? static_cast<uint32_t>(static_cast<int16_t>(h)) : h;
    } else {
      v = g_psx_ram[index];
      if (kind == kLb) v = static_cast<uint32_t>(static_cast<int8_t>(v));
    }
    if (v & 3u) return false;
  }
  return true;
}

// Whether no register 0..31 has a load shadow left.
[[gnu::always_inline]] inline bool no_shadows(const uint8_t* ls) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ls));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ls + 16));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128())) == 0xFFFF;
}

// The issue steps of the n words at o that a load shadow of k steps left on
// register reg (1 to 4) takes no cycle for: each consumes one until it has
// ended, and the first that touches the register ends it after consuming.
// More than n (~0) where it outlasts them.
[[gnu::always_inline]] inline uint32_t carried_free(const Op* o, uint32_t n, uint32_t reg, uint32_t k) {
  for (uint32_t i = 0; i < n; ++i) {
    if (i == k) return k;
    if (touches(o[i].c, reg)) return i + 1;
  }
  return n >= k ? k : ~0u;
}

// What the block engine left: 0 before a block (nothing done for it, q.a is
// its address), 1 after a transfer whose rule is the caller's (q.a is the
// transfer's address, cpu->pc its target), as the quiet run's transfer
// leaves them.
enum : int { kBlocksBefore = 0, kBlocksTransfer = 1 };
// (Internal: left at a load, after the block's words before it.)
constexpr int kBlocksAtLoad = 2;

// Runs blocks from q.a while the batch is empty (see above; the caller has
// checked the stretch's conditions). q's place, batch, lease and counts move
// as the quiet run moves them.
//
// (One copy per answer to whether the instruction cache is on and whether
// the caller's stop address lies on the page: both hold for the whole call,
// and the copies ask neither per block.)
//
// (Each transfer jumps to its slot from its own place, which the host's
// branch prediction tells apart; GCC would merge the identical jumps into
// one.)
#if defined(__GNUC__) && !defined(__clang__)
#define BLOCKS_OWN_JUMPS __attribute__((optimize("no-crossjumping")))
#else
#define BLOCKS_OWN_JUMPS
#endif
// A local kept in the named host register throughout (GCC on x86-64; others
// leave it to their allocator).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BLOCKS_PINNED(decl, reg) register decl asm(reg)
#else
#define BLOCKS_PINNED(decl, reg) decl
#endif
// (pg_lean_cpu: a PGXP copy for the lean rules in CPU mode, the switches'
// usual state, with their tests folded away; see run_blocks.)
template <bool icache, bool stop_here, bool pgxp, bool pg_lean_cpu = false>
[[gnu::noinline]] BLOCKS_OWN_JUMPS int run_blocks_as(CPUState* cpu, uint32_t pgen, QuietRun& q) {
  static_assert(pgxp || !pg_lean_cpu, "the lean CPU-mode copy is a PGXP copy");
  // (No block fits before a deadline that has come.)
  if (psx_cycle_count >= psx_next_service_cycle) return kBlocksBefore;
  // (The general step's note of a delay slot it runs, which a transfer's
  // slot clears, is only left set by a slot that did not return; such a
  // stretch is left to the quiet run. Otherwise it is clear, nothing here
  // sets it, and the slots below need not clear it.)
  if (__builtin_expect(cop0_slot.active != 0, 0)) return kBlocksBefore;
  q.carry = 0;
  uint32_t* const r = cpu->gpr;
  // (The page's records and runs at fixed places from the page: one base
  // for both.)
  Page* const pg = q.pg;
  const Op* const ops = pg->ops;
  Run* const runs = pg->runs;
  uint32_t a = q.a;
  int64_t lease = q.lease;
  // Counted down as blocks run: the instructions before the next count at
  // which the pump needs the whole rule (the dispatcher's debug poll every
  // 4096 instructions, the guard; a block whose transfer would reach it is
  // left to the quiet run), and the cycles before the deadline. (The count
  // of instructions run and the clock follow from them when the engine
  // leaves: each block adds its words less one to the dispatch's count.)
  // nleft moves at the pump, by the block's words (its cycles) less one: a
  // load block puts in the difference to its words when it is entered, a
  // multiply or divide in the slot the cycles it folds.
  const uint32_t n_stop = std::min<uint32_t>(kDirtyRamInstructionGuard, (q.n | 4095u) + 1);
  uint32_t nleft = n_stop > q.n ? n_stop - q.n : 0;
  uint32_t n_pumped = 0;  // nleft at the last pump (set when the engine leaves)
  // The pumps made (checks counted): what the lease lost (q.lease until
  // the end; while held for a block, q.lease_hold before it and one in it).
  auto pumps = [&]() __attribute__((always_inline)) -> uint32_t {
    return static_cast<uint32_t>(q.lease_hold >= 0 ? (q.lease - q.lease_hold) + (1 - lease) : q.lease - lease);
  };
  uint32_t checks;  // (pumps(), taken when the engine leaves)
  // (Kept in 32 bits: a call runs at most 4096 instructions' worth of
  // blocks, far fewer cycles; the way to the deadline beyond is added back
  // wherever the clock is set.)
  const uint64_t far = psx_next_service_cycle - psx_cycle_count;
  const uint64_t beyond = far > 0xFFFFFFFFu ? far - 0xFFFFFFFFu : 0;
  uint32_t room = static_cast<uint32_t>(far - beyond);
  // What a run's words may be at most to fit before the pump's stop and
  // the deadline, kept low: made exact when a block does not fit it, less
  // by each block's words (a run with its transfer moves nleft by its words
  // less one and room by its words) or a load block's cycles (no fewer than
  // its words). (Blocks of 64 words or more are not keyed, see Run::bgen.)
  // It also holds the lease: made no more than the block's words + 2 *
  // lease - 1, it stays at most 2 * lease + 1 as blocks of two words or
  // more take it, so a block that fits it has a pump left.
  uint32_t lim = 0;
  const uint64_t ic_base = s_host_epoch << 32;
  int result = kBlocksBefore;
  uint32_t words = 0;  // the block's words (a load block's: its cycles)
  uint32_t store_width = 0;  // (own_store's)
  // The current record o and a transfer's target. In the PGXP copies each
  // lives in a callee-saved register of its own: the rules' answers inlined
  // there leave the allocator short, and it kept these two, used at nearly
  // every word and transfer, on the stack (about 1 % more host instructions
  // per guest one). The plain copies allocate well on their own and keep the
  // compiler's choice. (Same values either way: only where they are kept.)
  const Op* o_plain;
  BLOCKS_PINNED(const Op* o_pgxp, "rbx");
  uint32_t target_plain = 0;
  BLOCKS_PINNED(uint32_t target_pgxp, "r12") = 0;
#define o (pgxp ? o_pgxp : o_plain)
#define target (pgxp ? target_pgxp : target_plain)
  // An ALU word's report, handed to its form's shared tail (one copy of the
  // form's answer instead of one per instruction and role).
  // (The word, its registers and its result are read back from the record
  // o + fw_slot there; only the operands taken before it are handed over.)
  uint32_t fw_a, fw_b;
  bool fw_slot;
  // The ALU answer's switches, read once here (see alu_mark_known).
  const bool pg_quick = pgxp && (pg_lean_cpu || (g_pgxp_active && g_pgxp_lean_alu));
  const bool pg_cpu = pgxp && (pg_lean_cpu || pgxp_detail::s_cpu_mode != 0);
  // Marking: a block whose words have not all been marked since the page's
  // bits were last cleared marks them as they run, from mk on (nullptr: all
  // marked), at its end or where it is left, and at a store that clears them
  // again, up to the store; mgp is the measure that then holds them marked
  // under pgen (nullptr: not after such a store).
  const uint32_t sgen = pg->sgen;
  // The key of a run taken at once: its transfer follows, it is measured
  // under the structure and its words marked under the page generation.
  uint64_t skey = sgen | static_cast<uint64_t>(pgen) << 32;
  const Op* mk = nullptr;
  uint32_t* mgp = nullptr;
  bool cleared = false;  // a store of a block cleared the page's bits
  auto mark_ops = [&](const Op* from, const Op* to) __attribute__((always_inline)) {
    // (In the engine the page is the chain's.)
    mark_span((q.chain_page << 12) + 4 * static_cast<uint32_t>(from - ops), static_cast<uint32_t>(to - from));
  };
  // The page's load blocks, where the host's flags let the engine take
  // them (host state: only host code changes it, and none runs in here).
  LoadBlock* const lbs =
      !psx_load_delay_on() || g_ls_mode != 0 || g_ds_recording != 0 || g_ram_read_watch_active ? nullptr : q.lbs;
  // The load block at a word, if the engine may take it now (see
  // load_block; nullptr: not).
  auto takeable_load_block = [&](uint32_t idx) __attribute__((always_inline)) -> LoadBlock* {
    if (!lbs) return nullptr;
    if (!takes_load_block(ops, pgen, sgen, pg, a, runs, lbs)) return nullptr;
    LoadBlock& lb = lbs[idx];
    // (A byte load times itself as a word load does only while no transfer
    // holds the bus, none runs and no poll-proof cycles are added.)
    if ((lb.second & 0x100u) && !bytes_as_words()) return nullptr;
    return &lb;
  };

  // (The record's fields read as the bytes they are: f is kind, rs, rt, rd
  // from its lowest byte up.)
#define FIELD(p, i) (reinterpret_cast<const uint8_t*>(&(p)->f)[i])
#define KIND(p) FIELD(p, 0)
#define RS(p) FIELD(p, 1)
#define RT(p) FIELD(p, 2)
#define RD(p) FIELD(p, 3)
  // With PGXP on every instruction that completes here is reported as the
  // general step reports it (exec_pgxp_report): rs and rt before it, no
  // load in its delay (a load's value is in place at once, see LOAD). (The
  // record's rs and rt are the word's fields for every kind, see decode:
  // read from it, the operands are the loads the operation itself makes.)
#define PGXP_BEFORE(p)                                \
  uint32_t pvs_ = 0, pvt_ = 0;                        \
  if constexpr (pgxp) {                               \
    pvs_ = r[RS(p)];                                  \
    pvt_ = r[RT(p)];                                  \
  }                                                   \
  (void)pvs_;                                         \
  (void)pvt_
  // A load's and a store's report, made straight (what the general report
  // does for them; a load into register 0 is not reported). A store leaves
  // the registers as they were, so its address and value are read after it.
#define PGXP_STORE(p) \
  psx_pgxp_store(cpu, pg->raw[(p) - ops], r[RS(p)] + (p)->imm, r[RT(p)])
  // A move to or from HI/LO and the multiply/divide unit, reported straight
  // to their hooks too (what the general report does for them: a move's
  // value is both its result and its one operand; MTHI/MTLO always take the
  // full rules, MFHI/MFLO try the quick answer first).
#define PGXP_MOVE(p, v)                                                               \
  do {                                                                                \
    const uint32_t mw_ = pg->raw[(p) - ops], mv_ = (v);                               \
    if (!pg_quick)                                                                    \
      psx_pgxp_alu(r, mw_, mv_, mv_, 0);                                              \
    else if (!((mw_ & 1u) == 0 && pgxp_detail::alu_quick_move_from(mw_, mv_, pg_cpu))) \
      pgxp_detail::alu_past_quick(mw_, mv_, mv_, 0);                                  \
  } while (0)
#define PGXP_UNIT(p) psx_pgxp_muldiv(r, pg->raw[(p) - ops], cpu->hi, cpu->lo, pvs_, pvt_)
  // One table per role: in a block (on to the next word) and in a slot
  // (back to the transfer's end).
  static const void* const kRun[] = {
      &&r_sll, &&r_srl, &&r_sra, &&r_sllv, &&r_srlv, &&r_srav, &&r_add, &&r_add, &&r_sub, &&r_sub,
      &&r_band, &&r_bor, &&r_bxor, &&r_bnor, &&r_slt, &&r_sltu, &&r_addi, &&r_addi, &&r_slti, &&r_sltiu,
      &&r_andi, &&r_ori, &&r_xori, &&r_lui, &&r_nop, &&x_beq, &&x_bne, &&x_blez, &&x_bgtz, &&x_bltz,
      &&x_bgez, &&x_j, &&x_jr, &&r_mfhi, &&r_mflo, &&r_mthi, &&r_mtlo, &&r_unit, &&r_unit, &&r_unit,
      &&r_unit, &&r_lb, &&r_lbu, &&r_lh, &&r_lhu, &&r_lw, &&r_bad, &&r_bad, &&r_sb, &&r_sh, &&r_sw,
      &&r_bad, &&r_bad, &&x_jal};
  static const void* const kSlot[] = {
      &&s_sll, &&s_srl, &&s_sra, &&s_sllv, &&s_srlv, &&s_srav, &&s_add, &&s_add, &&s_sub, &&s_sub,
      &&s_band, &&s_bor, &&s_bxor, &&s_bnor, &&s_slt, &&s_sltu, &&s_addi, &&s_addi, &&s_slti, &&s_sltiu,
      &&s_andi, &&s_ori, &&s_xori, &&s_lui, &&s_nop, &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&r_bad,
      &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&s_mthi, &&s_mtlo, &&s_unit, &&s_unit, &&s_unit,
      &&s_unit, &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&r_bad, &&s_sb, &&s_sh, &&s_sw,
      &&r_bad, &&r_bad, &&r_bad};
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record's bytes are read in place");
  static_assert(sizeof kRun / sizeof kRun[0] == kJal + 1 && sizeof kSlot / sizeof kSlot[0] == kJal + 1,
                "a place in the tables for every kind up to the last one taken");
  static_assert(kSll == 0 && kSltu == 15 && kAddi == 16 && kLui == 23 && kNop == 24 && kBeq == 25 &&
                    kBgez == 30 && kJ == 31 && kJr == 32 && kMthi == 35 && kMtlo == 36 && kMult == 37 &&
                    kDivu == 40 && kLb == 41 && kLbu == 42 && kLh == 43 && kLhu == 44 &&
                    kLw == 45 && kSb == 48 && kSw == 50 && kJal == 53,
                "the tables follow the kinds");

block:
  {
    // (Both from the page and the word's byte offset, scaled.)
    const uintptr_t off = a & (kPageBytes - 4);
    Run& rn = *reinterpret_cast<Run*>(reinterpret_cast<char*>(pg) + offsetof(Page, runs) + off * (sizeof(Run) / 4));
    o = reinterpret_cast<const Op*>(reinterpret_cast<const char*>(pg) + offsetof(Page, ops) + off * (sizeof(Op) / 4));
    if (__builtin_expect(block_key(rn) != skey, 0)) {
      if (lease <= 0) goto spent;
      if (rn.gen != sgen) goto before;
      if (!rn.tail) goto load_block;
      if (rn.m >= 62) goto before;
      // (Its words not all marked since the page's bits were cleared.)
      mk = o;
      mgp = &rn.mgen;
    }
    const uint32_t m = rn.m;
    words = m + 2;
    // (Fits: a pump left, m + 1 < nleft and words < room.)
    if (__builtin_expect(words > lim, 0)) {
      if (lease <= 0) goto spent;
      const uint64_t cap = words + 2 * static_cast<uint64_t>(std::min<int64_t>(lease, 1 << 20)) - 1;
      lim = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint32_t>(nleft, room - 1), cap));
      if (words > lim) goto before;
    }
    // (The caller's stop address inside the block, or just after its run.)
    if constexpr (stop_here)
      if (q.stop_pc - a - 4u < 4u * m) goto before;
    if (icache && rn.ic_key != (ic_base | a)) {
      if (!icache_holds_run(static_cast<uint32_t>(off >> 2), a, words)) goto before;
      rn.ic_key = ic_base | a;
    }
    lim -= words;
    a += 4 * m;
    goto *kRun[KIND(o)];
  }

  // The lease is spent at a block. Where it was held at one for the load
  // block before (its last shadow outlasting it, see load_block), that
  // block's pump was the one the lease had left or not as it was; the block
  // here is then taken with the shadow where its timing with it is known
  // (see carried_free): a run with its transfer in whose words the shadow
  // ends, or a load block in whose run it ends or whose run ends at a load
  // that ends it. Otherwise the engine leaves before it, as it did.
spent:
  if (q.lease_hold < 0) goto before;
  lease = q.lease_hold - 1;
  q.lease_hold = -1;
  if (lease <= 0) goto before;
  {
    const uint32_t idx = (a >> 2) & (kPageOps - 1);
    Run& rn = runs[idx];
    o = ops + idx;
    if (rn.gen != sgen) goto before;
    if (!rn.tail) goto carried_load;
    if (rn.m >= 62) goto before;
    const uint32_t reg = q.scr;  // (the last load's register)
    const uint32_t m = rn.m, lw = m + 2;
    const uint32_t free = carried_free(o, lw, reg, cpu->load_stall[reg]);
    if (free > lw) goto before;
    const uint32_t cyc = lw - free;
    // (Fits exactly as a load block does; the kept-low limit is made exact
    // again at the next block: the cycles here may be fewer than the words.)
    if (m + 1 >= nleft || cyc >= room) goto before;
    if constexpr (stop_here)
      if (q.stop_pc - a - 4u < 4u * m) goto before;
    if (icache && rn.ic_key != (ic_base | a)) {
      if (!icache_holds_run(idx, a, lw)) goto before;
      rn.ic_key = ic_base | a;
    }
    if (__builtin_expect(rn.mgen != pgen, 0)) {
      mk = o;
      mgp = &rn.mgen;
    }
    cpu->load_stall[reg] = 0;  // (ended in the block)
    lim = 0;
    nleft -= free;  // (see nleft: the words less the cycles)
    words = cyc;
    a += 4 * m;
    goto *kRun[KIND(o)];
  }
  // A load block taken from a (its words lw, its cycles cyc, either way
  // below): what its last load leaves beyond it, the engine's place and
  // counts moved to its transfer (see nleft), and on to its first word. (A
  // macro, as the operations are: the engine keeps its values in registers.)
#define ENTER_LOAD_BLOCK(lb, idx, lw, cyc)                                          \
  {                                                                                 \
    if (const uint32_t left = ((lb).second >> 9) & 7u) {                            \
      /* The last load's shadow outlasts the block: its end state is put in */      \
      /* place now (nothing in the block reads it), and the engine leaves */        \
      /* after the block's transfer (the lease held at one for the block). */       \
      cpu->load_stall[((lb).second >> 16) & 0xFFu] = static_cast<uint8_t>(left);    \
      q.lease_hold = lease;                                                         \
      lease = 1;                                                                    \
      lim = 0;                                                                      \
    }                                                                               \
    q.pair_op = ((lb).second >> 24) ? ops + (idx) + ((lb).second >> 24) - 1 : nullptr; \
    q.chain = (lb).chain;                                                           \
    q.load_words = (lw);                                                            \
    if (__builtin_expect((lb).mgen != pgen, 0)) {                                   \
      mk = o;                                                                       \
      mgp = &(lb).mgen;                                                             \
    }                                                                               \
    nleft -= (lw) - (cyc);                                                          \
    a += 4 * ((lw) - 2);                                                            \
    words = (cyc);                                                                  \
    goto *kRun[KIND(o)];                                                            \
  }
  // A load block begun in the shadow, checked as below. A load whose issue
  // step the shadow reaches takes no cycle for it and ends the shadow; its
  // RAM access and the state it leaves are as without the shadow (the
  // previous load's register long released). So the block's cycles are the
  // measured ones less the free steps wherever the shadow ends before its
  // first load or at it (not at a store or the unit). at_load gives back
  // what the words before a load it is left at did.
carried_load:
  {
    const uint32_t idx = static_cast<uint32_t>(o - ops);
    Run& rn = runs[idx];
    LoadBlock* const lbp = takeable_load_block(idx);
    if (!lbp || (r[lbp->jr] & 3u)) goto before;
    LoadBlock& lb = *lbp;
    const uint32_t reg = q.scr, k = cpu->load_stall[reg];
    uint32_t free = carried_free(o, rn.m, reg, k);
    uint32_t at = 0;
    if (free > rn.m) {
      if ((lb.second & kStoreBlock) || !block_load_kind(KIND(o + rn.m))) goto before;
      free = rn.m + 1;
      at = k - rn.m;
    }
    const uint32_t lw = lb.lb & 0xFFu, cyc = (lb.lb >> 8) - free;
    const uint32_t m = lw - 2;
    if (m + 1 >= nleft || cyc >= room) goto before;
    if constexpr (stop_here)
      if (q.stop_pc - a - 4u < 4u * m) goto before;
    if (icache && rn.ic_key != (ic_base | a)) {
      if (!icache_holds_run(idx, a, lw)) goto before;
      rn.ic_key = ic_base | a;
    }
    cpu->load_stall[reg] = 0;
    q.carry = free | at << 8 | reg << 16 | 1u << 24;
    q.carry_room = room;
    lim = 0;
    ENTER_LOAD_BLOCK(lb, idx, lw, cyc);
  }

  // A block whose run ends at a RAM load (see measure_load_block), checked
  // as above; `words` then holds its cycles (what the pump folds), its words
  // are kept in q.load_words. Only while loads of RAM go past the bus
  // inline with their timing and nobody watches RAM reads (the flags are
  // host state: as the runner last read them, nothing has run since).
load_block:
  {
    const uint32_t idx = static_cast<uint32_t>(o - ops);
    Run& rn = runs[idx];
    LoadBlock* const lbp = takeable_load_block(idx);
    // (A JR's target out of alignment: the general step raises the address
    // error at the transfer.)
    if (!lbp || (r[lbp->jr] & 3u)) goto before;
    LoadBlock& lb = *lbp;
    const uint32_t lw = lb.lb & 0xFFu, cyc = lb.lb >> 8;
    const uint32_t m = lw - 2;  // the transfer's place
    // (Fits: m + 1 < nleft and cyc < room. Its cycles, below 64 as
    // measured, are no fewer than its words: one that fits the kept-low
    // limit fits.)
    if (__builtin_expect(cyc > lim, 0)) {
      if (m + 1 >= nleft || cyc >= room) goto before;
      lim = cyc;  // (0 once taken: made exact at the next block)
    }
    lim -= cyc;
    if constexpr (stop_here)
      if (q.stop_pc - a - 4u < 4u * m) goto before;
    if (icache && rn.ic_key != (ic_base | a)) {
      if (!icache_holds_run(idx, a, lw)) goto before;
      rn.ic_key = ic_base | a;
    }
    ENTER_LOAD_BLOCK(lb, idx, lw, cyc);
  }
#undef ENTER_LOAD_BLOCK

  // A RAM load (one of a load block's one or two): its value goes in place
  // at once (see measure_load_block), and the state its steps leave at the
  // block's end is noted (the block then runs to its end); any other
  // address, or one out of alignment (of either of two loads back to back,
  // checked at the first), leaves the block at the load to the quiet run's
  // caller.
#define LOAD(name, bad, T)                                                        \
  r_##name : {                                                                    \
    const Op* const p = o;                                                        \
    const uint32_t address = r[RS(p)] + p->imm;                                   \
    if ((address & (bad)) || address >= 0xC0000000u || (address & 0x1F800000u))   \
      goto at_load;                                                               \
    if (p == q.pair_op && (!ram_load_address(p + 1, r) || (q.chain && !chain_holds(p, r, q.chain)))) \
      goto at_load;                                                               \
    T v;                                                                          \
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFFFu & g_psx_ram_mask), sizeof v); \
    r[RT(p)] = static_cast<uint32_t>(v);                                          \
    if constexpr (pgxp)                                                           \
      if (RT(p) != 0) psx_pgxp_load(cpu, pg->raw[p - ops], address, static_cast<uint32_t>(v)); \
    q.scr = RT(p);                                                                \
    q.pval = static_cast<uint32_t>(v);                                            \
    q.loaded = true;                                                              \
    cpu->load_stall[32] = 5;                                                      \
    ++o;                                                                          \
    goto *kRun[KIND(o)];                                                          \
  }
  LOAD(lw, 3u, uint32_t)
  LOAD(lh, 1u, int16_t)
  LOAD(lhu, 1u, uint16_t)
  LOAD(lb, 0u, int8_t)
  LOAD(lbu, 0u, uint8_t)
#undef LOAD

  // A store to plain RAM, on a page that has not run code: the memory
  // unit's plain store, which moves no page's executed-code generation
  // there. On the block's own page see own_store. Anything else (out of
  // alignment, off RAM, another page that ran code, a store path with
  // something live) leaves the block at the store as at a load, nothing of
  // the store done.
// (One form for a store inside a block and one in its slot: the record p,
// where a store not made leaves, the own-page form, the store's address
// for the debug server, and where the block goes on.)
#define PLAIN_STORE(label, rec, bad, width, plain, leave, own, store_pc, next)                 \
  label : {                                                                                 \
    const Op* const p = rec;                                                                \
    const uint32_t address = r[RS(p)] + p->imm;                                             \
    if ((address & (bad)) || address >= 0xC0000000u || (address & 0x1F800000u)) goto leave; \
    const uint32_t spage = (address & 0x1FFFFFFFu & g_psx_ram_mask) >> 12;                  \
    if (spage == q.chain_page) {                                                            \
      store_width = width;                                                                  \
      goto own;                                                                             \
    }                                                                                       \
    if ((g_dirty_ram_exec_page_bitmap[spage >> 5] >> (spage & 31u)) & 1u) goto leave;      \
    g_debug_last_store_pc = store_pc;                                                       \
    if (!store_hooks_quiet() || !plain(address, r[RT(p)])) goto leave;                     \
    q.stored = true;                                                                        \
    if constexpr (pgxp) PGXP_STORE(p);                                                      \
    next;                                                                                   \
  }
#define STORE(name, bad, width, plain)                                                              \
  PLAIN_STORE(r_##name, o, bad, width, plain, at_load, own_store,                                   \
              (a & ~(kPageBytes - 1)) + 4 * static_cast<uint32_t>(p - ops), ++o; goto *kRun[KIND(o)])
  STORE(sw, 3u, 4u, psx_store_ram_plain_word_asked)
  STORE(sh, 1u, 2u, psx_store_ram_plain_half_asked)
  STORE(sb, 0u, 1u, psx_store_ram_plain_byte_asked)
#undef STORE

  // A store into the block's own page, the record p's (see own_store),
  // the words before `upto` marked as they ran; `leave` where it is not
  // made, `next_mk` the first word marked again after a store that cleared
  // the page's bits. (A macro, as the operations are: the engine keeps its
  // values in registers.)
#define OWN_PAGE_STORE(p, upto, store_pc, leave, next_mk)                                            \
  {                                                                                                  \
    const uint32_t address = r[RS(p)] + (p)->imm;                                                    \
    const uint32_t page = (address & 0x1FFFFFFFu & g_psx_ram_mask) >> 12;                            \
    if (in_structure(pg, ops[(address >> 2) & (kPageOps - 1)]) || pg->exec_gen != g_dirty_ram_exec_gen[page]) \
      goto leave;                                                                                    \
    /* (While the page's bit is set the store clears all of its bits, and */                         \
    /* nothing looks at them in between: the words up to the store are then */                       \
    /* only marked when the store goes the general way after all. With the */                        \
    /* bit clear they are marked first, so that the store finds the page as */                       \
    /* having run code.) */                                                                          \
    if (mk && !((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31u)) & 1u)) {                   \
      mark_ops(mk, upto);                                                                            \
      mk = nullptr;                                                                                  \
    }                                                                                                \
    g_debug_last_store_pc = (store_pc);                                                              \
    /* (After a store of this call cleared the page, its dispatch bitmaps */                         \
    /* stay empty: only the dispatcher writes them, outside the engine.) */                          \
    if (!store_hooks_quiet() ||                                                                      \
        !(cleared ? psx_store_ram_plain_asked_undispatched(address, r[RT(p)], store_width)           \
                  : psx_store_ram_plain_asked(address, r[RT(p)], store_width))) {                    \
      if (mk) mark_ops(mk, upto);                                                                    \
      mk = nullptr;                                                                                  \
      goto leave;                                                                                    \
    }                                                                                                \
    mk = nullptr;                                                                                    \
    q.stored = true;                                                                                 \
    if (g_dirty_ram_exec_gen[page] != pg->exec_gen) {                                                \
      pg->exec_gen = g_dirty_ram_exec_gen[page];                                                     \
      pgen = ++pg->gen;                                                                              \
      skey = sgen | static_cast<uint64_t>(pgen) << 32;                                               \
      cleared = true;                                                                                \
      mk = (next_mk);                                                                                \
      mgp = nullptr;                                                                                 \
    }                                                                                                \
  }
  // A store into the block's own page, into a word that is not part of the
  // page's structure (no run or block holds it, none can be measured over it
  // before it is decoded again): the block's words up to the store are marked
  // as they ran, the plain store clears the page's bits and moves its
  // executed-code generation as it would in the general loop, and the block
  // goes on, its words after the store marked again as they run. The page's
  // records go on being taken back one by one under the new generation; its
  // runs and blocks stay. A store into a decoded word leaves the block.
own_store:
  OWN_PAGE_STORE(o, o + 1, (a & ~(kPageBytes - 1)) + 4 * static_cast<uint32_t>(o - ops), at_load, o + 1);
  if constexpr (pgxp) PGXP_STORE(o);
  ++o;
  goto *kRun[KIND(o)];
r_bad:
  __builtin_trap();

  // The multiply/divide unit inside a block (see measure_load_block: from
  // it on every word takes its cycle, so the batch a fold leaves holds the
  // block's words after it, to its slot; a is the transfer's address). A
  // fold moves the clock (room) and the count (nleft) by the cycles before
  // it, as the pump would move them.
#define UNIT_REM(p) ((((a >> 2) & (kPageOps - 1)) + 1u) - static_cast<uint32_t>((p) - ops))
r_mthi:
  {
    cpu->hi = r[RS(o)];
    if constexpr (pgxp) PGXP_MOVE(o, cpu->hi);
  }
  ++o;
  goto *kRun[KIND(o)];
r_mtlo:
  {
    cpu->lo = r[RS(o)];
    if constexpr (pgxp) PGXP_MOVE(o, cpu->lo);
  }
  ++o;
  goto *kRun[KIND(o)];
r_unit:
  {
    const Op* const p = o;
    PGXP_BEFORE(p);
    const uint32_t rem = UNIT_REM(p);
    const uint32_t k = words - rem;
    room -= k;
    nleft -= k;
    words = rem;
    const uint32_t latency = muldiv_result(KIND(p), r[RS(p)], r[RT(p)], cpu->hi, cpu->lo);
    cpu->muldiv_ready_cycle = psx_next_service_cycle - beyond - room + latency;
    q.muldiv = true;
    if constexpr (pgxp) PGXP_UNIT(p);
    ++o;
    goto *kRun[KIND(o)];
  }
  // A read of HI or LO: the batch folds at its issue step (t); a result due
  // at t + 1 is taken at once (the ready cycle then t), a later one is
  // waited for (the clock to it). A wait that would reach the deadline, or
  // leave the block's words after it no room before it, leaves the block at
  // the read (nothing of it done), to the quiet run.
r_mfhi:
r_mflo:
  {
    const Op* const p = o;
    const uint32_t rem = UNIT_REM(p);
    const uint32_t k = words - rem;
    const uint64_t t = psx_next_service_cycle - beyond - (room - k);
    const uint64_t ready = cpu->muldiv_ready_cycle;
    if (t < ready) {
      if (t + 1 < ready) {
        const uint64_t h = ready - t;
        if (h + rem >= room - k) goto at_unit;
        room -= static_cast<uint32_t>(h);
        // (The kept-low limit stays within the room.)
        lim = lim > h ? lim - static_cast<uint32_t>(h) : 0u;
      } else {
        cpu->muldiv_ready_cycle = t;
      }
    }
    room -= k;
    nleft -= k;
    words = rem;
    const uint32_t moved = KIND(p) == kMfhi ? cpu->hi : cpu->lo;
    if (const uint32_t rd = RD(p)) r[rd] = moved;
    if constexpr (pgxp) PGXP_MOVE(p, moved);
    q.muldiv = true;
    ++o;
    goto *kRun[KIND(o)];
  }

  // The multiply/divide unit in a block's slot (see block_slot_kind): a
  // multiply or divide folds the block's cycles into the clock (the unit's
  // timing reads the present) and sets the result's ready cycle.
s_mthi:
  {
    cpu->hi = r[RS(o + 1)];
    if constexpr (pgxp) PGXP_MOVE(o + 1, cpu->hi);
  }
  goto slot_done;
s_mtlo:
  {
    cpu->lo = r[RS(o + 1)];
    if constexpr (pgxp) PGXP_MOVE(o + 1, cpu->lo);
  }
  goto slot_done;
s_unit:
  {
    const Op* const slot = o + 1;
    PGXP_BEFORE(slot);
    const uint32_t latency = muldiv_result(KIND(slot), r[RS(slot)], r[RT(slot)], cpu->hi, cpu->lo);
    room -= words;
    nleft -= words;  // (see nleft)
    words = 0;
    cpu->muldiv_ready_cycle = psx_next_service_cycle - beyond - room + latency;
    q.muldiv = true;
    if constexpr (pgxp) PGXP_UNIT(slot);
    goto slot_done;
  }

  // A plain store in a block's slot (see measure_load_block), to RAM on a
  // page that has not run code, as a store inside a block makes it; on the
  // block's own page see own_slot. Anything else leaves the block at its
  // transfer, nothing of the transfer done (the block is then not taken
  // again under this generation of its page).
#define SLOT_STORE(name, bad, width, plain) \
  PLAIN_STORE(s_##name, o + 1, bad, width, plain, at_slot, own_slot, a + 4, goto slot_done)
  SLOT_STORE(sw, 3u, 4u, psx_store_ram_plain_word_asked)
  SLOT_STORE(sh, 1u, 2u, psx_store_ram_plain_half_asked)
  SLOT_STORE(sb, 0u, 1u, psx_store_ram_plain_byte_asked)
#undef SLOT_STORE
#undef PLAIN_STORE

  // A slot's store into the block's own page, as own_store makes one inside
  // a block: the block's words to the slot are marked as they ran (where the
  // page's bit is clear), the store clears the page's bits and moves its
  // generation; nothing of the block follows it. A store into a decoded
  // word, or one that goes the general way, leaves the block at its
  // transfer (its words to the slot marked: the steps mark them first).
own_slot:
  OWN_PAGE_STORE(o + 1, o + 2, a + 4, at_slot, nullptr);
  if constexpr (pgxp) PGXP_STORE(o + 1);
  goto slot_done;
#undef OWN_PAGE_STORE

  // An ALU word's report goes straight to its form's hook (what the
  // general report does after decoding it), with the operands the general
  // report gives: x, y (the form's tail reads the destination `dst` back
  // from the record). A word whose destination is register 0 (kNop) is not
  // reported: the hook does nothing for it.
#define ALU(name, expr, form, dst, x, y)                                                  \
  r_##name : {                                                                           \
    const Op* const p = o;                                                               \
    PGXP_BEFORE(p);                                                                      \
    expr;                                                                                \
    if constexpr (pgxp) {                                                                \
      fw_a = x;                                                                          \
      fw_b = y;                                                                          \
      fw_slot = false;                                                                   \
      goto f_##form;                                                                     \
    }                                                                                    \
    ++o;                                                                                 \
    goto *kRun[KIND(o)];                                                                 \
  }                                                                                      \
  s_##name : {                                                                           \
    const Op* const p = o + 1;                                                           \
    PGXP_BEFORE(p);                                                                      \
    expr;                                                                                \
    if constexpr (pgxp) {                                                                \
      fw_a = x;                                                                          \
      fw_b = y;                                                                          \
      fw_slot = true;                                                                    \
      goto f_##form;                                                                     \
    }                                                                                    \
    goto slot_done;                                                                      \
  }
  ALU(sll, r[RD(p)] = r[RT(p)] << p->imm, kShift, RD(p), pvt_, p->imm)
  ALU(srl, r[RD(p)] = r[RT(p)] >> p->imm, kShift, RD(p), pvt_, p->imm)
  ALU(sra, r[RD(p)] = static_cast<uint32_t>(static_cast<int32_t>(r[RT(p)]) >> p->imm), kShift, RD(p), pvt_, p->imm)
  ALU(sllv, r[RD(p)] = r[RT(p)] << (r[RS(p)] & 31u), kShift, RD(p), pvt_, pvs_)
  ALU(srlv, r[RD(p)] = r[RT(p)] >> (r[RS(p)] & 31u), kShift, RD(p), pvt_, pvs_)
  ALU(srav, r[RD(p)] = static_cast<uint32_t>(static_cast<int32_t>(r[RT(p)]) >> (r[RS(p)] & 31u)), kShift, RD(p),
      pvt_, pvs_)
  ALU(add, r[RD(p)] = r[RS(p)] + r[RT(p)], kAddSub, RD(p), pvs_, pvt_)
  ALU(sub, r[RD(p)] = r[RS(p)] - r[RT(p)], kAddSub, RD(p), pvs_, pvt_)
  ALU(band, r[RD(p)] = r[RS(p)] & r[RT(p)], kBitwise, RD(p), pvs_, pvt_)
  ALU(bor, r[RD(p)] = r[RS(p)] | r[RT(p)], kBitwise, RD(p), pvs_, pvt_)
  ALU(bxor, r[RD(p)] = r[RS(p)] ^ r[RT(p)], kBitwise, RD(p), pvs_, pvt_)
  ALU(bnor, r[RD(p)] = ~(r[RS(p)] | r[RT(p)]), kBitwise, RD(p), pvs_, pvt_)
  ALU(slt, r[RD(p)] = static_cast<int32_t>(r[RS(p)]) < static_cast<int32_t>(r[RT(p)]) ? 1u : 0u, kSlt, RD(p), pvs_,
      pvt_)
  ALU(sltu, r[RD(p)] = r[RS(p)] < r[RT(p)] ? 1u : 0u, kSlt, RD(p), pvs_, pvt_)
  ALU(addi, r[RT(p)] = r[RS(p)] + p->imm, kAddImm, RT(p), pvs_, p->imm)
  ALU(slti, r[RT(p)] = static_cast<int32_t>(r[RS(p)]) < static_cast<int32_t>(p->imm) ? 1u : 0u, kSltImm, RT(p),
      pvs_, p->imm)
  ALU(sltiu, r[RT(p)] = r[RS(p)] < p->imm ? 1u : 0u, kSltImm, RT(p), pvs_, p->imm)
  ALU(andi, r[RT(p)] = r[RS(p)] & p->imm, kBitImm, RT(p), pvs_, p->imm)
  ALU(ori, r[RT(p)] = r[RS(p)] | p->imm, kBitImm, RT(p), pvs_, p->imm)
  ALU(xori, r[RT(p)] = r[RS(p)] ^ p->imm, kBitImm, RT(p), pvs_, p->imm)
  ALU(lui, r[RT(p)] = p->imm, kLui, RT(p), pvs_, p->imm >> 16)
#undef ALU
  // The forms' shared tails: the engine's answer without the call, else the
  // form's hook; then on to the next word or back to the transfer's end.
#define FORM_TAIL(form)                                                                      \
  f_##form : __attribute__((unused));  /* reached only in the PGXP copy */                 \
  if constexpr (pgxp) {                                                                      \
    constexpr pgxp_detail::AluForm F_ = pgxp_detail::AluForm::form;                          \
    const Op* const fp_ = o + fw_slot;                                                       \
    /* Only the immediate forms' answer reads the word; the others' only on */              \
    /* the way to the hook, so they fetch it there. */                                      \
    constexpr bool fword_ = F_ == pgxp_detail::AluForm::kAddImm || F_ == pgxp_detail::AluForm::kBitImm; \
    const uint32_t fd_ = F_ == pgxp_detail::AluForm::kShift || F_ == pgxp_detail::AluForm::kAddSub || \
                                 F_ == pgxp_detail::AluForm::kBitwise || F_ == pgxp_detail::AluForm::kSlt \
                             ? RD(fp_)                                                       \
                             : RT(fp_);                                                      \
    const uint32_t fr_ = r[fd_];                                                             \
    if (!(pg_quick && pgxp_detail::alu_mark_regs<F_>(fword_ ? pg->raw[fp_ - ops] : 0u,        \
                                                     form_variant<F_>(KIND(fp_)), RS(fp_), RT(fp_), fd_, fr_, \
                                                     fw_a, fw_b, pg_cpu)))                   \
      pgxp_detail::alu_report_form<F_>(r, pg->raw[fp_ - ops], fr_, fw_a, fw_b);             \
    if (fw_slot) goto slot_done;                                                             \
    ++o;                                                                                     \
    goto *kRun[KIND(o)];                                                                     \
  }                                                                                          \
  goto slot_done;
  FORM_TAIL(kShift)
  FORM_TAIL(kAddSub)
  FORM_TAIL(kBitwise)
  FORM_TAIL(kSlt)
  FORM_TAIL(kAddImm)
  FORM_TAIL(kBitImm)
  FORM_TAIL(kSltImm)
  FORM_TAIL(kLui)
#undef FORM_TAIL
r_nop:
  ++o;
  goto *kRun[KIND(o)];
s_nop:
  goto slot_done;

  // The transfers: a (the transfer's address), o its record; each goes on
  // to its slot, o + 1 (o the transfer's record until slot_done).
x_beq:
  target = r[RS(o)] == r[RT(o)] ? a + 4 + o->imm : a + 8;
  goto *kSlot[KIND(o + 1)];
x_bne:
  target = r[RS(o)] != r[RT(o)] ? a + 4 + o->imm : a + 8;
  goto *kSlot[KIND(o + 1)];
x_blez:
  target = static_cast<int32_t>(r[RS(o)]) <= 0 ? a + 4 + o->imm : a + 8;
  goto *kSlot[KIND(o + 1)];
x_bgtz:
  target = static_cast<int32_t>(r[RS(o)]) > 0 ? a + 4 + o->imm : a + 8;
  goto *kSlot[KIND(o + 1)];
x_bltz:
  target = static_cast<int32_t>(r[RS(o)]) < 0 ? a + 4 + o->imm : a + 8;
  goto *kSlot[KIND(o + 1)];
x_bgez:
  target = static_cast<int32_t>(r[RS(o)]) >= 0 ? a + 4 + o->imm : a + 8;
  goto *kSlot[KIND(o + 1)];
x_j:
  target = ((a + 4) & 0xF0000000u) | o->imm;
  goto *kSlot[KIND(o + 1)];
  // (Aligned: asked when the block was entered, see measure_load_block.)
x_jr:
  target = r[RS(o)];
  goto *kSlot[KIND(o + 1)];
  // A call (see make_call; the loop watch is not shown its arrival), then
  // the pump as after a transfer. One that cannot be made here leaves the
  // block at it, as a slot's store does (no shadow is left there, see
  // measure_load_block).
x_jal:
  target = ((a + 4) & 0xF0000000u) | o->imm;
  if constexpr (pgxp) {
    // (The call makes its slot's arithmetic too, after the link.)
    const uint32_t w = pg->raw[o + 1 - ops];
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    const uint32_t vs = rs == 31 ? a + 8 : r[rs], vt = rt == 31 ? a + 8 : r[rt];
    if (__builtin_expect(!make_call(r, a, target, o, q.stop_pc, q.watch), 0)) goto at_slot;
    exec_pgxp_report_alu(cpu, w, vs, vt);
  } else {
    if (__builtin_expect(!make_call(r, a, target, o, q.stop_pc, q.watch), 0)) goto at_slot;
  }
  if (__builtin_expect(mk != nullptr, 0)) {
    mark_ops(mk, o + 2);
    if (mgp) *mgp = pgen;
    mk = nullptr;
  }
  goto pump;
slot_done:
  if (__builtin_expect(mk != nullptr, 0)) {
    mark_ops(mk, o + 2);
    if (mgp) *mgp = pgen;
    mk = nullptr;
  }
  // (cpu->pc is the target after every transfer: set when the engine
  // leaves.)
  // The rule after the transfer: going on on the page (in the block's own
  // segment: the same page through another segment is left to the caller),
  // short of the stop address, a backward transfer the loop watch only lets
  // pass.
  // (The target is on the block's page, which is the run's: it can only be
  // the stop address when that lies on the page.)
  if (((target ^ a) >> 12) != 0) goto transferred;
  if constexpr (stop_here)
    if (target == q.stop_pc) goto transferred;
  if (target <= a && q.repeat &&
      !watch_lets_pass(q.watch->armed, q.watch->head, q.watch->from, q.watch->wait, target, a)) {
    // (An arm takes the lease as the check's room after the pump: not
    // while a load block holds it.)
    const int d = watch_decides_in_place(q.watch, cpu, target, a, q.lease_hold < 0);
    if (d == kInPlaceNone) goto transferred;
    if (d == kInPlaceArm) {
      // As arrive would arm after the pump: the batch folded into the
      // clock, the check counted (the lease is the room the check has
      // left), the transfer's instructions counted.
      const uint32_t n_now = n_stop - (nleft - (words - 1));
      watch_arm_in_place(q.watch, cpu, q, psx_next_service_cycle - beyond - (room - words),
                         static_cast<uint64_t>(lease - 1), n_now, q.insns + (n_now - q.n) + pumps() + 1);
      q.stored = false;
      q.muldiv = false;
    }
  }
  // The pump: the batch (the block's cycles) folds into the clock, the
  // check counts itself.
pump:
  room -= words;
  --lease;
  nleft -= words - 1;
  a = target;
  goto block;
#undef FIELD
#undef KIND
#undef RS
#undef RT
#undef RD
#undef PGXP_BEFORE
#undef PGXP_MOVE
#undef PGXP_UNIT
#undef PGXP_STORE

transferred:
  result = kBlocksTransfer;
  cpu->pc = target;
  n_pumped = nleft;
  nleft -= words - 1;
  {
    // The batch holds the block's cycles, opened as a charge would open it
    // (none, its limit cleared, when a multiply or divide in the slot folded
    // them).
    q.batch = words;
    q.limit = words == 0 ? 0u : room < 64 ? room : 64u;
  }
  goto done;
at_load:
  {
    // The words before the load ran (a cycle each, into a batch opened as
    // a charge would open it); the load and what follows did not.
    const uint32_t lw = q.load_words, m = lw - 2;
    const uint32_t start = a - 4 * m;  // the block's first word
    const uint32_t sidx = (start >> 2) & (kPageOps - 1);
    const uint32_t ran = static_cast<uint32_t>(o - (ops + sidx));
    if (mk) mark_ops(mk, o);
    // (After a store that cleared the page's bits with nothing marked since,
    // a write the store path would not see could reach the page: its
    // structure goes.)
    if (cleared && !((g_dirty_ram_exec_page_bitmap[q.chain_page >> 5] >> (q.chain_page & 31u)) & 1u))
      drop_structure(pg);
    // (Before a second load the words cost what was measured: the first
    // load's shadow has ended there, as it has at the block's end.)
    // (In a block of stores, and before the first load, every word costs a
    // cycle: the block is left at its first load or at a store before it.)
    const uint32_t second = q.lbs[sidx].second;
    const bool first_load =
        std::none_of(ops + sidx, o, [](const Op& p) { return block_load_kind(p.f & 0xFFu); });
    uint32_t ran_cycles = first_load || (second & kStoreBlock) ? ran : (second & 0xFFu);
    if (pumps()) cpu->pc = start;  // (the last transfer's target)
    n_pumped = nleft + lw - words;  // (at the block's start, see nleft)
    nleft = n_pumped - ran;
    a = start + 4 * ran;
    // (A load that reached another address once, as a poll of an I/O
    // register does every pass, is left to the quiet run's caller from now
    // on: the block is not taken again under this generation of its page.)
    q.lbs[sidx].lb = 0;
    // (Every shadow has ended at a load the engine takes.)
    cpu->load_stall[(second >> 16) & 0xFFu] = 0;
    if (q.carry != 0 && q.carry_room == room) {
      // (The block begun in a shadow, see carried_load: the words that ran
      // took no cycle for its free steps among them; at its first load the
      // shadow is left as they left it, where it had not ended.)
      const uint32_t free = q.carry & 0xFFu;
      ran_cycles -= std::min(free, ran_cycles);
      if (ran == runs[sidx].m && ((q.carry >> 8) & 0xFFu))
        cpu->load_stall[(q.carry >> 16) & 0xFFu] = static_cast<uint8_t>((q.carry >> 8) & 0xFFu);
    }
    if (ran) {
      result = kBlocksAtLoad;
      q.batch = ran_cycles;
      q.limit = ran_cycles == 0 ? 0u : room < 64 ? room : 64u;
    }
    goto done;
  }
at_slot:
  // (The words before the transfer each took a cycle, as after a read of
  // the unit. Also for a call not made.)
  q.lbs[((a - 4 * (q.load_words - 2)) >> 2) & (kPageOps - 1)].lb = 0;
at_unit:
  {
    // The words before the read ran (their cycles since the last fold in
    // the batch, opened as a charge would open it); the read and what
    // follows did not. (No shadow is left there, nothing was stored.)
    const uint32_t lw = q.load_words, m = lw - 2;
    const uint32_t start = a - 4 * m;  // the block's first word
    const uint32_t sidx = (start >> 2) & (kPageOps - 1);
    const uint32_t ran = static_cast<uint32_t>(o - (ops + sidx));
    const uint32_t open = words - UNIT_REM(o) - 1;
    if (mk) mark_ops(mk, o);
    if (cleared && !((g_dirty_ram_exec_page_bitmap[q.chain_page >> 5] >> (q.chain_page & 31u)) & 1u))
      drop_structure(pg);
    if (pumps()) cpu->pc = start;  // (the last transfer's target)
    n_pumped = nleft + lw - words;  // (at the block's start, see nleft)
    nleft = n_pumped - ran;
    a = start + 4 * ran;
    if (ran) {
      result = kBlocksAtLoad;
      q.batch = open;
      q.limit = open == 0 ? 0u : room < 64 ? room : 64u;
    }
    goto done;
  }
#undef UNIT_REM
before:
  checks = pumps();
  if (checks) cpu->pc = a;  // (the last transfer's target)
  n_pumped = nleft;
  goto counted;
done:
  checks = pumps();
counted:
  psx_cycle_count = psx_next_service_cycle - beyond - room;
  {
    const uint32_t n = n_stop - nleft;
    // (Every block begun adds one more instruction than to the count: its
    // slot; a block left at its load none.)
    const uint32_t insns = q.insns + (n - q.n);
    if (checks) {
      // (A pump leaves the batch empty, its limit cleared.)
      if (result == kBlocksBefore) q.limit = 0;
      q.checks += checks;
      q.pumped_insns = insns + (n_stop - n_pumped) - n + checks;
    }
    q.insns = insns + checks + (result == kBlocksTransfer ? 1 : 0);
    q.n = n;
  }
  q.a = a;
  if (q.lease_hold >= 0) {
    lease = q.lease_hold - (1 - lease);
    q.lease_hold = -1;
  }
  q.lease = lease;
  return result == kBlocksTransfer ? kBlocksTransfer : kBlocksBefore;
}
#undef o
#undef target

#undef BLOCKS_OWN_JUMPS
#undef BLOCKS_PINNED

// Runs blocks from q.a (see run_blocks_as) in the copy for this call's
// answers.
[[gnu::always_inline]] inline int run_blocks(CPUState* cpu, uint32_t pgen, bool icache, QuietRun& q) {
  const bool stop_here = ((q.stop_pc & 0x1FFFFFFFu) >> 12) == q.chain_page;
  if (__builtin_expect(q.pgxp, 0)) {
    // (The switches only change in host code, which the engine never runs.)
    if (g_pgxp_active && g_pgxp_lean_alu && pgxp_detail::s_cpu_mode != 0) {
      if (icache)
        return stop_here ? run_blocks_as<true, true, true, true>(cpu, pgen, q)
                         : run_blocks_as<true, false, true, true>(cpu, pgen, q);
      return stop_here ? run_blocks_as<false, true, true, true>(cpu, pgen, q)
                       : run_blocks_as<false, false, true, true>(cpu, pgen, q);
    }
    if (icache)
      return stop_here ? run_blocks_as<true, true, true>(cpu, pgen, q) : run_blocks_as<true, false, true>(cpu, pgen, q);
    return stop_here ? run_blocks_as<false, true, true>(cpu, pgen, q) : run_blocks_as<false, false, true>(cpu, pgen, q);
  }
  if (icache)
    return stop_here ? run_blocks_as<true, true, false>(cpu, pgen, q) : run_blocks_as<true, false, false>(cpu, pgen, q);
  return stop_here ? run_blocks_as<false, true, false>(cpu, pgen, q) : run_blocks_as<false, false, false>(cpu, pgen, q);
}

// In the quiet timing state (no load pending or in flight, a plain open
// batch), an instruction's prologue and issue step come down to one cycle
// into the batch -- none while the shadow of the register it consumes
// (stall_check_reg) lasts, which each such step shortens by one -- and the
// end of the shadows of the registers it touches: the plain arithmetic, the
// conditional branches, J and JR (with a plain delay slot on the same page)
// run here in that form, and the multiply/divide unit's instructions with
// its timing, until an instruction needs more or the batch would close. The
// state stays quiet through all of them. After a transfer it goes on at the
// target when the dispatcher's rule comes down to the branch pump
// counting its check (see the transfer below). It starts at a with n,
// batch, limit and scr (QuietRun's names; passed in, not through the
// record, which only its end writes) and leaves a, n, batch, limit and the
// instructions it ran in q. kQuietStopped: nothing done for the instruction at q.a;
// kQuietSequential: the dispatcher checks the next address q.a;
// kQuietTransfer: the transfer at q.a set cpu->pc, the rule after it is the
// caller's.
[[gnu::always_inline]] inline int quiet_run(CPUState* cpu, Op* ops, Run* runs, const uint32_t* raws, uint32_t pgen,
                                bool icache, QuietRun& q, uint32_t a, uint32_t n, uint32_t batch,
                                uint32_t limit, const uint32_t scr) {
  const uint32_t stop_pc = q.stop_pc;
  uint32_t* const r = cpu->gpr;
  uint8_t* const ls = cpu->load_stall;
  uint32_t insns = 0;
  uint8_t& sh = ls[scr];
  int result = kQuietStopped;

  // The transfer at a (record op, its delay slot so; both valid, the batch
  // holding both, the slot plain and in the instruction cache, a JR's
  // target aligned), then the dispatcher's rule after it when it comes down
  // to the branch pump's check counting itself and interpretation going on
  // at the target on this page (otherwise the caller makes it). Nothing
  // since the caller looked has run host code, so what the check, the dirty
  // page, the overlay loader and the mod hooks answered then still holds:
  // only the clock, the count of checks and the instruction count move (see
  // chain_page in dirty_ram_fast_run). true: go on at a.
  //
  // `issued`: the issue steps of the transfer and its slot were made with
  // the block before it (cycles and shadows); otherwise they are made here
  // and `lim` is the batch's limit should they open it.
  auto transfer = [&](const Op& op, const Op& so, bool issued,
                      uint32_t lim) __attribute__((always_inline)) -> bool {
    const uint32_t f = op.f, kind = f & 0xFFu;
    const uint32_t rs = (f >> 8) & 0xFFu, rt = (f >> 16) & 0xFFu;
    if (!issued) {
      if (sh) --sh; else batch += 1;
      clear_shadows(ls, op.c);
    }
    bool taken = true;
    switch (kind) {
      case kBeq: taken = r[rs] == r[rt]; break;
      case kBne: taken = r[rs] != r[rt]; break;
      case kBlez: taken = static_cast<int32_t>(r[rs]) <= 0; break;
      case kBgtz: taken = static_cast<int32_t>(r[rs]) > 0; break;
      case kBltz: taken = static_cast<int32_t>(r[rs]) < 0; break;
      case kBgez: taken = static_cast<int32_t>(r[rs]) >= 0; break;
      default: break;
    }
    uint32_t target;
    if (kind == kJ)
      target = ((a + 4) & 0xF0000000u) | op.imm;
    else if (kind == kJr)
      target = r[rs];
    else
      target = taken ? a + 4 + op.imm : a + 8;
    if (!issued) {
      if (sh) --sh; else batch += 1;
      clear_shadows(ls, so.c);
      if (batch != 0) limit = lim;
    }
    {
      const uint32_t sw = q.pgxp ? raws[((a >> 2) & (kPageOps - 1)) + 1] : 0;
      const uint32_t svs = r[(sw >> 21) & 31u], svt = r[(sw >> 16) & 31u];
      const uint8_t* const b = reinterpret_cast<const uint8_t*>(&so.f);
      if (b[0] < kFirstTransfer) {
        quiet_alu(r, b[0], b[1], b[2], b[3], so.imm);
      } else if (b[0] == kMthi || b[0] == kMtlo) {
        (b[0] == kMthi ? cpu->hi : cpu->lo) = r[b[1]];
      } else {
        // A multiply or divide in the slot (a block's, issued with it): the
        // batch folds into the clock, the result's ready cycle is set.
        const uint32_t latency = muldiv_result(b[0], r[b[1]], r[b[2]], cpu->hi, cpu->lo);
        psx_cycle_count += batch;
        batch = 0;
        limit = 0;
        cpu->muldiv_ready_cycle = psx_cycle_count + latency;
        q.muldiv = true;
      }
      if (__builtin_expect(q.pgxp, 0)) exec_pgxp_report_alu(cpu, sw, svs, svt);
    }
    if (cop0_slot.active) cop0_slot.active = 0;
    cpu->pc = target;
    insns += 2;
    ++n;
    if ((target & 0x1F800000u) != 0 || ((target & 0x1FFFFFFFu) >> 12) != q.chain_page ||
        target == stop_pc || (n & 4095u) == 0 || n == kDirtyRamInstructionGuard ||
        psx_cycle_count + batch == q.last_check || psx_cycle_count + batch >= psx_next_service_cycle) {
      result = kQuietTransfer;
      return false;
    }
    if (q.lease <= 0) {
      if (q.lease == 0) {
        result = kQuietTransfer;
        return false;
      }
      // The room is asked for where the check would first be made.
      q.lease = static_cast<int64_t>(psx_check_interrupts_quiet_room(cpu));
      q.last_check = psx_last_irq_check_cycle();
      if (q.lease == 0 || psx_cycle_count + batch == q.last_check) {
        result = kQuietTransfer;
        return false;
      }
    }
    // A backward transfer is an arrival for the loop watch; only one it
    // lets pass without a look, or decides without the caller, is made
    // here. (With the overlay loader, whose answer below may still leave,
    // the watch's answer is the caller's.)
    int arms = kInPlaceNone;
    if (target <= a && q.repeat &&
        !watch_lets_pass(q.watch->armed, q.watch->head, q.watch->from, q.watch->wait, target, a) &&
        (q.loader || (arms = watch_decides_in_place(q.watch, cpu, target, a, true)) == kInPlaceNone)) {
      result = kQuietTransfer;
      return false;
    }
    // Under netplay the check records where it is made (or leaves a
    // vertical-blank wait to the whole rule).
    if (g_psx_quiet_lease_records && !psx_check_interrupts_lease_record(target)) {
      result = kQuietTransfer;
      return false;
    }
    // Last, as it counts: the overlay loader's answer for the target.
    if (q.loader && !overlay_loader_count_remembered_miss(target)) {
      result = kQuietTransfer;
      return false;
    }
    // The pump: the batch folds into the clock (it never reaches the
    // deadline), and the check counts itself.
    psx_cycle_count += batch;
    batch = 0;
    limit = 0;
    --q.lease;
    ++q.checks;
    q.pumped_insns = insns;
    if (__builtin_expect(arms == kInPlaceArm, 0)) {
      // Armed as arrive arms after the pump (the lease is the room the
      // check has left).
      watch_arm_in_place(q.watch, cpu, q, psx_cycle_count, static_cast<uint64_t>(q.lease), n, insns);
      q.stored = false;
      q.muldiv = false;
    }
    a = target;
    return true;
  };

  // Blocks back to back (see run_blocks): what cannot change in this run.
  const bool blocks = q.blocks && q.chain_page != ~0u && !q.loader;
  bool shadow_free = false;
  uint32_t sgen = q.pg->sgen;
  for (;;) {
    // Entered only at a block the engine takes: one with arithmetic before
    // its transfer (a call that runs nothing, or a lone transfer before a
    // load, costs more than the quiet run's own way), or one holding a load
    // it takes. (Each pump's clock lies between the clock now and the
    // deadline. The open batch is asked first: most rounds come here with
    // one open, and GCC then tests it alone.)
    const Run& here = runs[(a >> 2) & (kPageOps - 1)];
    if (batch == 0 && blocks && q.lease > 0 && here.gen == sgen &&
        (here.tail ? here.m != 0 : takes_load_block(ops, pgen, sgen, q.pg, a, runs, q.lbs)) &&
        (q.last_check <= psx_cycle_count || q.last_check >= psx_next_service_cycle) &&
        (shadow_free || (shadow_free = no_shadows(ls)))) {
      q.a = a;
      q.n = n;
      q.insns = insns;
      q.batch = 0;
      q.limit = limit;
      const int br = run_blocks(cpu, pgen, icache, q);
      // (A store into the page may have moved its generation there.)
      pgen = q.pg->gen;
      sgen = q.pg->sgen;
      a = q.a;
      n = q.n;
      insns = q.insns;
      batch = q.batch;
      limit = q.limit;
      if (br == kBlocksTransfer) {
        result = kQuietTransfer;
        break;
      }
      // (A load's shadow left open by the last block is consumed by the
      // steps one by one.)
      if (q.loaded && ls[q.scr] != 0) break;
    }
    const uint32_t idx = (a >> 2) & (kPageOps - 1);
    // A run of plain arithmetic, with the transfer that ends it, is taken
    // at once when every one of its instructions would run here: the batch
    // holds them all, neither the caller's stop address nor the guard falls
    // inside, every word is in the instruction cache. Each does what it
    // would do one by one (the shadows it ends, its operation); the checks
    // after each come down to the page end after the last.
    {
      Run& rn = runs[idx];
      // (A run whose first word is not valid yet -- after a store into the
      // page, until it is taken back below -- measures to nothing.)
      uint32_t m = 0, tail = 0;
      if (rn.gen == sgen || held(ops[idx], q.pg->sbase)) {
        m = rn.gen == sgen ? rn.m : measure_run(ops, pgen, sgen, q.pg->sbase, idx, rn);
        tail = rn.tail;
      }
      if (m > 1 || tail) {
        const uint32_t words = m + 2 * tail;
        uint32_t lim = limit;
        bool ok = n + m < kDirtyRamInstructionGuard;
        if (batch == 0) {
          if (psx_cycle_count >= psx_next_service_cycle) {
            ok = false;
          } else {
            const uint64_t room = psx_next_service_cycle - psx_cycle_count;
            lim = room < 64 ? static_cast<uint32_t>(room) : 64u;
          }
        }
        // (As if every issue step charged its cycle: one that would close
        // the batch is left to the steps one by one.)
        ok = ok && batch + words < lim;
        const uint32_t d = stop_pc - a;
        if (d >= 4 && d <= 4 * m && (d & 3u) == 0) ok = false;
        if (ok && icache && rn.ic_key != ((s_host_epoch << 32) | a)) {
          ok = icache_holds_run(idx, a, words);
          if (ok) rn.ic_key = (s_host_epoch << 32) | a;
        }
        if (ok) {
          // (Its words, all of which run now, marked as they would be one by
          // one when they have not been since the page's bits were cleared.)
          if (__builtin_expect(rn.mgen != pgen, 0)) {
            mark_span(a & 0x1FFFFFFFu, words);
            rn.mgen = pgen;
          }
          // The issue steps of the run (and of its transfer and slot): while
          // the consumed shadow lasts they take no cycle; the first that
          // touches its register ends it (after consuming), and so do the
          // others they end. In the quiet state the shadows are otherwise
          // only ended, so the ends can be made together.
          uint32_t cycles = words;
          const uint32_t clear = rn.clear | rn.xclear;
          if (const uint32_t k = sh) {
            uint32_t first = words;  // the first step that touches the register
            if ((clear >> scr) & 1u) {
              for (uint32_t i = 0; i < words; ++i) {
                const uint32_t c = ops[idx + i].c;
                if (c && ((c & 0xFFu) == scr || ((c >> 8) & 0xFFu) == scr || ((c >> 16) & 0xFFu) == scr)) {
                  first = i;
                  break;
                }
              }
            }
            uint32_t free = k < words ? k : words;
            if (first + 1 < free) free = first + 1;
            cycles = words - free;
            sh = static_cast<uint8_t>(first < words ? 0 : k - free);
          }
          if (clear) end_shadows(ls, clear);
          const Op* o = ops + idx;
          if (__builtin_expect(q.pgxp, 0)) {
            for (const Op* const e = o + m; o != e; ++o) {
              const uint8_t* const b = reinterpret_cast<const uint8_t*>(&o->f);
              const uint32_t vs = r[b[1]], vt = r[b[2]];  // (the word's rs and rt, see decode)
              quiet_alu(r, b[0], b[1], b[2], b[3], o->imm);
              pgxp_report_quiet(r, *o, raws[o - ops], vs, vt);
            }
          } else {
            for (const Op* const e = o + m; o != e; ++o) {
              const uint8_t* const b = reinterpret_cast<const uint8_t*>(&o->f);
              quiet_alu(r, b[0], b[1], b[2], b[3], o->imm);
            }
          }
          batch += cycles;
          if (batch != 0) limit = lim;
          insns += m;
          n += m;
          a += 4 * m;
          if (!tail) {
            if ((a & (kPageBytes - 1)) == 0) {
              result = kQuietSequential;
              break;
            }
            continue;
          }
          if (transfer(*o, o[1], true, lim)) continue;
          break;
        }
      }
    }
    Op& op = ops[idx];
    const uint32_t f = op.f;
    const uint32_t kind = f & 0xFFu;
    if (!quiet_kind(kind)) {
      if (!muldiv_kind(kind)) break;
      if (op.gen != pgen && !take_back(op, raws[idx], pgen, a & 0x1FFFFFFFu)) break;
      if (icache && g_psx_icache_tv[idx] != a) break;
      // The multiply/divide unit in the quiet state: the issue step as
      // above; a multiply or divide folds the batch into the clock (as the
      // unit's timing reads the present) and sets the result's ready cycle,
      // a read of HI or LO folds it and waits for the result (a single
      // cycle left is absorbed; a wait ends as much of the consumed shadow).
      // Left to the general loop when the batch would close or the clock
      // reach the deadline.
      uint32_t lim = limit;
      if (batch == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) break;
        const uint64_t room = psx_next_service_cycle - psx_cycle_count;
        lim = room < 64 ? static_cast<uint32_t>(room) : 64u;
        if (1u >= lim) break;
      } else if (batch + 1 >= limit) {
        break;
      }
      const uint64_t t = psx_cycle_count + batch + (sh ? 0u : 1u);
      uint64_t ready = cpu->muldiv_ready_cycle;
      const uint64_t h = (kind == kMfhi || kind == kMflo) && t + 1 < ready ? ready - t : 0;
      if (t + h >= psx_next_service_cycle) break;
      if (sh) --sh; else batch += 1;
      clear_shadows(ls, op.c);
      const uint32_t rs = (f >> 8) & 0xFFu, rt = (f >> 16) & 0xFFu, rd = f >> 24;
      const uint32_t mw = q.pgxp ? raws[idx] : 0;
      const uint32_t mvs = r[(mw >> 21) & 31u], mvt = r[(mw >> 16) & 31u];
      switch (kind) {
        case kMthi: cpu->hi = r[rs]; break;
        case kMtlo: cpu->lo = r[rs]; break;
        case kMfhi: case kMflo:
          psx_cycle_count = t;
          batch = 0;
          lim = 0;
          if (t < ready) {
            if (h == 0) {
              ready = t;
            } else {
              sh = h >= sh ? 0 : static_cast<uint8_t>(sh - h);
              psx_cycle_count = t + h;
            }
            cpu->muldiv_ready_cycle = ready;
          }
          if (rd != 0) r[rd] = kind == kMfhi ? cpu->hi : cpu->lo;
          q.muldiv = true;
          break;
        default: {
          const uint32_t latency = muldiv_result(kind, r[rs], r[rt], cpu->hi, cpu->lo);
          psx_cycle_count = t;
          batch = 0;
          lim = 0;
          cpu->muldiv_ready_cycle = t + latency;
          q.muldiv = true;
          break;
        }
      }
      if (__builtin_expect(q.pgxp, 0)) exec_pgxp_report(cpu, mw, mvs, mvt, 0, 0);
      limit = batch != 0 ? lim : (kind == kMthi || kind == kMtlo ? limit : 0);
      ++insns;
      ++n;
      a += 4;
      if ((a & (kPageBytes - 1)) == 0 || a == stop_pc || n == kDirtyRamInstructionGuard) {
        result = kQuietSequential;
        break;
      }
      continue;
    }
    // (A record taken back here is the instruction that runs next, here or
    // on the caller's path, so it is marked where decoding would mark it.)
    if (op.gen != pgen && !take_back(op, raws[idx], pgen, a & 0x1FFFFFFFu)) break;
    if (icache && g_psx_icache_tv[idx] != a) break;
    const bool is_xfer = kind >= kFirstTransfer;
    // (As if every issue step charged its cycle.)
    uint32_t lim = limit;
    if (batch == 0) {
      // An empty batch opens with the room left before the deadline (at
      // most 64 cycles), as the charge would open it.
      if (psx_cycle_count >= psx_next_service_cycle) break;
      const uint64_t room = psx_next_service_cycle - psx_cycle_count;
      lim = room < 64 ? static_cast<uint32_t>(room) : 64u;
      if ((is_xfer ? 2u : 1u) >= lim) break;
    } else if (batch + (is_xfer ? 2 : 1) >= limit) {
      break;
    }
    if (!is_xfer) {
      const uint32_t rs = (f >> 8) & 0xFFu, rt = (f >> 16) & 0xFFu, rd = f >> 24;
      if (sh) --sh; else batch += 1;
      if (batch != 0) limit = lim;
      clear_shadows(ls, op.c);
      if (__builtin_expect(q.pgxp, 0)) {
        const uint32_t vs = r[rs], vt = r[rt];  // (the word's rs and rt, see decode)
        quiet_alu(r, kind, rs, rt, rd, op.imm);
        pgxp_report_quiet(r, op, raws[idx], vs, vt);
      } else {
        quiet_alu(r, kind, rs, rt, rd, op.imm);
      }
      ++insns;
      ++n;
      a += 4;
      if ((a & (kPageBytes - 1)) == 0 || a == stop_pc || n == kDirtyRamInstructionGuard) {
        result = kQuietSequential;
        break;
      }
      continue;
    }
    // A transfer whose delay slot is plain arithmetic on the same page.
    if (idx == kPageOps - 1) break;
    Op& so = ops[idx + 1];
    if ((so.f & 0xFFu) >= kFirstTransfer) break;
    if (icache && g_psx_icache_tv[idx + 1] != a + 4) break;
    if (kind == kJr && (r[(f >> 8) & 0xFFu] & 3u)) break;
    // The slot runs now (nothing below stops short of it).
    if (so.gen != pgen && !take_back(so, raws[idx + 1], pgen, (a + 4) & 0x1FFFFFFFu)) break;
    if (!transfer(op, so, false, lim)) break;
  }
  q.a = a;
  q.n = n;
  q.batch = batch;
  q.limit = limit;
  q.insns = insns;
  return result;
}

// Whether the quiet run is entered at a (its word as last decoded): at an
// instruction it takes, or, when the blocks engine may be entered at once
// (`engine`), at a load that begins a block the engine takes.
[[gnu::always_inline]] inline bool enters_quiet(Page* pg, uint32_t pgen, uint32_t a, bool engine) {
  const uint32_t idx = (a >> 2) & (kPageOps - 1);
  const uint32_t kind = pg->ops[idx].f & 0xFFu;
  if (kind <= kDivu) return true;
  if (!engine || !block_load_kind(kind)) return false;
  Run& rn = pg->runs[idx];
  const uint32_t sgen = pg->sgen;
  if (rn.gen != sgen) measure_run(pg->ops, pgen, sgen, pg->sbase, idx, rn);
  return rn.gen == sgen && takes_load_block(pg->ops, pgen, sgen, pg, a, pg->runs, pg->lbs);
}

// One run of the fast path. The CPU's load-timing and load-delay fields, the
// clock's open batch and the instruction counter live in locals while
// instructions run, and go back to their homes before anything out of line
// is called (spill) and are read again afterwards (fill): host code may run
// in any call, and may switch a mode on, rewrite code or read the state.
// A page whose executed-code bits a plain store of the general loop cleared
// while its structure stayed (the stored word held none of it), until one of
// its words is marked again: the store path does not see a write into a
// page that has not run code, so before host code may run or the run moves
// to another page, a page still unmarked loses its structure.
uint32_t s_kept_page = ~0u;

[[gnu::noinline]] void settle_kept() {
  const uint32_t page = s_kept_page;
  s_kept_page = ~0u;
  if (!((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31u)) & 1u)) drop_structure(s_pages[page]);
}

// After a plain store of the general loop into RAM (index phys; gen_before
// its page's executed-code generation before): a store into the running
// code's own page that cleared its bits keeps the page's structure when the
// stored word holds none of it (the records are taken back one by one under
// the new generation, the runs and blocks marked as they run); a store into
// the kept page while it is unmarked drops the structure when it hits it.
[[gnu::always_inline]] inline void note_plain_store(uint32_t pc, uint32_t phys, uint32_t gen_before) {
  const uint32_t page = phys >> 12;
  Page* const sp = s_pages[page];
  if (!sp) return;
  const Op& w = sp->ops[(phys >> 2) & (kPageOps - 1)];
  if (g_dirty_ram_exec_gen[page] != gen_before) {
    if (page == ((pc & 0x1FFFFFFFu) >> 12) && sp->exec_gen == gen_before && !in_structure(sp, w)) {
      if (s_kept_page != ~0u && s_kept_page != page) settle_kept();
      sp->exec_gen = g_dirty_ram_exec_gen[page];
      ++sp->gen;
      s_kept_page = page;
    }
  } else if (page == s_kept_page && in_structure(sp, w)) {
    drop_structure(sp);
  }
}

struct Runner {
  CPUState* cpu;
  uint32_t* r;
  uint8_t* ls;
  // CPUState fields.
  uint32_t scr, lreg, last, lat;     // stall_check_reg, load_reg, last_load_reg, load_latency
  uint32_t preg, pval, parmed;       // pending_load_reg, pending_load_value, pending_load_armed
  // The clock's open batch.
  uint32_t batch, limit;
  // Instructions run and not yet added to g_dirty_ram_insns_run.
  uint32_t insns;
  // Read again after every call out.
  bool plain;      // the batch takes charges here (scale 1, no service, no stepping, no replay)
  bool icache;     // the instruction cache model is consulted
  bool ram_loads;  // RAM loads may bypass the bus (no load/store shadow, no shard recording)
  bool watch;      // the debug server watches RAM reads
  bool called;     // something was called out since the last check
  bool load_delay;
  // Something happened since the loop watch armed that a repeated pass
  // could not reproduce by counting (see the loop repeat below).
  bool impure;
  // The multiplier's result timing was used or set since the loop watch
  // armed (its ready cycle then moves with the passes, see arrive()).
  bool muldiv;
  // A use of the multiplier's timing: one a repeated pass reproduces when
  // its latencies are unscaled and charges take the plain path.
  [[gnu::always_inline]] void note_muldiv() {
    muldiv = true;
    if (g_psx_gcs_recip_q16 != 0x10000u || g_event_step_conservative) impure = true;
  }
  // Branch pumps the quiet run made itself (see quiet_run): the checks
  // counted and not yet added, and the instructions (of `insns`) at the
  // last one. (The quiet checks it may still count until the next call
  // out and the check's last evaluated cycle are the quiet run's own lease
  // and last_check, which this loop reads and moves in place; `lease`
  // points at the former, asked again after a call out.)
  uint32_t checks, pumped;
  int64_t* lease;
  // The page transfers may go on on without the dispatcher's whole rule
  // (~0 none), and whether it was decided since the last call out.
  uint32_t chain_pg;
  bool chain_known;
  bool chain_loader;  // the overlay loader was active when chain_pg was decided

  // The CPU's load state and the clock's batch (all an interrupt poll reads
  // and changes of the runner's state).
  [[gnu::always_inline]] void fill_load_state() {
    scr = cpu->stall_check_reg;
    lreg = cpu->load_reg;
    last = cpu->last_load_reg;
    lat = cpu->load_latency;
    batch = g_psx_cyc_batch;
    limit = g_psx_cyc_batch_limit;
  }
  [[gnu::always_inline]] void spill_load_state() {
    cpu->stall_check_reg = static_cast<uint8_t>(scr);
    cpu->load_reg = static_cast<uint8_t>(lreg);
    cpu->last_load_reg = static_cast<uint8_t>(last);
    cpu->load_latency = lat;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = limit;
  }
  [[gnu::always_inline]] void fill() {
    fill_load_state();
    preg = cpu->pending_load_reg;
    pval = cpu->pending_load_value;
    parmed = cpu->pending_load_armed;
    plain = g_psx_gcs_recip_q16 == 0x10000u && !psx_in_device_service && !g_event_step_conservative &&
            !g_ls_replay_active;
    icache = g_psx_icache_active != 0;
    ram_loads = g_ls_mode == 0 && g_ds_recording == 0;
    watch = g_ram_read_watch_active != 0;
    s_store_hooks = -1;
  }
  [[gnu::always_inline]] void spill() {
    if (__builtin_expect(s_kept_page != ~0u, 0)) settle_kept();
    spill_load_state();
    cpu->pending_load_reg = preg;
    cpu->pending_load_value = pval;
    cpu->pending_load_armed = parmed;
    if (checks) {
      psx_check_interrupts_count_quiet(cpu, checks);
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run + pumped;
      checks = 0;
    }
    g_dirty_ram_insns_run += insns;
    insns = 0;
  }
  // After a call out.
  [[gnu::always_inline]] void refill() {
    next_host_epoch();
    fill();
    called = true;
    *lease = -1;
    chain_known = false;
  }

  // A batched charge of n cycles (psx_cyc_charge, with the conditions it
  // tests read at the last fill).
  [[gnu::always_inline]] void charge(uint32_t n) {
    if (plain) {
      if (batch != 0) {
        if (batch + n < limit) {
          batch += n;
          return;
        }
      } else if (psx_cycle_count < psx_next_service_cycle) {
        const uint64_t room = psx_next_service_cycle - psx_cycle_count;
        const uint32_t lim = room < 64 ? static_cast<uint32_t>(room) : 64u;
        if (n < lim) {
          batch = n;
          limit = lim;
          return;
        }
      }
    }
    if (!plain) impure = true;
    spill();
    if (!g_ls_replay_active) psx_cyc_charge(n);
    refill();
  }

  // The issue step (exec_issue_step outside exact timing).
  [[gnu::always_inline]] void issue(const D& o) {
    uint8_t& shadow = ls[scr <= 32 ? scr : 32];
    if (shadow)
      --shadow;
    else
      charge(1);
    if (o.c) {
      ls[o.c & 0xFFu] = 0;
      ls[(o.c >> 8) & 0xFFu] = 0;
      ls[(o.c >> 16) & 0xFFu] = 0;
    }
    const uint32_t t = lreg <= 32 ? lreg : 32;
    ls[t] = static_cast<uint8_t>(lat);
    last = t;
    lreg = 32;
    scr = (t & 31) | scr;
  }

  // The prologue's load-delay aging.
  [[gnu::always_inline]] void age() {
    if (preg != 0) {
      if (parmed == 0) {
        parmed = 1;
      } else {
        if (preg < 32) r[preg] = pval;
        r[0] = 0;
        preg = 0;
        parmed = 0;
      }
    }
  }

  // A direct register write cancels that register's pending load.
  [[gnu::always_inline]] void direct(uint32_t reg) {
    if (reg != 0 && reg == preg) {
      preg = 0;
      parmed = 0;
    }
  }

  // The load-delay step of a load into rt (not r0) that has just written
  // its value (exec_delay_loaded_value).
  [[gnu::always_inline]] void delay_loaded(uint32_t rt, uint32_t old_rt) {
    const uint32_t value = r[rt];
    r[rt] = old_rt;
    if (preg != 0 && preg != rt) {
      if (preg < 32) r[preg] = pval;
      r[0] = 0;
    }
    preg = rt;
    pval = value;
    parmed = 0;
  }

  // The RAM step of the timed loads (exec_inline_load_timing).
  [[gnu::always_inline]] void load_timing(uint32_t base, uint32_t rt) {
    const uint32_t s = scr <= 32 ? scr : 32;
    uint8_t& shadow = ls[s];
    if (shadow)
      --shadow;
    else
      charge(1);
    ls[base] = 0;
    if (lreg == rt) lreg = 0;
    const uint32_t t = lreg <= 32 ? lreg : 32;
    ls[t] = static_cast<uint8_t>(lat);
    last = t;
    lreg = 32;
    ls[(t & 31) | s] = 0;
    scr = 0;
    lat = 5;
    charge(t == 32 ? 7 : 5);
    lreg = rt;
  }

  // A word or half-word load of RAM past the bus, or through the timed loads.
  [[gnu::always_inline]] bool ram_path(uint32_t address) const {
    return ram_loads && address < 0xC0000000u && (address & 0x1F800000u) == 0;
  }
  [[gnu::always_inline]] uint32_t ram_word(uint32_t address, uint32_t base, uint32_t rt) {
    if (load_delay) load_timing(base, rt);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    if (watch) {
      impure = true;
      spill();
      g_psx_links.debug->debug_server_trace_ram_read_watch(address & 0x1FFFFFFFu & g_psx_ram_mask, v);
      refill();
    }
    return v;
  }
  [[gnu::always_inline]] uint32_t ram_half(uint32_t address, uint32_t base, uint32_t rt) {
    if (load_delay) load_timing(base, rt);
    uint16_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFFFu & g_psx_ram_mask), 2);
    return v;
  }
  // A load that leaves the RAM path: the bus reads scratchpad, ROM and RAM
  // without a trace of their own, and the routed I/O reads are recorded
  // while the loop watch is armed; anything else cannot be repeated.
  [[gnu::always_inline]] void note_bus_load(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    const bool quiet_region = address < 0xC0000000u &&
                              (((address & 0x1F800000u) == 0 && ram_loads) ||
                               (p >= 0x1F800000u && p < 0x1F800400u) ||
                               (p >= 0x1F801000u && p <= 0x1F803FFFu) ||
                               (p >= 0x1FC00000u && p < 0x1FC80000u));
    if (!quiet_region) impure = true;
  }
  [[gnu::always_inline]] uint32_t word(uint32_t address, uint32_t base, uint32_t rt) {
    if (ram_path(address)) return ram_word(address, base, rt);
    note_bus_load(address);
    if (address < 0xC0000000u && ((address & 0x1FFFFFFFu) | 4u) == 0x1F801074u) {
      // An interrupt poll that can only move the clock and the load state
      // (psx_cyc_interrupt_poll_quiet) reads and writes nothing else the run
      // holds: its checks not yet counted, its lease of quiet checks, the
      // readiness and page answers and the host epoch all stand after it.
      spill_load_state();
      uint32_t v;
      if (psx_cyc_interrupt_poll_quiet(cpu, address, rt, 1u << base, &v)) {
        fill_load_state();
        return v;
      }
    }
    spill();
    const uint32_t v = psx_cyc_load_word_slow(cpu, address, rt, 1u << base);
    refill();
    return v;
  }
  [[gnu::always_inline]] uint32_t half(uint32_t address, uint32_t base, uint32_t rt) {
    if (ram_path(address)) return ram_half(address, base, rt);
    note_bus_load(address);
    spill();
    const uint32_t v = psx_cyc_load_half_slow(cpu, address, rt, 1u << base) & 0xFFFFu;
    refill();
    return v;
  }

  // The mod runtime may map a load or store address (its hook marks read at
  // the access, as the general step reads them).
  [[gnu::always_inline]] uint32_t mapped(uint32_t pc, uint32_t address) {
    if (!psx_mod_instruction_hook_page(pc)) return address;
    impure = true;
    uint32_t insn = 0;
    std::memcpy(&insn, g_psx_ram + (pc & 0x1FFFFFFFu), 4);
    spill();
    const uint32_t v = g_exec_links.mod->psx_mod_memory_address(cpu, pc, insn, address);
    refill();
    return v;
  }

  // An address error (exec_address_error): the CPU's pc at the vector.
  void address_error(uint32_t pc, uint32_t bad, bool store) {
    impure = true;
    spill();
    exec_address_error(cpu, pc, bad, store);
    refill();
  }

  // The operation of an instruction that is not a transfer: the issue step,
  // the instruction, the load-delay step. 1 when an exception redirected
  // execution (cpu->pc).
  [[gnu::always_inline]] int operate(const D& o, uint32_t pc);
};

[[gnu::always_inline]] inline int Runner::operate(const D& o, uint32_t pc) {
  const uint32_t rs = o.rs, rt = o.rt, rd = o.rd;
  switch (o.kind) {
    case kSll: issue(o); r[rd] = r[rt] << o.imm; break;
    case kSrl: issue(o); r[rd] = r[rt] >> o.imm; break;
    case kSra: issue(o); r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> o.imm); break;
    case kSllv: issue(o); r[rd] = r[rt] << (r[rs] & 31u); break;
    case kSrlv: issue(o); r[rd] = r[rt] >> (r[rs] & 31u); break;
    case kSrav: issue(o); r[rd] = static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31u)); break;
    case kAdd: {
      issue(o);
      const uint32_t a = r[rs], b = r[rt], v = a + b;
      r[rd] = v;
      r[0] = 0;
      if (!(((a ^ v) & (b ^ v)) >> 31)) direct(rd);
      return 0;
    }
    case kAddu: issue(o); r[rd] = r[rs] + r[rt]; break;
    case kSub: {
      issue(o);
      const uint32_t a = r[rs], b = r[rt], v = a - b;
      r[rd] = v;
      r[0] = 0;
      if (!(((a ^ b) & (a ^ v)) >> 31)) direct(rd);
      return 0;
    }
    case kSubu: issue(o); r[rd] = r[rs] - r[rt]; break;
    case kAnd: issue(o); r[rd] = r[rs] & r[rt]; break;
    case kOr: issue(o); r[rd] = r[rs] | r[rt]; break;
    case kXor: issue(o); r[rd] = r[rs] ^ r[rt]; break;
    case kNor: issue(o); r[rd] = ~(r[rs] | r[rt]); break;
    case kSlt: issue(o); r[rd] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1u : 0u; break;
    case kSltu: issue(o); r[rd] = r[rs] < r[rt] ? 1u : 0u; break;
    case kMfhi: case kMflo:
      issue(o);
      note_muldiv();
      spill();
      psx_muldiv_stall(cpu);
      refill();
      r[rd] = o.kind == kMfhi ? cpu->hi : cpu->lo;
      break;
    case kMthi: issue(o); cpu->hi = r[rs]; r[0] = 0; return 0;
    case kMtlo: issue(o); cpu->lo = r[rs]; r[0] = 0; return 0;
    case kMult: case kMultu: case kDiv: case kDivu: {
      issue(o);
      const uint32_t latency = muldiv_result(o.kind, r[rs], r[rt], cpu->hi, cpu->lo);
      // The result is ready `latency` cycles from now (the open batch counted).
      note_muldiv();
      spill();
      psx_muldiv_set(cpu, latency);
      refill();
      r[0] = 0;
      return 0;
    }
    case kAddi: {
      issue(o);
      const uint32_t a = r[rs], v = a + o.imm;
      r[rt] = v;
      r[0] = 0;
      if (!(((a ^ v) & (o.imm ^ v)) >> 31)) direct(rt);
      return 0;
    }
    case kAddiu: issue(o); r[rt] = r[rs] + o.imm; r[0] = 0; direct(rt); return 0;
    case kSlti: issue(o); r[rt] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(o.imm) ? 1u : 0u; r[0] = 0; direct(rt); return 0;
    case kSltiu: issue(o); r[rt] = r[rs] < o.imm ? 1u : 0u; r[0] = 0; direct(rt); return 0;
    case kAndi: issue(o); r[rt] = r[rs] & o.imm; r[0] = 0; direct(rt); return 0;
    case kOri: issue(o); r[rt] = r[rs] | o.imm; r[0] = 0; direct(rt); return 0;
    case kXori: issue(o); r[rt] = r[rs] ^ o.imm; r[0] = 0; direct(rt); return 0;
    case kLui: issue(o); r[rt] = o.imm; r[0] = 0; direct(rt); return 0;
    case kNop: issue(o); return 0;

    case kLw: {
      const uint32_t old_rt = r[rt];
      const uint32_t address = mapped(pc, r[rs] + o.imm);
      if (address & 3u) {
        address_error(pc, address, false);
        return 1;
      }
      r[rt] = word(address, rs, rt);
      r[0] = 0;
      if (rt != 0) delay_loaded(rt, old_rt);
      return 0;
    }
    case kLh: case kLhu: {
      const uint32_t old_rt = r[rt];
      const uint32_t address = mapped(pc, r[rs] + o.imm);
      if (address & 1u) {
        address_error(pc, address, false);
        return 1;
      }
      const uint32_t v = half(address, rs, rt);
      r[rt] = o.kind == kLh ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
      r[0] = 0;
      if (rt != 0) delay_loaded(rt, old_rt);
      return 0;
    }
    case kLb: case kLbu: {
      const uint32_t old_rt = r[rt];
      const uint32_t address = mapped(pc, r[rs] + o.imm);
      note_bus_load(address);
      spill();
      const uint32_t v = psx_cyc_load_byte(cpu, address, rt, 1u << rs) & 0xFFu;
      refill();
      r[rt] = o.kind == kLb ? static_cast<uint32_t>(static_cast<int8_t>(v)) : v;
      r[0] = 0;
      if (rt != 0) delay_loaded(rt, old_rt);
      return 0;
    }
    case kLwl: case kLwr: {
      const uint32_t old_rt = r[rt];
      const uint32_t b = (preg == rt && rt != 0) ? pval : r[rt];
      const uint32_t address = mapped(pc, r[rs] + o.imm);
      const uint32_t w = word(address & ~3u, rs, rt);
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
      if (rt != 0) delay_loaded(rt, old_rt);
      return 0;
    }

    case kSb: case kSh: case kSw: {
      issue(o);
      const uint32_t address = mapped(pc, r[rs] + o.imm);
      if ((o.kind == kSh && (address & 1u)) || (o.kind == kSw && (address & 3u))) {
        address_error(pc, address, true);
        return 1;
      }
      g_debug_last_store_pc = pc;
      impure = true;
      // A plain store to RAM runs no host code beyond the memory unit's own
      // bookkeeping: nothing this run keeps in locals or leases changes, only
      // the executed-code generations may move (looked at by the loop).
      // (I/O and the scratchpad are not asked.)
      if (address < 0xC0000000u && (address & 0x1F800000u) == 0) {
        const uint32_t phys = address & 0x1FFFFFFFu & g_psx_ram_mask;
        const uint32_t gen_before = g_dirty_ram_exec_gen[phys >> 12];
        if (store_hooks_quiet() &&
            psx_store_ram_plain_asked(address, r[rt], o.kind == kSw ? 4u : o.kind == kSh ? 2u : 1u)) {
          note_plain_store(pc, phys, gen_before);
          called = true;
          return 0;
        }
      }
      spill();
      if (o.kind == kSw)
        cpu->write_word(address, r[rt]);
      else if (o.kind == kSh)
        cpu->write_half(address, r[rt] & 0xFFFFu);
      else
        cpu->write_byte(address, r[rt] & 0xFFu);
      refill();
      return 0;
    }
    case kSwl: case kSwr: {
      issue(o);
      const uint32_t address = mapped(pc, r[rs] + o.imm);
      const uint32_t v = r[rt];
      const uint32_t aligned = address & ~3u;
      const uint32_t k = address & 3u;
      impure = true;
      spill();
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
      refill();
      return 0;
    }
    default:
      __builtin_unreachable();
  }
  // Register arithmetic that writes rd directly.
  r[0] = 0;
  direct(rd);
  return 0;
}

// ---- Repeating a loop that only waits ------------------------------------
//
// A pass of a loop (from its head, reached by a backward transfer, back to
// it) that leaves the CPU exactly as it found it, with nothing in it but
// arithmetic, reads of RAM and of registers that hold their value until the
// next device event, and one interrupt check with nothing to do, will be
// run again, identically, pass after pass until something outside it
// changes: a device event (the service deadline), a due poll, the
// instruction guard. Those passes are not run one by one: their cycles,
// instructions, checks and reads are counted and traced in one step, up to
// a pass before the first such change, and the real passes resume there.
// The guest sees the same machine, cycle for cycle; the host sees the same
// counters and the same read trace (the trace of each read with its own
// cycle). Polls of host services between the passes (a savestate request,
// the debug server) are made at the next real pass instead.

// The switches, decided on first use (-1 until then).
int s_fast_switch = -1;
int s_repeat_switch = -1;

int s_chain_switch = -1;

bool chain_enabled() {
  if (s_chain_switch < 0) s_chain_switch = psx::env_first("PSX_INTERP_CHAIN") != '0' ? 1 : 0;
  return s_chain_switch != 0;
}

bool repeat_enabled() {
  if (s_repeat_switch < 0) s_repeat_switch = psx::env_first("PSX_INTERP_REPEAT") != '0' ? 1 : 0;
  return s_repeat_switch != 0;
}

PsxIoReadLog s_pass_reads;
// The overlay loader's decisions over the recorded pass (with the loader
// active every transfer of the pass is offered to it).
OverlayPassDecisions s_pass_decisions;

// Starts or stops recording what a pass reads and what the loader decides.
void pass_logs(bool on) {
  psx_io_read_log(on ? &s_pass_reads : nullptr);
  overlay_loader_pass_log(on ? &s_pass_decisions : nullptr);
}

}  // namespace

extern uint64_t s_last_dirty_irq_pump_insns;

namespace {

struct CpuShot {
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t cop0[32];
  uint64_t muldiv_ready, gte_ready;
  uint8_t load_stall[33];
  uint8_t stall_check_reg, last_load_reg, load_reg;
  uint32_t load_latency, pending_reg, pending_value, pending_armed;
  void take(const CPUState* c) {
    std::memcpy(gpr, c->gpr, sizeof gpr);
    hi = c->hi;
    lo = c->lo;
    std::memcpy(cop0, c->cop0, sizeof cop0);
    muldiv_ready = c->muldiv_ready_cycle;
    gte_ready = c->gte_ready_cycle;
    std::memcpy(load_stall, c->load_stall, sizeof load_stall);
    stall_check_reg = c->stall_check_reg;
    last_load_reg = c->last_load_reg;
    load_reg = c->load_reg;
    load_latency = c->load_latency;
    pending_reg = c->pending_load_reg;
    pending_value = c->pending_load_value;
    pending_armed = c->pending_load_armed;
  }
  // Whether c is the state taken, but for the multiplier's ready cycle (see
  // LoopWatch::arrive).
  bool same(const CPUState* c) const { return std::memcmp(gpr, c->gpr, sizeof gpr) == 0 && same_but_gpr(c); }
  // The same, but for the general registers.
  bool same_but_gpr(const CPUState* c) const {
    return hi == c->hi && lo == c->lo &&
           std::memcmp(cop0, c->cop0, sizeof cop0) == 0 &&
           gte_ready == c->gte_ready_cycle &&
           std::memcmp(load_stall, c->load_stall, sizeof load_stall) == 0 &&
           stall_check_reg == c->stall_check_reg && last_load_reg == c->last_load_reg &&
           load_reg == c->load_reg && load_latency == c->load_latency &&
           pending_reg == c->pending_load_reg && pending_value == c->pending_load_value &&
           pending_armed == c->pending_load_armed;
  }
};

// What an arrival did to the loop watch.
enum : int { kWatchNothing = 0, kWatchArmed = 1, kWatchRepeated = 2 };

// ---- Repeating a loop that counts ------------------------------------------
//
// A waiting loop often counts its turns up to a limit (a time-out): its pass
// leaves the CPU as it found it but for induction registers, each moved by
// the same `addiu r, r, imm` every pass, whose only other readers are
// comparisons with something the pass does not change (`slt`, `sltu`,
// `slti`, `sltiu`, a branch on the register against zero). While no comparison's result changes and no inductor
// wraps, signed or unsigned, every later pass is the recorded one again --
// the same path, loads, cycles and reads; only the inductors move -- and is
// repeated as a waiting loop's is. Proven from the loop's words: the pass is
// the straight range from the head to the back-edge's slot, decoded from the
// words the recorded pass ran (the code epoch has not moved), with only the
// instructions below in it, and its inner branches, evaluated from the
// recorded pass's registers, not taken. Anything else (an instruction not
// listed, another reader of an inductor, an inner branch taken or depending
// on a load) leaves the loop to run.
constexpr uint32_t kCountingWords = counting::kWords;

struct Counting {
  struct Cmp {
    uint8_t ind;         // the inductor's index in reg/step
    bool after;          // read after the inductor's addiu in the pass
    bool is_signed;      // slt/slti
    bool ind_left;       // the inductor is the comparison's left operand
    uint32_t other;      // the loop-invariant operand (a register's value or the immediate)
  };
  uint32_t n = 0;        // inductors
  uint8_t reg[4];
  int32_t step[4];
  uint32_t ncmp = 0;
  Cmp cmp[8];

  static int64_t dom(uint32_t v, bool is_signed) {
    return is_signed ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v);
  }
  // The inductor's value k passes after v (k >= -1), in a domain.
  static int64_t at(uint32_t v, int32_t d, int64_t k, bool is_signed) { return dom(v, is_signed) + k * d; }
  bool result(const Cmp& c, int64_t value) const {
    const int64_t o = dom(c.other, c.is_signed);
    return c.ind_left ? value < o : o < value;
  }

  // The most passes (up to `most`) that can be repeated from the state
  // `cur` (the start of the next pass): every inductor stays in both
  // domains up to the value after the last, and every comparison reads in
  // each the result it read in the recorded pass (the values move
  // monotonically, so the last repeated pass decides).
  uint64_t bound(const uint32_t* cur, uint64_t most) const {
    for (uint32_t i = 0; i < n; ++i)
      for (const bool sg : {true, false}) {
        const int64_t v = dom(cur[reg[i]], sg), lo = sg ? INT32_MIN : 0, hi = sg ? INT32_MAX : UINT32_MAX;
        const uint64_t room = static_cast<uint64_t>(step[i] > 0 ? (hi - v) / step[i] : (v - lo) / -int64_t{step[i]});
        most = std::min(most, room);
      }
    for (uint32_t k = 0; k < ncmp; ++k) {
      const Cmp& c = cmp[k];
      const uint32_t v = cur[reg[c.ind]];
      const int32_t d = step[c.ind];
      const int64_t a = c.after ? 1 : 0;
      const bool r0 = result(c, at(v, d, a - 1, c.is_signed));
      // The largest p in [0, most] with the comparison of pass p - 1 read as
      // r0 (p = 0 always holds).
      uint64_t good = 0, bad = most + 1;
      while (bad - good > 1) {
        const uint64_t mid = good + (bad - good) / 2;
        if (result(c, at(v, d, static_cast<int64_t>(mid) - 1 + a, c.is_signed)) == r0)
          good = mid;
        else
          bad = mid;
      }
      most = good;
    }
    return most;
  }

  void advance(uint32_t* gpr, uint64_t passes) const {
    for (uint32_t i = 0; i < n; ++i) gpr[reg[i]] += static_cast<uint32_t>(passes * static_cast<uint64_t>(step[i]));
  }
};

// The value an arithmetic form computes (an arithmetic form of the shape's).
uint32_t counting_alu(uint32_t word, uint32_t s, uint32_t t) {
  const uint32_t op = word >> 26, sa = (word >> 6) & 31u;
  const uint32_t imm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFFu)));
  switch (op) {
    case 0:
      switch (word & 63u) {
        case 0: return t << sa;
        case 2: return t >> sa;
        case 3: return static_cast<uint32_t>(static_cast<int32_t>(t) >> sa);
        case 4: return t << (s & 31u);
        case 6: return t >> (s & 31u);
        case 7: return static_cast<uint32_t>(static_cast<int32_t>(t) >> (s & 31u));
        case 0x21: return s + t;
        case 0x23: return s - t;
        case 0x24: return s & t;
        case 0x25: return s | t;
        case 0x26: return s ^ t;
        case 0x27: return ~(s | t);
        case 0x2A: return static_cast<int32_t>(s) < static_cast<int32_t>(t) ? 1u : 0u;
        default: return s < t ? 1u : 0u;  // 0x2B
      }
    case 9: return s + imm;
    case 10: return static_cast<int32_t>(s) < static_cast<int32_t>(imm) ? 1u : 0u;
    case 11: return s < imm ? 1u : 0u;
    case 12: return s & (word & 0xFFFFu);
    case 13: return s | (word & 0xFFFFu);
    case 14: return s ^ (word & 0xFFFFu);
    default: return (word & 0xFFFFu) << 16;  // 15: lui
  }
}

bool counting_taken(uint32_t word, uint32_t s, uint32_t t) {
  switch (word >> 26) {
    case 1: return ((word >> 16) & 1u) ? static_cast<int32_t>(s) >= 0 : static_cast<int32_t>(s) < 0;
    case 4: return s == t;
    case 5: return s != t;
    case 6: return static_cast<int32_t>(s) <= 0;
    default: return static_cast<int32_t>(s) > 0;  // 7
  }
}

// The words of the pass from `head` to the back-edge at `from` (and its
// slot), m of them, read from RAM, and whether they have a counting pass's
// shape.
bool counting_shape_at(uint32_t head, uint32_t from, uint32_t* words, uint32_t& m, counting::Shape& shape) {
  const uint32_t hi = head & 0x1FFFFFFFu, fi = from & 0x1FFFFFFFu;
  if (from < head || (from - head) / 4 + 2 > kCountingWords || ((head | from) & 3u) || fi + 8 > g_psx_ram_size)
    return false;
  m = (from - head) / 4 + 2;
  std::memcpy(words, g_psx_ram + hi, 4 * m);
  return counting::shape(words, m, shape);
}

// Whether the pass from `head` to the back-edge at `from` (and its slot),
// recorded from the registers `was` (pending load `pend`, 0 none) and
// leaving `now` (the rest of the state the same), is a counting pass of
// `kall` instructions as above; its inductors and comparisons in `c`.
[[gnu::noinline]] bool counting_pass(const uint32_t* was, const uint32_t* now, uint32_t pend, uint32_t head,
                                     uint32_t from, uint64_t kall, Counting& c) {
  // The static part, the same rule the translator leaves such loops by.
  uint32_t words[kCountingWords], m;
  counting::Shape shape;
  if (!counting_shape_at(head, from, words, m, shape) || kall != m) return false;
  const counting::Op* ops = shape.ops;
  const uint32_t ind = shape.inductors;
  // Inductors; every other register came back as it was.
  c.n = 0;
  c.ncmp = 0;
  int8_t index[32];
  for (uint32_t r = 1; r < 32; ++r) {
    index[r] = -1;
    if (!(ind & (1u << r))) {
      if (was[r] != now[r]) return false;
      continue;
    }
    index[r] = static_cast<int8_t>(c.n);
    c.reg[c.n] = static_cast<uint8_t>(r);
    c.step[c.n] = 0;
    ++c.n;
  }
  if (pend & ind) return false;
  // The steps moved the inductors, and the comparisons (of the forms the
  // shape allows) read them.
  uint32_t stepped = 0;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t word = words[i], rs = (word >> 21) & 31u, rt = (word >> 16) & 31u;
    if ((ops[i].reads & ind & ~1u) == 0) continue;
    const uint32_t op = word >> 26;
    const int32_t imm = static_cast<int16_t>(word & 0xFFFFu);
    if (op == 9 && ops[i].w == rs) {  // the inductor's own step
      const int k = index[rs];
      c.step[k] = imm;
      if (now[rs] - was[rs] != static_cast<uint32_t>(imm)) return false;
      // No wrap from the recorded pass to now, in either domain.
      for (const bool sg : {true, false})
        if (Counting::dom(was[rs], sg) + imm != Counting::dom(now[rs], sg)) return false;
      stepped |= 1u << rs;
      continue;
    }
    Counting::Cmp& k = c.cmp[c.ncmp];
    if (ops[i].cls == counting::kBranch) {
      // A branch on the inductor against zero reads one comparison with 0:
      // beq/bne `0 <u r`, bltz/bgez `r <s 0`, blez/bgtz `0 <s r` (taken or
      // not as that result is, so the same result is the same way).
      const uint32_t r = rs != 0 ? rs : rt;
      k.ind_left = op == 1;
      k.is_signed = op != 4 && op != 5;
      k.other = 0;
      k.ind = static_cast<uint8_t>(index[r]);
      k.after = (stepped >> r) & 1u;
    } else if (op == 10 || op == 11) {
      k.ind_left = true;
      k.is_signed = op == 10;
      k.other = static_cast<uint32_t>(imm);
      k.ind = static_cast<uint8_t>(index[rs]);
      k.after = (stepped >> rs) & 1u;
    } else {  // slt/sltu, one operand an inductor, the other unwritten
      const uint32_t r = (ind >> rs) & 1u ? rs : rt, o = r == rs ? rt : rs;
      if (pend & (1u << o)) return false;  // nor a load's in flight
      k.ind_left = r == rs;
      k.is_signed = (word & 63u) == 0x2A;
      k.other = now[o];
      k.ind = static_cast<uint8_t>(index[r]);
      k.after = (stepped >> r) & 1u;
    }
    ++c.ncmp;
  }
  // The recorded pass ran straight: its inner branches, evaluated from its
  // registers (a loaded register unknown), were not taken.
  uint32_t known = ~pend, v[32];
  std::memcpy(v, was, sizeof v);
  uint32_t unknown_next = 0;  // a load's register stays unknown past its delay slot
  for (uint32_t i = 0; i + 2 < m; ++i) {
    const uint32_t word = words[i], rs = (word >> 21) & 31u, rt = (word >> 16) & 31u;
    const uint32_t late = unknown_next;
    unknown_next = 0;
    if (ops[i].cls == counting::kBranch) {
      if ((ops[i].reads & ~known) != 0 || counting_taken(word, v[rs], v[rt])) return false;
    } else if (ops[i].w != 0) {
      const uint32_t w = ops[i].w;
      if (ops[i].cls == counting::kLoad || (ops[i].reads & ~known)) {
        known &= ~(1u << w);
        if (ops[i].cls == counting::kLoad) unknown_next = 1u << w;
      } else {
        v[w] = counting_alu(word, v[rs], v[rt]);
        known |= 1u << w;
      }
    }
    known &= ~late;
    known |= 1u;
  }
  return true;
}

// Whether the loop from `head` to the back-edge at `from` has a counting
// pass's shape, and its registers moved from `was` to `now` only in its
// inductors: what counting_pass would look at further.
bool counting_shape_moved(const uint32_t* was, const uint32_t* now, uint32_t head, uint32_t from) {
  uint32_t words[kCountingWords], m;
  counting::Shape shape;
  if (!counting_shape_at(head, from, words, m, shape)) return false;
  for (uint32_t r = 1; r < 32; ++r)
    if (was[r] != now[r] && !((shape.inductors >> r) & 1u)) return false;
  return true;
}

struct LoopWatch : WatchGate {
  // (head/from: the loop's head and the transfer that closes a pass; wait:
  // arrivals to let pass before arming again.)
  uint32_t backoff = 0;
  // At arming (the start of the recorded pass).
  uint64_t clock = 0, deadline = 0, device_gen = 0, insns_run = 0, check_room = 0;
  uint32_t n = 0, epoch = 0;
  CpuShot shot;
  uint32_t n_after = 0;
  // Armed in the quiet run (watch_arm_in_place), not settled yet: what
  // only the general loop knows is put in when the quiet run returns.
  // kSettleRunner: the load state is the general loop's as the quiet run
  // found it; kSettleLoaded: a block's load had set it (taken then).
  enum : uint8_t { kSettled = 0, kSettleRunner = 1, kSettleLoaded = 2 };
  uint8_t unsettled = kSettled;

  // insns_run held the instructions since the quiet run was entered.
  void settle(uint64_t insns_before, uint32_t scr, uint32_t lreg, uint32_t last, uint32_t lat, uint32_t preg,
              uint32_t pval, uint32_t parmed, uint32_t ep) {
    insns_run += g_dirty_ram_insns_run + insns_before;
    epoch = ep;
    if (unsettled == kSettleRunner) {
      shot.stall_check_reg = static_cast<uint8_t>(scr);
      shot.load_latency = lat;
      shot.pending_value = pval;
    }
    shot.load_reg = static_cast<uint8_t>(lreg);
    shot.last_load_reg = static_cast<uint8_t>(last);
    shot.pending_reg = preg;
    shot.pending_armed = parmed;
    unsettled = kSettled;
  }

  int arm(const CPUState* cpu, uint32_t count, uint32_t ep) {
    // A pass is recorded from a folded batch only (the pump's check folds
    // it; a check skipped as already made does not).
    if (g_psx_cyc_batch != 0) {
      armed = false;
      pass_logs(false);
      return kWatchNothing;
    }
    armed = true;
    clock = psx_cycle_count;
    deadline = psx_next_service_cycle;
    device_gen = g_psx_device_generation;
    insns_run = g_dirty_ram_insns_run;
    check_room = psx_check_interrupts_quiet_room(const_cast<CPUState*>(cpu));
    n = count;
    epoch = ep;
    shot.take(cpu);
    s_pass_reads.count = 0;
    s_pass_reads.overflow = false;
    g_psx_mod_entry_page_reached = 0;
    pass_logs(true);
    return kWatchArmed;
  }

  void back_off() {
    armed = false;
    pass_logs(false);
    wait = backoff;
    backoff = backoff < 128 ? backoff * 2 + 1 : 255;
  }

  // The watch moves to the loop closed by f at t: what was learnt of the
  // loop it leaves is kept, what is known of the new one taken back (a loop
  // not seen before is looked at from its second arrival).
  void move_to(uint32_t t, uint32_t f) {
    if (head != 0) loop_memory(head, from) = {head, from, wait, backoff};
    const LoopMemory& m = loop_memory(t, f);
    head = t;
    from = f;
    if (m.head == t && m.from == f) {
      wait = m.wait;
      backoff = m.backoff;
    } else {
      wait = 1;
      backoff = 0;
    }
  }

  // At an arrival at t by a backward transfer from f (the runner spilled,
  // the CPU state is in place). `impure`: the pass since arming did
  // something a repeat cannot reproduce. On kWatchRepeated, n_after holds
  // the dispatch's new instruction count.
  //
  // `muldiv`: the pass used the multiplier's timing. A pass that did not
  // left its ready cycle as it was. One that did is the same pass again,
  // moved in time, when the ready cycle moved by exactly the pass's length
  // (the result's timing is the same relative to the pass, and moves by the
  // length of every pass repeated), or when it stayed where it was, at or
  // before the pass's start (no stall could come of it, then or later).
  int arrive(bool impure, bool muldiv, CPUState* cpu, uint32_t t, uint32_t f, uint32_t count, uint32_t ep) {
    if (armed && (t != head || f != from)) {
      // Another loop closed (an inner one, or the one around the watched
      // one): the watch moves to it, and the loop it leaves is looked at
      // less often, as one whose pass changed (a waiting loop repeats
      // before it is left, which forgets its back-off).
      back_off();
    }
    if (!armed) {
      if (t != head || f != from) move_to(t, f);
      if (wait) {
        --wait;
        return kWatchNothing;
      }
      return arm(cpu, count, ep);
    }
    pass_logs(false);
    const uint64_t c = psx_cycle_count;
    const uint64_t pass = c - clock;
    const uint32_t kn = count - n;
    const uint64_t kall = g_dirty_ram_insns_run - insns_run;
    const uint64_t room = psx_check_interrupts_quiet_room(cpu);
    bool same = !impure && ep == epoch && g_psx_device_generation == device_gen &&
                g_psx_cyc_batch == 0 && pass > 0 && kn > 0 && deadline >= clock + pass + 64 &&
                check_room > room && (count & 4095u) != 0 && !s_pass_reads.overflow &&
                !g_psx_call_bail && !g_psx_mod_entry_page_reached &&
                overlay_loader_pass_still_missed(s_pass_decisions) && shot.same_but_gpr(cpu);
    // A pass that moved registers may be one of a loop that counts.
    Counting counting;
    if (same && std::memcmp(shot.gpr, cpu->gpr, sizeof shot.gpr) != 0) {
      const uint32_t pend = (shot.pending_reg < 32 ? 1u << shot.pending_reg : 0u) |
                            (shot.load_reg < 32 ? 1u << shot.load_reg : 0u);
      same = counting_pass(shot.gpr, cpu->gpr, pend & ~1u, t, f, kall, counting);
    }
    const uint64_t ready = cpu->muldiv_ready_cycle;
    const bool ready_moves = muldiv && ready == shot.muldiv_ready + pass;
    if (same) same = ready_moves || (ready == shot.muldiv_ready && (!muldiv || ready <= clock));
    for (uint32_t i = 0; same && i < s_pass_reads.count; ++i)
      same = psx_io_read_is_stationary(s_pass_reads.reads[i].address, s_pass_reads.reads[i].width) != 0;
    if (!same) {
      back_off();
      return kWatchNothing;
    }
    backoff = 0;
    // Passes that can be repeated: none may reach the deadline (nor open a
    // batch closer than 64 cycles to it), reach the instruction guard or the
    // next debug-server poll of the dispatcher, or make the check's polls due.
    const uint64_t checks = check_room - room;
    const uint64_t dl = psx_next_service_cycle;
    uint64_t passes = dl > c + 64 ? (dl - c - 64) / pass : 0;
    passes = std::min<uint64_t>(passes, (kDirtyRamInstructionGuard - 1 - count) / kn);
    passes = std::min<uint64_t>(passes, ((count | 4095u) - count) / kn);
    passes = std::min<uint64_t>(passes, room / checks);
    if (counting.n != 0) passes = counting.bound(cpu->gpr, passes);
    // Under the overlay's shadow diff every pass runs: its record of the
    // guest's reads, which the compiled half replays, must hold each one.
    if (psx_overlay_shadow_diff_active()) passes = 0;
    n_after = count;
    if (passes >= 1) {
      if (!psx_io_repeat_reads(s_pass_reads, passes, pass))
        psx_fatal_halt("interpreter: a register read of a repeated loop changed between its passes");
      psx_check_interrupts_count_quiet(cpu, passes * checks);
      overlay_loader_count_repeated_passes(s_pass_decisions, passes);
      psx_cycle_count = c + passes * pass;
      if (ready_moves) cpu->muldiv_ready_cycle = ready + passes * pass;
      g_dirty_ram_insns_run += passes * kall;
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      ++g_dirty_ram_repeats;
      g_dirty_ram_repeat_passes += passes;
      if (counting.n != 0) {
        counting.advance(cpu->gpr, passes);
        ++g_dirty_ram_counting_repeats;
      }
      n_after = count + static_cast<uint32_t>(passes * kn);
    }
    // The next pass, run for real, is recorded again.
    const int armed_again = arm(cpu, n_after, ep);
    return (passes >= 1 ? kWatchRepeated : kWatchNothing) | armed_again;
  }
};

// (Out of line, as watch_decides_in_place.)
[[gnu::noinline]] void watch_forget_at_call(WatchGate* g) {
  g_psx_cpu_step_boundary_wake = 1;  // (as the general step's call sets it)
  pass_logs(false);
  *static_cast<LoopWatch*>(g) = LoopWatch();
}

// (Out of line: taken at few backward transfers, and the blocks engine's
// registers stay its own.)
[[gnu::noinline]] int watch_decides_in_place(WatchGate* g, const CPUState* cpu, uint32_t t, uint32_t f,
                                             bool can_arm) {
  LoopWatch& w = *static_cast<LoopWatch*>(g);
  if (t == w.head && f == w.from) {
    // (Not armed, the gate let it pass while it waited: it arms now.)
    if (!w.armed) return can_arm ? kInPlaceArm : kInPlaceNone;
    // (A pass that read registers of the machine is most likely a wait,
    // whose registers are the same: left to arrive without comparing them
    // twice.)
    if (s_pass_reads.count != 0 || std::memcmp(w.shot.gpr, cpu->gpr, sizeof w.shot.gpr) == 0)
      return kInPlaceNone;
    // (Nor one that may be a counting loop's, a wait on RAM or a delay:
    // arrive decides it whole.)
    if (counting_shape_moved(w.shot.gpr, cpu->gpr, t, f)) return kInPlaceNone;
    w.back_off();
    return kInPlaceDone;
  }
  if (!can_arm) {
    // (After moving, the wait is the loop memory's, or 1 for a loop it
    // does not hold; storing the loop left can only replace the entry with
    // another loop's, so this only ever declines too often.)
    const LoopMemory& m = loop_memory(t, f);
    if (m.head == t && m.from == f && m.wait == 0) return kInPlaceNone;
  }
  if (w.armed) w.back_off();
  w.move_to(t, f);
  if (w.wait == 0) return kInPlaceArm;
  --w.wait;
  return kInPlaceDone;
}

[[gnu::noinline]] void watch_arm_in_place(WatchGate* g, const CPUState* cpu, const QuietRun& q, uint64_t clock,
                                          uint64_t check_room, uint32_t count, uint32_t insns) {
  LoopWatch& w = *static_cast<LoopWatch*>(g);
  // (The pump left the batch empty: arm() records the pass.)
  w.armed = true;
  w.clock = clock;
  w.deadline = psx_next_service_cycle;
  w.device_gen = g_psx_device_generation;
  w.insns_run = insns;
  w.check_room = check_room;
  w.n = count;
  w.shot.take(cpu);
  if (q.loaded) {
    w.shot.stall_check_reg = static_cast<uint8_t>(q.scr);
    w.shot.load_latency = 5;
    w.shot.pending_value = q.pval;
  }
  w.unsettled = q.loaded ? LoopWatch::kSettleLoaded : LoopWatch::kSettleRunner;
  s_pass_reads.count = 0;
  s_pass_reads.overflow = false;
  g_psx_mod_entry_page_reached = 0;
  pass_logs(true);
}

// dirty_ram_fast_ready and dirty_ram_fast_ready_at, inline: the run asks
// after every call out (each I/O load), twice for most.
[[gnu::always_inline]] inline bool ready_now() {
  return !g_psx_mod_immediate_live && !g_psx_cpu_step_boundary_callback && !g_input_instruction_histogram_active &&
         !g_ls_replay_active && !g_debug_branch_watch_armed && !(g_callret_lo < g_callret_hi);
}
[[gnu::always_inline]] inline bool ready_at(uint32_t a) {
  return !dirty_ram_fast_page_hooked(a) && ready_now();
}

}  // namespace

bool dirty_ram_fast_enabled() {
  if (s_fast_switch < 0) s_fast_switch = psx::env_first("PSX_INTERP_FAST") != '0' ? 1 : 0;
  return s_fast_switch != 0;
}

bool dirty_ram_fast_ready() { return ready_now(); }

void dirty_ram_fast_reset_for_tests() {
  for (Page*& pg : s_pages) {
    delete pg;
    pg = nullptr;
  }
  for (LoopMemory& m : s_loops) m = {};
  s_fast_switch = -1;
  s_repeat_switch = -1;
  s_chain_switch = -1;
  s_blocks_switch = -1;
  s_poll_proof = -1;
  s_kept_page = ~0u;
  s_store_hooks = -1;
}

uint64_t dirty_ram_fast_loop_memory_hash_for_tests() {
  uint64_t h = kPsxFnv64Basis;
  for (const LoopMemory& m : s_loops) {
    h = psx_fnv64_mix(h, m.head);
    h = psx_fnv64_mix(h, m.from);
    h = psx_fnv64_mix(h, m.wait);
    h = psx_fnv64_mix(h, m.backoff);
  }
  return h;
}

int dirty_ram_fast_run(CPUState* cpu, DirtyFastRun* run) {
  Runner x;
  x.cpu = cpu;
  x.r = cpu->gpr;
  x.ls = cpu->load_stall;
  x.insns = 0;
  x.called = false;
  x.impure = true;
  x.muldiv = false;
  x.checks = 0;
  x.pumped = 0;
  x.chain_pg = ~0u;
  x.chain_known = false;
  x.load_delay = psx_load_delay_on();
  next_host_epoch();
  // (A page is left unmarked with its structure only inside a run, settled
  // before it calls out or ends; one left over from a run that did not end
  // its own way loses its structure.)
  if (__builtin_expect(s_kept_page != ~0u, 0)) {
    drop_structure(s_pages[s_kept_page]);
    s_kept_page = ~0u;
  }
  x.fill();
  LoopWatch watch;
  uint32_t* const r = cpu->gpr;

  uint32_t a = run->a;  // guest address; its RAM index is a AND 0x1FFFFFFF
  uint32_t n = run->n;
  const uint32_t stop_pc = run->place.stop_pc;
  uint32_t pnum = (a & 0x1FFFFFFFu) >> 12;
  Page* pg = page_of(pnum);
  uint32_t pgen = pg->gen;
  uint32_t epoch = g_dirty_ram_exec_epoch;
  int result = kFastGeneral;
  // With the PGXP hooks on every instruction is reported as the general step
  // reports it (exec_pgxp_report), where it runs: one by one here and in the
  // quiet run and the blocks engine. The repeated waiting-loop passes stay
  // off then (a skipped pass would skip its hooks). A change of the switch
  // in host code hands the next instruction back to the dispatcher.
  const bool pgxp = g_pgxp_active != 0;
  const bool repeat = repeat_enabled() && !pgxp;
  const bool chain = chain_enabled();
  const bool blocks = chain && blocks_enabled();
  // Whether the dispatcher's rule after a transfer to this page can come
  // down to the quiet check and going on (dirty_ram_after_transfer):
  // nothing to bail out for, no RFE escape, the page dirty, no mod hooks to
  // offer the target to, and, with the overlay loader active, a target
  // whose answer is a remembered miss (asked at each transfer). Decided
  // again after every call out.
  auto chain_page = [&]() __attribute__((always_inline)) -> uint32_t {
    if (!x.chain_known) {
      x.chain_known = true;
      x.chain_loader = overlay_loader_is_active() != 0;
      x.chain_pg = chain && !g_psx_call_bail && !g_rfe_escape_pending &&
                           run->place.entered_above && !psx_mod_entry_hook_page(a) &&
                           dirty_ram_loop_is_dirty(&run->place, a, a & 0x1FFFFFFFu)
                       ? pnum
                       : ~0u;
    }
    return x.chain_pg;
  };
  // The quiet run's place; what holds for the whole of this call is set
  // once, the rest at each entry. (Its notes -- checks counted, a load, a
  // store, the multiply/divide unit used -- start clear and are cleared
  // where they are taken; the blocks engine's held lease is always back at
  // -1 when the run returns; the instructions at the last check are only
  // read when a check was counted, and set with it. Its lease and the
  // check's last evaluated cycle are the general loop's as well, kept here
  // for the whole call rather than copied in and out at each entry.)
  QuietRun q;
  q.checks = 0;
  q.pumped_insns = 0;
  q.loaded = false;
  q.stored = false;
  q.muldiv = false;
  q.lease_hold = -1;
  q.stop_pc = stop_pc;
  q.repeat = repeat;
  q.blocks = blocks;
  q.pgxp = pgxp;
  q.watch = &watch;
  q.lease = -1;
  q.last_check = ~0ull;
  x.lease = &q.lease;
  // Set where the instruction before a, on a's page, was found ready after
  // a call out: no host code ran since, so a is ready too (the readiness is
  // by 4 KiB page).
  bool ready_on_page = false;

  for (;;) {
    // Host code that ran in a call out may have rewritten code or switched
    // a mode on.
    if (__builtin_expect(x.called, 0)) {
      x.called = false;
      if (g_dirty_ram_exec_epoch != epoch) {
        epoch = g_dirty_ram_exec_epoch;
        pg = page_of(pnum);
        pgen = pg->gen;
      }
      const bool ready = ready_on_page || ready_at(a);
      ready_on_page = false;
      if (!ready || (g_pgxp_active != 0) != pgxp) {
        result = kFastGeneral;
        break;
      }
    }
    // In the quiet timing state (no load pending or in flight, the batch
    // open and plain), an instruction's prologue and issue step come down to
    // one cycle into the batch (none while the consumed load shadow lasts,
    // which it shortens) and the end of the shadows of the registers it
    // touches: the plain arithmetic, the conditional branches, J and JR run
    // here in that form, until an instruction needs more (or the batch is
    // about to close).
    bool transferred = false;
    uint32_t from = 0;
    // (An instruction it would not take, as last decoded here, is left to
    // the steps below without entering it.)
    if (x.plain && x.preg == 0 && x.lreg == 32 && x.last == 32 && x.scr < 32 && x.ls[32] == x.lat &&
        enters_quiet(pg, pgen, a, x.batch == 0 && blocks)) {
      // Whether the dispatcher's rule after a transfer to this page can come
      // down to the quiet check and going on (dirty_ram_after_transfer):
      // nothing to bail out for, no RFE escape, the page dirty, no overlay
      // loader or mod hooks to offer the target to.
      q.chain_page = chain_page();
      q.loader = x.chain_loader;
      q.lbs = pg->lbs;
      q.pg = pg;
      const int qr = quiet_run(cpu, pg->ops, pg->runs, pg->raw, pgen, x.icache, q, a, n, x.batch, x.limit, x.scr);
      a = q.a;
      n = q.n;
      x.batch = q.batch;
      x.limit = q.limit;
      if (__builtin_expect(watch.unsettled != LoopWatch::kSettled, 0)) {
        // Armed in the quiet run: what the pass did before is forgotten
        // (the record's notes since were cleared there).
        watch.settle(x.insns, x.scr, x.lreg, x.last, x.lat, x.preg, x.pval, x.parmed, epoch);
        x.impure = x.muldiv = false;
      }
      if (q.stored) {
        x.impure = true;
        pgen = pg->gen;  // (a store into the page moves its generation)
        q.stored = false;
      }
      if (q.muldiv) {
        x.muldiv = true;
        q.muldiv = false;
      }
      if (q.loaded) {
        x.scr = q.scr;
        x.pval = q.pval;
        x.lat = 5;
        q.loaded = false;
      }
      if (q.checks) {
        x.checks += q.checks;
        x.pumped = x.insns + q.pumped_insns;
        q.checks = 0;
      }
      x.insns += q.insns;
      if (qr == kQuietSequential) {
        run->next = a;
        result = kFastSequential;
        break;
      }
      if (qr == kQuietTransfer) {
        transferred = true;
        from = a;
      }
    }

    if (!transferred) {
      const uint32_t idx = (a >> 2) & (kPageOps - 1);
      if (__builtin_expect(pg->ops[idx].gen != pgen, 0))
        ensure_decoded(pg, pg->ops[idx], pg->raw[idx], pgen, a & 0x1FFFFFFFu);
      const D o = view(pg->ops[idx]);
      if (o.kind >= kJal) {  // (a call: the general step makes it)
        result = kFastGeneral;
        break;
      }

      // Prologue: load-delay aging, then the instruction cache's fetch. (A
      // mode that host code switches on during a fetch miss acts from the next
      // instruction on: the rest of this one reads its flags where the general
      // step reads them.)
      x.age();
      if (x.icache && g_psx_icache_tv[idx] != a) {  // idx is also the cache's word index
        x.impure = true;
        x.spill();
        psx_icache_fetch_miss(cpu, a);
        x.refill();
      }

      if (!is_transfer(o.kind)) {
        uint32_t vs = 0, vt = 0;
        if (__builtin_expect(pgxp, 0)) {
          vs = r[(pg->raw[idx] >> 21) & 31u];
          vt = r[(pg->raw[idx] >> 16) & 31u];
        }
        const int trapped = x.operate(o, a);
        if (__builtin_expect(pgxp, 0) && !trapped && !g_unsupported_seen && g_pgxp_active)
          exec_pgxp_report(cpu, pg->raw[idx], vs, vt, x.preg, x.pval);
        ++x.insns;
        ++n;
        const uint32_t next = a + 4;
        if (trapped) {
          result = -1;  // a transfer (the exception vector)
        } else {
          if ((next & (kPageBytes - 1)) == 0 || next == stop_pc || n == kDirtyRamInstructionGuard ||
              (x.called && !(ready_on_page = ready_at(a)))) {
            run->next = next;
            result = kFastSequential;
            break;
          }
          a = next;
          continue;
        }
      } else {
        // A control transfer: the issue step, the condition, the delay slot.
        x.issue(o);
        bool taken = true;
        switch (o.kind) {
          case kBeq: taken = r[o.rs] == r[o.rt]; break;
          case kBne: taken = r[o.rs] != r[o.rt]; break;
          case kBlez: taken = static_cast<int32_t>(r[o.rs]) <= 0; break;
          case kBgtz: taken = static_cast<int32_t>(r[o.rs]) > 0; break;
          case kBltz: taken = static_cast<int32_t>(r[o.rs]) < 0; break;
          case kBgez: taken = static_cast<int32_t>(r[o.rs]) >= 0; break;
          default: break;
        }
        uint32_t target;
        bool trapped = false;
        if (o.kind == kJ) {
          target = ((a + 4) & 0xF0000000u) | o.imm;
        } else if (o.kind == kJr) {
          target = r[o.rs];
          if (target & 3u) {
            x.address_error(a, target, false);
            trapped = true;
          }
        } else {
          target = taken ? a + 4 + o.imm : a + 8;
        }
        if (trapped) x.impure = true;
        if (!trapped) {
          const uint32_t slot = a + 4;
          // The slot runs here when it is plain and on the same page and
          // nothing switched a mode on since; otherwise as the general step
          // runs it.
          bool general_slot = (slot & (kPageBytes - 1)) == 0;
          if (!general_slot && x.called) {
            if (g_dirty_ram_exec_epoch != epoch) {
              epoch = g_dirty_ram_exec_epoch;
              pg = page_of(pnum);
              pgen = pg->gen;
            }
            general_slot = !ready_at(a) || (g_pgxp_active != 0) != pgxp;
          }
          const uint32_t sidx = idx + 1;
          if (!general_slot) {
            if (pg->ops[sidx].gen != pgen)
              ensure_decoded(pg, pg->ops[sidx], pg->raw[sidx], pgen, slot & 0x1FFFFFFFu);
            general_slot = is_transfer(pg->ops[sidx].f & 0xFFu) || (pg->ops[sidx].f & 0xFFu) >= kJal;
          }
          int redirected;
          if (general_slot) {
            x.impure = true;
            x.spill();
            redirected = exec_delay_slot(cpu, slot, target, taken ? 1 : 0);
            x.refill();
            if (g_unsupported_seen) {
              cpu->pc = target;
              result = kFastRefused;
              break;
            }
          } else {
            const D so = view(pg->ops[sidx]);
            x.age();
            if (x.icache && !psx_icache_holds(slot)) {
              x.impure = true;
              x.spill();
              psx_icache_fetch_miss(cpu, slot);
              x.refill();
            }
            uint32_t svs = 0, svt = 0;
            if (__builtin_expect(pgxp, 0)) {
              svs = r[(pg->raw[sidx] >> 21) & 31u];
              svt = r[(pg->raw[sidx] >> 16) & 31u];
            }
            redirected = x.operate(so, slot);
            if (__builtin_expect(pgxp, 0) && !redirected && !g_unsupported_seen && g_pgxp_active)
              exec_pgxp_report(cpu, pg->raw[sidx], svs, svt, x.preg, x.pval);
            ++x.insns;
            if (cop0_slot.active) cop0_slot.active = 0;
          }
          if (!redirected) cpu->pc = target;
        }
        ++x.insns;
        ++n;
        result = -1;
      }

    }

    // After a control transfer: the dispatcher's rule (the branch pump and
    // where interpretation goes on), made here as the quiet run makes it
    // when it comes down to the quiet check and going on on this page; an
    // arrival the loop watch must look at is then shown to it as the whole
    // rule would show it (after the check, with the runner spilled).
    if (!transferred) from = a;
    {
      const uint32_t t = cpu->pc;
      const uint64_t now = psx_cycle_count + x.batch;
      if ((t & 0x1F800000u) == 0 && ((t & 0x1FFFFFFFu) >> 12) == pnum && t != stop_pc &&
          (n & 4095u) != 0 && n != kDirtyRamInstructionGuard && now < psx_next_service_cycle &&
          q.lease != 0 && chain_page() == pnum) {
        if (q.lease < 0) {
          q.lease = static_cast<int64_t>(psx_check_interrupts_quiet_room(cpu));
          q.last_check = psx_last_irq_check_cycle();
        }
        if (q.lease > 0 && now != q.last_check &&
            (!g_psx_quiet_lease_records || psx_check_interrupts_lease_record(t)) &&
            (!x.chain_loader || overlay_loader_count_remembered_miss(t))) {
          psx_cycle_count = now;
          x.batch = 0;
          x.limit = 0;
          --q.lease;
          ++x.checks;
          x.pumped = x.insns;
          a = t;
          if (t <= from && repeat) {
            if (!watch_lets_pass(watch.armed, watch.head, watch.from, watch.wait, t, from)) {
              // (The watch runs no host code unless it repeats passes.)
              x.spill();
              const int w = watch.arrive(x.impure, x.muldiv, cpu, t, from, n, epoch);
              if (w & kWatchRepeated) {
                n = watch.n_after;
                x.refill();
              }
              if (w & kWatchArmed) x.impure = x.muldiv = false;
            }
          }
          continue;
        }
      }
    }
    x.spill();
    uint32_t t = 0;
    int after;
    const uint32_t target_pc = cpu->pc;
    if (!g_psx_call_bail && !g_rfe_escape_pending && target_pc != 0) {
      // The branch pump when the check has nothing to do but count itself
      // (see pump() in dirty_ram_interp.cpp); otherwise the whole rule.
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      if (psx_check_interrupts_pump_quiet(cpu, target_pc) == 1) {
        cpu->pc = target_pc;
        after = g_psx_call_bail ? kAfterEnd : dirty_ram_after_pump(cpu, &run->place, n, &t);
      } else {
        after = dirty_ram_after_transfer(cpu, &run->place, n, &t);
      }
    } else {
      after = dirty_ram_after_transfer(cpu, &run->place, n, &t);
    }
    if (after != kAfterContinue) {
      pass_logs(false);
      run->n = n;
      return kFastEnd;
    }
    x.refill();
    const uint32_t ti = t & 0x1FFFFFFFu;
    if (n == kDirtyRamInstructionGuard || (t & 3u) || (t & 0x1F800000u) || ti >= g_psx_ram_size ||
        !ready_at(t)) {
      pass_logs(false);
      run->a = t;
      run->n = n;
      return kFastContinued;
    }
    // A backward transfer within the page, or from the page after it, may
    // close a pass of a loop that only waits. (The pass is compared whole
    // whatever pages it ran on: the code-change epoch is global, every
    // register read is recorded, and a pass that crossed a page boundary
    // in sequence ended this run.)
    if (t <= from && (from >> 12) - (t >> 12) <= 1 && repeat) {
      // (An arrival the watch only lets pass is counted here.)
      const int w = watch_lets_pass(watch.armed, watch.head, watch.from, watch.wait, t, from)
                        ? kWatchNothing
                        : watch.arrive(x.impure, x.muldiv, cpu, t, from, n, epoch);
      if (w & kWatchRepeated) {
        n = watch.n_after;
        x.refill();
      }
      if (w & kWatchArmed) x.impure = x.muldiv = false;
    }
    a = t;
    if ((ti >> 12) != pnum) {
      pnum = ti >> 12;
      if (s_kept_page != ~0u) settle_kept();
      pg = page_of(pnum);
      pgen = pg->gen;
      epoch = g_dirty_ram_exec_epoch;
      x.chain_known = false;
    }
  }
  pass_logs(false);
  x.spill();
  run->n = n;
  if (result == kFastGeneral) run->a = a;
  return result;
}
