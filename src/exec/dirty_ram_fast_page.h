// The interpreter's fast path, shared by its units: the decoded words of a
// page of RAM (records, runs of arithmetic, load blocks), the page table and
// the helpers the general loop, the quiet run and the blocks engine inline.
// Private to the fast path's units (dirty_ram_fast*.cpp, dirty_ram_blocks.cpp).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_interp.h"
#include "exec/pgxp_alu_lean.h"

namespace dirty_fast {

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

// Raised whenever host code may have run (the fast path's entry, every call
// out): the instruction cache only changes in host code, so what it held at
// one epoch it still holds while the epoch stays.
// (Kept below 2^32, see next_host_epoch: a run's instruction-cache key is
// the epoch << 32 | the address.)
extern uint64_t s_host_epoch;

// Whether nothing on the store path is live (psx_store_hooks_quiet), asked
// at the first store after host code may have run (-1: not asked since; the
// runner's fill forgets it). Only host code switches what it asks.
extern int8_t s_store_hooks;

// Every page's decoded words (nullptr: none yet).
extern Page* s_pages[kPages];

// The kinds the quiet run takes: register and immediate arithmetic and the
// transfers the fast path runs.
constexpr bool quiet_kind(uint32_t kind) {
  return kind <= kJr;
}

constexpr bool muldiv_kind(uint32_t kind) { return kind >= kMfhi && kind <= kDivu; }

// A delay slot a block may end with: plain arithmetic, or an instruction
// that writes the multiply/divide unit without waiting for it.
constexpr bool block_slot_kind(uint32_t kind) { return kind < kFirstTransfer || (kind >= kMthi && kind <= kDivu); }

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

// Decodes the instruction word insn into o, valid under page generation gen
// (dirty_ram_fast_decode.cpp).
void decode(Op& o, uint32_t insn, uint32_t gen);
// Measures the load block at idx (see dirty_ram_fast_decode.cpp).
void measure_load_block(Page* pg, uint32_t page, uint32_t pgen, uint32_t sgen, uint32_t idx, const Run& rn,
                        LoadBlock& lb);

// The helpers below are compiled into each unit that includes them, as
// functions of that unit alone: the compiler inlines and allocates around
// them as it did when the fast path was one unit.
namespace {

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

[[gnu::always_inline]] inline D view(const Op& o) {
  const uint32_t f = o.f;
  return D{f & 0xFFu, (f >> 8) & 0xFFu, (f >> 16) & 0xFFu, f >> 24, o.imm, o.c};
}

// The engine's key of a run (bgen | mgen << 32).
[[gnu::always_inline]] inline uint64_t block_key(const Run& rn) {
  uint64_t k;
  std::memcpy(&k, &rn.bgen, sizeof k);
  return k;
}

[[gnu::always_inline]] inline bool store_hooks_quiet() {
  if (__builtin_expect(s_store_hooks < 0, 0)) s_store_hooks = psx_store_hooks_quiet() ? 1 : 0;
  return s_store_hooks != 0;
}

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

}  // namespace

}  // namespace dirty_fast
