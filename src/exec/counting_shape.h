#pragma once

// The shape of a counting loop's pass, decided from its words alone.
//
// The interpreter's loop watch repeats in bulk a waiting loop that counts its
// turns (a poll with a time-out) when its recorded pass has this shape and
// its registers moved as the shape says (src/exec/dirty_ram_fast_watch.cpp,
// `counting_pass`); the translator leaves loops of this shape to the
// interpreter rather than compile them pass by pass
// (tests/toolchain/kestralon_game/translate.cpp). Both decide it here, so
// the translator never leaves a loop the watch could not take for its shape.
//
// The pass is the straight range of `m` words from the loop's head to the
// back-edge's delay slot (the back-edge is word m - 2 and goes back to the
// head); every word is one of the forms below (shifts, `addu subu and or xor
// nor slt sltu`, `addiu slti sltiu andi ori xori lui`, `lb lh lw lbu lhu`,
// conditional branches without link: no store, jump, multiply/divide, nor
// `add/addi`, whose overflow traps); no branch in a branch's slot nor in the
// back-edge's. Inductors are written once in the pass, by `addiu r, r, imm`
// (imm != 0), and by nothing else (1 to 4 of them); every other reader of an
// inductor is `slt/sltu rd, r, x` or `slt/sltu rd, x, r` with x a register
// the pass does not write, `slti/sltiu rd, r, imm`, or a branch on it
// against zero (`beq/bne r, $0` or `$0, r`, `bltz/bgez r`, `blez/bgtz r`:
// each is one of those comparisons with 0, `0 <u r`, `r <s 0`, `0 <s r`),
// at most 8 such comparisons. No inner branch (one before the back-edge)
// reads a word the pass loaded or a value computed from one. What the shape
// cannot tell (how the registers moved, a load still in flight at the head,
// which way the inner branches went) is the watch's to check on the
// recorded pass.

#include <cstdint>

namespace counting {

constexpr uint32_t kWords = 32;  // the longest pass

// The forms a pass may hold. reads: a mask of the registers read; w: the
// register written (0 none).
enum : uint8_t { kAlu, kLoad, kBranch };
struct Op {
  uint8_t cls = kAlu, w = 0;
  uint32_t reads = 0;
};

inline bool decode(uint32_t word, Op& o) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31u, rt = (word >> 16) & 31u, rd = (word >> 11) & 31u;
  o = Op();
  switch (op) {
    case 0:
      switch (word & 63u) {
        case 0: case 2: case 3: o.reads = 1u << rt; o.w = static_cast<uint8_t>(rd); return true;
        case 4: case 6: case 7:
        case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
          o.reads = (1u << rs) | (1u << rt);
          o.w = static_cast<uint8_t>(rd);
          return true;
        default: return false;
      }
    case 1:
      if (rt > 1) return false;
      o.cls = kBranch;
      o.reads = 1u << rs;
      return true;
    case 4: case 5: o.cls = kBranch; o.reads = (1u << rs) | (1u << rt); return true;
    case 6: case 7: o.cls = kBranch; o.reads = 1u << rs; return true;
    case 9: case 10: case 11: case 12: case 13: case 14: o.reads = 1u << rs; o.w = static_cast<uint8_t>(rt); return true;
    case 15: o.w = static_cast<uint8_t>(rt); return true;
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25:
      o.cls = kLoad;
      o.reads = 1u << rs;
      o.w = static_cast<uint8_t>(rt);
      return true;
    default: return false;
  }
}

// What the shape found: each word's form, the registers the pass writes,
// and its inductors (a mask, ascending register order is the watch's index).
struct Shape {
  Op ops[kWords];
  uint32_t written = 0;
  uint32_t inductors = 0;
};

// Whether words[0..m-1] (head to the back-edge's slot) are a counting pass's.
inline bool shape(const uint32_t* words, uint32_t m, Shape& s) {
  if (m < 2 || m > kWords) return false;
  uint32_t addiu_once = 0, other_writes = 0;
  s.written = 0;
  for (uint32_t i = 0; i < m; ++i) {
    if (!decode(words[i], s.ops[i])) return false;
    // (No branch in a branch's slot, nor in the back-edge's.)
    if (s.ops[i].cls == kBranch && (i == m - 1 || (i > 0 && s.ops[i - 1].cls == kBranch))) return false;
    const uint32_t w = s.ops[i].w;
    if (w == 0) continue;
    const bool self_step = (words[i] >> 26) == 9 && ((words[i] >> 21) & 31u) == w && (words[i] & 0xFFFFu) != 0;
    if (self_step && !(s.written & (1u << w)))
      addiu_once |= 1u << w;
    else
      other_writes |= 1u << w;
    s.written |= 1u << w;
  }
  // The back-edge goes back to the head: its offset is -(m - 1) words.
  if (s.ops[m - 2].cls != kBranch ||
      static_cast<int32_t>(static_cast<int16_t>(words[m - 2] & 0xFFFFu)) != -static_cast<int32_t>(m - 1))
    return false;
  const uint32_t ind = addiu_once & ~other_writes;
  if (ind == 0 || __builtin_popcount(ind) > 4) return false;
  uint32_t ncmp = 0;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t word = words[i], rs = (word >> 21) & 31u, rt = (word >> 16) & 31u;
    if ((s.ops[i].reads & ind & ~1u) == 0) continue;
    const uint32_t op = word >> 26;
    if (op == 9 && s.ops[i].w == rs && (ind & (1u << rs))) continue;  // the inductor's own step
    if (ncmp == 8) return false;
    if (op == 10 || op == 11) {
      ++ncmp;
      continue;
    }
    // A branch on the inductor against zero (never on two inductors).
    if (((op == 4 || op == 5) && (rs == 0 || rt == 0)) || op == 1 || op == 6 || op == 7) {
      ++ncmp;
      continue;
    }
    if (op == 0 && ((word & 63u) == 0x2A || (word & 63u) == 0x2B) && ((ind >> rs) & 1u) != ((ind >> rt) & 1u)) {
      const uint32_t o = (ind >> rs) & 1u ? rt : rs;
      if (s.written & (1u << o)) return false;  // the other operand must not change
      ++ncmp;
      continue;
    }
    return false;
  }
  // No inner branch on a loaded word, nor on one computed from it: what the
  // recorded pass read there is not known from its registers. (The watch
  // also takes a register whose load is in flight at the head as unknown.)
  uint32_t known = ~0u, unknown_next = 0;
  for (uint32_t i = 0; i + 2 < m; ++i) {
    const Op& o = s.ops[i];
    const uint32_t late = unknown_next;  // a load's register is unknown past its delay slot
    unknown_next = 0;
    if (o.cls == kBranch) {
      if (o.reads & ~known) return false;
    } else if (o.w != 0) {
      if (o.cls == kLoad || (o.reads & ~known)) {
        known &= ~(1u << o.w);
        if (o.cls == kLoad) unknown_next = 1u << o.w;
      } else {
        known |= 1u << o.w;
      }
    }
    known &= ~late;
    known |= 1u;
  }
  s.inductors = ind;
  return true;
}

// Whether a pass of that shape carries a value from one pass to the next in
// a register other than its inductors and their comparisons' results (one
// the pass reads before writing it: a sum, a hash). The watch repeats only
// passes whose other registers come back the same, so such a loop is real
// work, run pass by pass if left to the interpreter; the translator keeps it
// compiled. (A load's register is taken as written at the load: in a wait
// the word loaded is the same every pass, so its delay slot reads the same
// value the pass before left.)
inline bool carries_a_value(const uint32_t* words, uint32_t m, const Shape& s) {
  uint32_t compared = 0;  // registers set by slt/sltu/slti/sltiu on an inductor
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t w = words[i], op = w >> 26, fn = w & 63u;
    const bool cmp = (op == 0 && (fn == 0x2A || fn == 0x2B)) || op == 10 || op == 11;
    if (cmp && (s.ops[i].reads & s.inductors)) compared |= 1u << s.ops[i].w;
  }
  const uint32_t others = s.written & ~s.inductors & ~compared & ~1u;
  uint32_t done = 0;
  for (uint32_t i = 0; i < m; ++i) {
    if (s.ops[i].reads & others & ~done) return true;
    done |= 1u << s.ops[i].w;
  }
  return false;
}

// The device registers whose reads a repeated pass may hold: those the
// loop watch takes as reading the same between device events
// (psx_io_read_is_stationary, src/core/memory_io.cpp, which decides it for
// each read and may still refuse one, a pending serial interrupt's I_STAT
// read say). The translator leaves a counting poll of these to the watch
// and keeps one of any other device register compiled (it would run
// interpreted pass by pass); a test holds this list and that rule equal.
struct IoRange {
  uint32_t first, last;  // physical addresses, inclusive
};
constexpr IoRange kRepeatableIo[] = {
    {0x1F801000u, 0x1F80103Fu},  // memory control
    {0x1F801042u, 0x1F80105Fu},  // the serial ports but the pad port's data (a read pops it)
    {0x1F801060u, 0x1F801063u},  // RAM size
    {0x1F801070u, 0x1F801077u},  // I_STAT, I_MASK
    {0x1F801080u, 0x1F8010F7u},  // the DMA channels, DPCR, DICR
};

inline bool io_read_may_repeat(uint32_t address) {
  const uint32_t a = address & 0x1FFFFFFFu;
  for (const IoRange& r : kRepeatableIo)
    if (a >= r.first && a <= r.last) return true;
  return false;
}

}  // namespace counting
