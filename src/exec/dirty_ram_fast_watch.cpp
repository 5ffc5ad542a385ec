// The interpreter's fast path: the loop watch. A loop that only waits, or
// only counts its turns up to a limit, is recorded for one pass and its
// later passes repeated in one step.
#include "exec/dirty_ram_fast_watch.h"

#include <algorithm>
#include <cstring>

#include "core/crash_trace.h"
#include "core/dirty_ram.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "exec/counting_shape.h"
#include "exec/dirty_ram_interp.h"
#include "exec/exec_links.h"
#include "exec/overlay_loader.h"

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

namespace dirty_fast {

LoopMemory s_loops[64];
PsxIoReadLog s_pass_reads;
OverlayPassDecisions s_pass_decisions;

namespace {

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

// The shapes last found, by the words they were found in (a shape is the
// words' alone): the watch asks again at every arrival of a loop it records,
// and the words of a waiting loop stay as they are.
struct ShapeMemo {
  uint32_t m = 0;  // (0: empty; a pass has two words at least)
  uint32_t words[kCountingWords];
  bool counting = false;
  counting::Shape shape;
};
ShapeMemo s_shape_memo[8];

// The words of the pass from `head` to the back-edge at `from` (and its
// slot), m of them, read from RAM, and their shape where it is a counting
// pass's (nullptr: not).
const counting::Shape* counting_shape_at(uint32_t head, uint32_t from, uint32_t* words, uint32_t& m) {
  const uint32_t hi = head & 0x1FFFFFFFu, fi = from & 0x1FFFFFFFu;
  if (from < head || (from - head) / 4 + 2 > kCountingWords || ((head | from) & 3u) || fi + 8 > g_psx_ram_size)
    return nullptr;
  m = (from - head) / 4 + 2;
  std::memcpy(words, g_psx_ram + hi, 4 * m);
  ShapeMemo& e = s_shape_memo[(head >> 2) & 7u];
  if (e.m != m || std::memcmp(e.words, words, 4 * m) != 0) {
    e.m = m;
    std::memcpy(e.words, words, 4 * m);
    e.counting = counting::shape(words, m, e.shape);
  }
  return e.counting ? &e.shape : nullptr;
}

// Whether the pass from `head` to the back-edge at `from` (and its slot),
// recorded from the registers `was` (pending load `pend`, 0 none) and
// leaving `now` (the rest of the state the same), is a counting pass of
// `kall` instructions as above; its inductors and comparisons in `c`.
[[gnu::noinline]] bool counting_pass(const uint32_t* was, const uint32_t* now, uint32_t pend, uint32_t head,
                                     uint32_t from, uint64_t kall, Counting& c) {
  // The static part, the same rule the translator leaves such loops by.
  uint32_t words[kCountingWords], m;
  const counting::Shape* const shape = counting_shape_at(head, from, words, m);
  if (!shape || kall != m) return false;
  const counting::Op* ops = shape->ops;
  const uint32_t ind = shape->inductors;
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
  const counting::Shape* const shape = counting_shape_at(head, from, words, m);
  if (!shape) return false;
  for (uint32_t r = 1; r < 32; ++r)
    if (was[r] != now[r] && !((shape->inductors >> r) & 1u)) return false;
  return true;
}

// ---- Repeating a wait past the MDEC's batches ------------------------------
//
// The MDEC's DMA batches move words between RAM and the decoder and change
// nothing else a guest can read but the channels' addresses and the MDEC's
// registers until a transfer ends. A pass that reads none of those words,
// only registers of the kind none of the batches moves (a channel's control
// word, the DMA unit's control and interrupt words, the interrupt
// controller's), and writes nothing, finds the same values across them: its
// repeats may go on past the batches' events to the next event it can see,
// and the service the next real pass meets brings every device past the
// events between, one by one, as their own services would have.
//
// What the pass reads is known from its words: run straight from the head
// to the back-edge's slot (every word once), each load's address is its
// base register as the pass began plus the offset, when no word of the pass
// may write that register (every word's rt and rd fields are taken as
// written, whatever the instruction, and the link register by every
// REGIMM branch and JAL).
constexpr uint32_t kSeenPassWords = 64;

bool read_unmoved_by_mdec_batches(uint32_t address) {
  const uint32_t a = address & ~3u;
  if (a >= 0x1F801080u && a < 0x1F8010F0u) return (a & 0xFu) == 8u;  // a channel's control word
  return a == 0x1F8010F0u || a == 0x1F8010F4u || a == 0x1F801070u || a == 0x1F801074u;
}

// What a pass blind to the batches reads and runs from: its code and the
// words of RAM it loads, as RAM indices.
struct BlindPass {
  uint32_t code_lo = 0, code_hi = 0;
  uint32_t ram_lo = ~0u, ram_hi = 0;  // (empty when no load reads RAM)
};

// Whether the pass from head to the back-edge at f, `ran` instructions,
// begun with the registers `gpr`, read only what the batches leave as it
// was and stored nothing.
bool pass_blind_to_mdec_batches(uint32_t head, uint32_t f, uint64_t ran, const uint32_t* gpr, BlindPass* out) {
  if (f < head || (head & 3u) || s_pass_reads.overflow) return false;
  const uint32_t words = (f - head) / 4 + 2;
  if (words != ran || words > kSeenPassWords) return false;
  const uint32_t seg = head & 0xE0000000u;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return false;
  const uint32_t lo = head & 0x1FFFFFFFu;
  if (lo >= g_psx_ram_size || words * 4 > g_psx_ram_size - lo) return false;
  for (uint32_t i = 0; i < s_pass_reads.count; ++i)
    if (!read_unmoved_by_mdec_batches(s_pass_reads.reads[i].address)) return false;
  uint32_t w[kSeenPassWords];
  std::memcpy(w, g_psx_ram + lo, 4 * words);
  uint32_t written = 0;
  for (uint32_t i = 0; i < words; ++i) {
    written |= 1u << ((w[i] >> 16) & 31u) | 1u << ((w[i] >> 11) & 31u);
    if ((w[i] >> 26) == 1 || (w[i] >> 26) == 3) written |= 1u << 31;  // the links of BLTZAL, BGEZAL, JAL
  }
  uint32_t io = 0;
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t op = w[i] >> 26;
    if ((op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x3A) return false;  // SB..SW, SWR, SWC2
    if (!((op >= 0x20 && op <= 0x26) || op == 0x32)) continue;                // LB..LWR, LWC2
    const uint32_t base = (w[i] >> 21) & 31u;
    if (base != 0 && ((written >> base) & 1u)) return false;
    const uint32_t a = (base != 0 ? gpr[base] : 0) + static_cast<uint32_t>(static_cast<int16_t>(w[i] & 0xFFFFu));
    const uint32_t p = a & 0x1FFFFFFFu;
    if (a >= 0xC0000000u) return false;
    if ((p & 0x1F800000u) == 0) {
      const uint32_t at = (p & g_psx_ram_mask) & ~3u;
      out->ram_lo = std::min(out->ram_lo, at);
      out->ram_hi = std::max(out->ram_hi, at + 4);
    } else if (p >= 0x1F801000u && p < 0x1F803000u) {
      ++io;
    } else if (!(p >= 0x1F800000u && p < 0x1F800400u) && !(p >= 0x1FC00000u && p < 0x1FC80000u)) {
      return false;  // (the scratchpad and the ROM stay as they are)
    }
  }
  if (io != s_pass_reads.count) return false;
  out->code_lo = lo;
  out->code_hi = lo + 4 * words;
  return true;
}

inline bool overlaps(uint32_t a_lo, uint32_t a_hi, uint32_t b_lo, uint32_t b_hi) {
  return a_lo < b_hi && b_lo < a_hi;
}

}  // namespace

inline int LoopWatch::arm(const CPUState* cpu, uint32_t count, uint32_t ep) {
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

inline void LoopWatch::back_off() {
  armed = false;
  pass_logs(false);
  wait = backoff;
  backoff = backoff < 128 ? backoff * 2 + 1 : 255;
}

// Every pass a repeat counts ends before the deadline, and so must the pass
// it repeats (before the deadline taken when it began): a pass whose last
// charge brought the clock to the deadline met the device service there,
// at that charge, however the charges were batched. With no room for the
// pass recorded and one repeated after it, the pass recorded can only fail.
inline bool LoopWatch::room_to_repeat() const {
  return pass_cycles == 0 || psx_next_service_cycle > psx_cycle_count + 2 * pass_cycles;
}

inline void LoopWatch::move_to(uint32_t t, uint32_t f) {
  if (head != 0) loop_memory(head, from) = {head, from, wait, backoff};
  const LoopMemory& m = loop_memory(t, f);
  head = t;
  from = f;
  pass_cycles = 0;
  if (m.head == t && m.from == f) {
    wait = m.wait;
    backoff = m.backoff;
  } else {
    wait = 1;
    backoff = 0;
  }
}

int LoopWatch::arrive(bool impure, bool muldiv, CPUState* cpu, uint32_t t, uint32_t f, uint32_t count, uint32_t ep) {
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
    // (Not armed where the pass could only fail for want of room: the next
    // arrival after the service looks again.)
    if (!room_to_repeat()) return kWatchNothing;
    return arm(cpu, count, ep);
  }
  pass_logs(false);
  const uint64_t c = psx_cycle_count;
  const uint64_t pass = c - clock;
  const uint32_t kn = count - n;
  const uint64_t kall = g_dirty_ram_insns_run - insns_run;
  const uint64_t room = psx_check_interrupts_quiet_room(cpu);
  // A device service during the pass, or a pass that reached the deadline,
  // says nothing of the loop: the pass is not repeated, but the loop is not
  // backed off for it either.
  const bool serviced = g_psx_device_generation != device_gen || deadline <= clock + pass;
  bool same = !impure && ep == epoch && g_psx_cyc_batch == 0 && pass > 0 && kn > 0 &&
              check_room > room && (count & 4095u) != 0 && !s_pass_reads.overflow &&
              !g_psx_call_bail && !g_psx_mod_entry_page_reached &&
              overlay_loader_pass_still_missed(s_pass_decisions) && shot.same_but_gpr(cpu);
  if (same && serviced) {
    if (pass > 0) pass_cycles = pass;
    armed = false;
    wait = 0;
    return kWatchNothing;
  }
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
  pass_cycles = pass;
  // Passes that can be repeated: none may reach the deadline (the last ends
  // a cycle before it at the latest; the next pass, run, meets the service
  // where it would have), reach the instruction guard or the next
  // debug-server poll of the dispatcher, or make the check's polls due.
  const uint64_t checks = check_room - room;
  const uint64_t service_at = psx_next_service_cycle;
  uint64_t dl = service_at;
  bool past_deadline = false;
  BlindPass blind;
  if (g_psx_links.netplay->psx_netplay_active() == 0 &&
      pass_blind_to_mdec_batches(t, f, kall, shot.gpr, &blind)) {
    uint32_t out_lo = 0, out_hi = 0;
    const uint64_t seen = psx_seen_event_deadline(&out_lo, &out_hi);
    // (Not where the decoder's output writes what the pass reads or runs.)
    if (seen > dl && !overlaps(out_lo, out_hi, blind.code_lo, blind.code_hi) &&
        !overlaps(out_lo, out_hi, blind.ram_lo, blind.ram_hi)) {
      dl = seen;
      past_deadline = true;
    }
  }
  uint64_t passes = dl > c ? (dl - c - 1) / pass : 0;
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
    if (past_deadline && psx_cycle_count >= service_at) {
      ++g_dirty_ram_repeats_past_deadline;
      // The devices' events passed, served now (one by one, as the service
      // walks them), unless the last pass's reads met the service already.
      if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    }
  }
  // The next pass, run for real, is recorded again (when the deadline
  // leaves room for it to be repeated; else at an arrival after it).
  if (!room_to_repeat()) {
    armed = false;
    wait = 0;
    return passes >= 1 ? kWatchRepeated : kWatchNothing;
  }
  const int armed_again = arm(cpu, n_after, ep);
  return (passes >= 1 ? kWatchRepeated : kWatchNothing) | armed_again;
}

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
    if (!w.armed) {
      if (!w.room_to_repeat()) return kInPlaceDone;
      return can_arm ? kInPlaceArm : kInPlaceNone;
    }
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

}  // namespace dirty_fast
