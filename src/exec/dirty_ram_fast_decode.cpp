// The interpreter's fast path: decoding a page's instruction words into
// records, and measuring the load blocks the blocks engine takes.
#include <cstring>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "exec/dirty_ram_fast_page.h"
#include "exec/dirty_ram_step.h"

namespace dirty_fast {

namespace {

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

}  // namespace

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

}  // namespace dirty_fast
