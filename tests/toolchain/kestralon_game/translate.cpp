#include "translate.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/crc32.h"
#include "exec/counting_shape.h"

namespace {

constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr uint32_t kKseg1 = 0xA0000000u;
// Functions larger than this are cut: what lies beyond stays interpreted.
constexpr std::size_t kMaxFunctionWords = 16384;
constexpr int kMaxRanges = 16;
const char* const kTranslatorVersion = "kestralon-game 42";

// Registers each instruction's issue step releases from a load's shadow:
// bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31 (the interpreter's tables).
constexpr uint8_t kRoleOp[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kRoleSpecial[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

enum class Kind {
  kBad, kAlu, kMove,  // kMove: MTHI, MTLO
  kMulDiv, kMfHiLo, kLoad, kStore, kBranch, kJ, kJal, kJr, kJalr,
  kSyscall, kBreak, kMfc0, kMtc0, kRfe, kGteCmd, kMfc2, kMtc2, kLwc2, kSwc2,
};

struct Insn {
  uint32_t word;
  uint32_t op, rs, rt, rd, sa, fn;
  uint32_t imm;     // zero-extended 16 bits
  uint32_t simm;    // sign-extended 16 bits
  Kind kind;
};

Insn decode(uint32_t w) {
  Insn i{};
  i.word = w;
  i.op = w >> 26;
  i.rs = (w >> 21) & 31u;
  i.rt = (w >> 16) & 31u;
  i.rd = (w >> 11) & 31u;
  i.sa = (w >> 6) & 31u;
  i.fn = w & 0x3Fu;
  i.imm = w & 0xFFFFu;
  i.simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu)));
  i.kind = Kind::kBad;
  switch (i.op) {
    case 0x00:
      switch (i.fn) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:
          i.kind = Kind::kAlu;
          break;
        case 0x08: i.kind = Kind::kJr; break;
        case 0x09: i.kind = Kind::kJalr; break;
        case 0x0C: i.kind = Kind::kSyscall; break;
        case 0x0D: i.kind = Kind::kBreak; break;
        case 0x10: case 0x12: i.kind = Kind::kMfHiLo; break;
        case 0x11: case 0x13: i.kind = Kind::kMove; break;
        case 0x18: case 0x19: case 0x1A: case 0x1B: i.kind = Kind::kMulDiv; break;
        default: break;  // the interpreter runs these as no-ops; left to it
      }
      break;
    case 0x01:
      if (i.rt == 0 || i.rt == 1 || i.rt == 16 || i.rt == 17) i.kind = Kind::kBranch;
      break;
    case 0x02: i.kind = Kind::kJ; break;
    case 0x03: i.kind = Kind::kJal; break;
    case 0x04: case 0x05: case 0x06: case 0x07: i.kind = Kind::kBranch; break;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
      i.kind = Kind::kAlu;
      break;
    case 0x10:
      if (i.rs == 0 || i.rs == 2) i.kind = Kind::kMfc0;
      // A write of SR or Cause may enable a software interrupt, which only the
      // interpreter can deliver at once.
      else if ((i.rs == 4 || i.rs == 6) && i.rd != 12 && i.rd != 13) i.kind = Kind::kMtc0;
      else if (i.rs == 16 && i.fn == 16) i.kind = Kind::kRfe;
      break;
    case 0x12:
      if (i.rs & 16u) i.kind = Kind::kGteCmd;
      else if (i.rs == 0 || i.rs == 2) i.kind = Kind::kMfc2;
      else if (i.rs == 4 || i.rs == 6) i.kind = Kind::kMtc2;
      break;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
      i.kind = Kind::kLoad;
      break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
      i.kind = Kind::kStore;
      break;
    case 0x32: i.kind = Kind::kLwc2; break;
    case 0x3A: i.kind = Kind::kSwc2; break;
    default: break;
  }
  return i;
}

bool is_control(const Insn& i) {
  return (i.op >= 1 && i.op <= 7) || (i.op == 0 && (i.fn == 8 || i.fn == 9));
}

bool has_slot(Kind k) {
  return k == Kind::kBranch || k == Kind::kJ || k == Kind::kJal || k == Kind::kJr || k == Kind::kJalr;
}

// Whether an instruction may stand in a delay slot of compiled code: no
// control transfer, nothing that redirects execution by itself.
bool slot_ok(const Insn& i) {
  if (is_control(i)) return false;
  switch (i.kind) {
    case Kind::kBad: case Kind::kSyscall: case Kind::kBreak: case Kind::kRfe:
      return false;
    default:
      return true;
  }
}

// Words that can never be in a validated range (the loader's delay-slot
// coverage rule): branch-likely, coprocessor branches, unknown REGIMM forms.
bool never_in_range(uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t rs = (w >> 21) & 31u;
  const uint32_t rt = (w >> 16) & 31u;
  if (op >= 0x14 && op <= 0x17) return true;
  if (op >= 0x10 && op <= 0x13 && rs == 8) return true;
  if (op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17) return true;
  return false;
}

bool range_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t fn = w & 0x3Fu;
  if (op >= 2 && op <= 7) return true;
  if (op == 1) return true;
  return op == 0 && (fn == 8 || fn == 9);
}

class Code {
 public:
  Code(const CaptureWindow& w, const TranslateConfig& cfg) : w_(w), cfg_(cfg) {}
  uint32_t start() const { return w_.start; }
  uint32_t end() const { return w_.start + static_cast<uint32_t>(w_.bytes.size()); }
  bool has(uint32_t phys) const { return phys >= start() && phys + 4 <= end() && !(phys & 3u); }
  // The word as RAM holds it (what the manifest's CRC covers).
  uint32_t raw(uint32_t phys) const {
    const uint8_t* p = w_.bytes.data() + (phys - start());
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  // The word as code is generated for it: a configured instruction patch
  // replaces the expected word.
  uint32_t word(uint32_t phys) const {
    const uint32_t w = raw(phys);
    for (const auto& p : cfg_.patches)
      if (p.phys == phys && p.expected == w) return p.replacement;
    return w;
  }
  const uint8_t* bytes(uint32_t phys) const { return w_.bytes.data() + (phys - start()); }
  bool precise_slices() const { return cfg_.precise_slices; }
  bool pgxp() const { return cfg_.pgxp; }

 private:
  const CaptureWindow& w_;
  const TranslateConfig& cfg_;
};

struct Function {
  uint32_t seg = 0;
  uint32_t entry = 0;               // physical
  std::set<uint32_t> insns;         // instruction starts (physical)
  std::set<uint32_t> slots;         // delay-slot words of branches in insns
  std::set<uint32_t> labels;
  std::set<uint32_t> calls;         // call targets in the window (physical)
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // physical start, size
};

// Whether pc starts a translatable instruction (with its delay slot).
bool translatable(const Code& code, uint32_t pc) {
  if (!code.has(pc)) return false;
  const Insn i = decode(code.word(pc));
  if (i.kind == Kind::kBad || never_in_range(i.word)) return false;
  if (has_slot(i.kind)) {
    if (!code.has(pc + 4)) return false;
    const Insn s = decode(code.word(pc + 4));
    if (!slot_ok(s) || never_in_range(s.word)) return false;
  }
  return true;
}

uint32_t branch_target(uint32_t vpc, const Insn& i) { return vpc + 4 + (i.simm << 2); }
uint32_t jump_target(uint32_t vpc, const Insn& i) { return ((vpc + 4) & 0xF0000000u) | ((i.word & 0x03FFFFFFu) << 2); }

// Loops left to the interpreter. The interpreter repeats in bulk the passes
// of a loop that only waits (a pass that leaves the CPU as it found it and
// reads nothing that moves between device events); compiled code would run
// every pass. A loop that may be such a wait leaves the compiled code at its
// back edge, and the interpreter, whose own rule decides pass by pass whether
// to repeat, runs it from its head: one hand-over a wait, not one a pass.
// The test here only excludes loops that cannot be waits, whatever the
// interpreter would see. The interpreter only looks at backward transfers
// within one 4 KiB page or from the page after it, and a pass that runs on
// across a page boundary in sequence (or has a delay slot there) ends its
// run, so the whole pass lies in the head's page and the next one, no
// instruction in the last word of a page (a loop the interpreter cannot
// repeat would run interpreted pass by pass, slower than compiled). The pass is every path from the head to the back edge (the code
// of the function that reaches the back edge without passing the head
// again); a direction that leaves those paths ends the wait and is an exit,
// and the back edge's fall-through is one. Inside the pass: no inner loop
// and no other branch back to the head; nothing but arithmetic, plain loads,
// multiply/divide and HI/LO reads, and branches without link; no store, no
// call; and no register (nor HI/LO) that some path reads before writing it
// is written on any path (a pass that counts, such as a poll with a timeout,
// changes what the next pass starts from). A load's register counts as
// written after the following instruction (its delay slot, or the first
// instruction where a branch carrying it in its slot goes, reads the old
// value); a load in the back edge's slot would still be in flight at the
// head.
// The function's code from a loop's head, one node per instruction (with its
// delay slot), up to the back edge.
struct PassNode {
  std::vector<uint32_t> next;  // successors in the function, the head excluded
  bool to_head = false;        // a transfer to the head
};

// The pass of the loop [head, back]: every instruction of f on a path from
// the head to the back edge that does not pass the head again (each with its
// delay slot). False when the walk from the head exceeds max_walk nodes.
bool loop_pass(const Code& code, const Function& f, uint32_t head, uint32_t back, std::size_t max_walk,
               std::map<uint32_t, PassNode>* walked_out, std::set<uint32_t>* pass_out) {
  std::map<uint32_t, PassNode>& walked = *walked_out;
  std::vector<uint32_t> work{head};
  while (!work.empty()) {
    const uint32_t a = work.back();
    work.pop_back();
    if (walked.count(a)) continue;
    if (walked.size() >= max_walk) return false;
    PassNode& n = walked[a];
    if (a == back) continue;  // the pass ends here: back to the head or out
    const Insn i = decode(code.word(a));
    std::vector<uint32_t> to;
    if (i.kind == Kind::kBranch && i.op == 4 && i.rs == i.rt) {
      to = {branch_target(f.seg | a, i)};  // always taken
    } else if (i.kind == Kind::kBranch) {
      to = {branch_target(f.seg | a, i), f.seg | (a + 8)};
    } else if (i.kind == Kind::kJ) {
      to = {jump_target(f.seg | a, i)};
    } else if (!has_slot(i.kind)) {
      to = {f.seg | (a + 4)};
    }  // calls and register jumps: nothing known of where they go
    for (uint32_t t : to) {
      const uint32_t p = t & kPhys;
      if ((t & 0xE0000000u) != f.seg || !f.insns.count(p)) continue;  // leaves the function
      if (p == head) {
        n.to_head = true;
        continue;
      }
      n.next.push_back(p);
      work.push_back(p);
    }
  }
  // The pass: what reaches the back edge.
  std::map<uint32_t, std::vector<uint32_t>> from;
  for (const auto& [a, n] : walked)
    for (uint32_t s : n.next) from[s].push_back(a);
  std::set<uint32_t>& pass = *pass_out;
  pass.insert(back);
  for (std::vector<uint32_t> up{back}; !up.empty();) {
    const uint32_t a = up.back();
    up.pop_back();
    for (uint32_t p : from[a])
      if (pass.insert(p).second) up.push_back(p);
  }
  return true;
}

// A poll with a time-out, or a delay: the interpreter repeats in bulk a
// loop whose pass has the shape of a counting pass (exec/counting_shape.h,
// the rule its loop watch decides by), up to the next device event, its
// counters moved by the passes repeated; compiled code would run and read
// every pass. The pass is the straight range from the head to the
// back-edge's slot, on one page, in the function. The watch takes a pass
// that reads RAM (a flag an interrupt handler sets) or nothing, and one
// that reads device registers only when their reads stay the same between
// device events (counting::io_read_may_repeat): a poll of another device's
// status would run interpreted pass by pass, and stays compiled. A load
// is taken as one of a device register when its base register, which the
// pass does not write, was last set before the head (in the few words of
// the window just before it) by `lui` of the device registers' segment, or
// when its base is not known so and its offset is a device register's
// (0x1000 to 0x2FFF); any other load is taken as one of RAM. A guess that is
// wrong costs speed, never exactness (the watch decides every pass again).
bool counting_poll(const Code& code, const Function& f, uint32_t head, uint32_t back) {
  const uint32_t m = (back - head) / 4 + 2;
  if (m > counting::kWords || head >> 12 != (back + 4) >> 12) return false;
  uint32_t words[counting::kWords];
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t a = head + 4 * i;
    if (!f.insns.count(a) && !f.slots.count(a)) return false;
    words[i] = code.word(a);
  }
  counting::Shape shape;
  if (!counting::shape(words, m, shape) || counting::carries_a_value(words, m, shape)) return false;
  constexpr uint32_t kLookBack = 8;
  for (uint32_t i = 0; i < m; ++i) {
    if (shape.ops[i].cls != counting::kLoad) continue;
    const uint32_t base = (words[i] >> 21) & 31u;
    if (base == 0 || (shape.written >> base) & 1u) continue;
    // (The words before the head are read from the window whether or not
    // they are this function's: an entry at the head itself, where an
    // interrupted wait was resumed, has the same poll.)
    const uint32_t offset = words[i] & 0xFFFFu;
    bool set = false;  // the base's last setter found
    uint32_t at = 0;
    for (uint32_t k = 1; k <= kLookBack && head >= 4 * k; ++k) {
      const uint32_t a = head - 4 * k;
      if (!code.has(a)) break;
      const uint32_t w = code.word(a);
      counting::Op o;
      if (!counting::decode(w, o)) {
        if ((w >> 26) >= 0x28 && (w >> 26) <= 0x2E) continue;  // a store writes no register
        break;                                                   // anything else: unknown
      }
      if (o.w != base) continue;
      if ((w >> 26) == 0x0F) {  // lui base, hi
        set = true;
        at = ((w << 16) + static_cast<uint32_t>(static_cast<int16_t>(offset))) & 0x1FFFFFFFu;
      }
      break;
    }
    // A base not known so, with an offset of a device register's (the
    // device page's base kept in a register across a function), is taken
    // as that register.
    if (!set && offset >= 0x1000u && offset <= 0x2FFFu) at = 0x1F800000u + offset;
    if (at >= 0x1F801000u && at <= 0x1F802FFFu && !counting::io_read_may_repeat(at)) return false;
  }
  return true;
}

bool leaves_for_the_interpreter(const Code& code, const Function& f, uint32_t head, uint32_t back) {
  if (code.precise_slices() || code.pgxp()) return false;
  if (head > back || !f.insns.count(head) || !f.insns.count(back)) return false;
  const uint32_t page = head >> 12;
  // (On the head's page or the next, not in the last word of a page.)
  auto on_pages = [page](uint32_t a) { return (a + 4) >> 12 == a >> 12 && (a >> 12) - page <= 1; };
  if (!on_pages(back)) return false;
  if (counting_poll(code, f, head, back)) return true;
  constexpr std::size_t kMaxWalk = 4096, kMaxPass = 1024;
  std::map<uint32_t, PassNode> walked;
  std::set<uint32_t> pass;
  if (!loop_pass(code, f, head, back, kMaxWalk, &walked, &pass)) return false;
  if (!pass.count(head) || pass.size() > kMaxPass) return false;
  for (uint32_t a : pass)
    if (!on_pages(a)) return false;
  // An order in which each node follows all its predecessors in the pass;
  // none exists when the pass holds an inner loop.
  std::map<uint32_t, int> preds;
  for (uint32_t a : pass) {
    const PassNode& n = walked[a];
    if (n.to_head && a != back) return false;  // another way back to the head
    for (uint32_t s : n.next)
      if (pass.count(s)) ++preds[s];
  }
  std::vector<uint32_t> order, ready{head};
  while (!ready.empty()) {
    const uint32_t a = ready.back();
    ready.pop_back();
    order.push_back(a);
    for (uint32_t s : walked[a].next)
      if (pass.count(s) && --preds[s] == 0) ready.push_back(s);
  }
  if (order.size() != pass.size()) return false;

  const uint64_t kHi = 1ull << 32, kLo = 1ull << 33;
  auto reg = [](uint32_t r) { return r ? 1ull << r : 0ull; };
  // Per node on entry, over every path from the head: the registers written
  // on all of them, and the loads in flight on all of them.
  struct State {
    uint64_t written = 0, pending = 0;
    bool seen = false;
  };
  std::map<uint32_t, State> in;
  in[head].seen = true;
  uint64_t read_first = 0, changed = 0;
  for (uint32_t a : order) {
    State s = in[a];
    // One instruction: its reads see the state before it; a load lands after
    // the instruction that follows it.
    auto step = [&](uint32_t at) {
      if (!f.insns.count(at) && !f.slots.count(at)) return false;
      const Insn b = decode(code.word(at));
      uint64_t r = 0, w = 0, load = 0;
      switch (b.kind) {
        case Kind::kAlu:
          if (b.op == 0) {
            r = (b.fn <= 0x03 ? 0 : reg(b.rs)) | reg(b.rt);
            w = reg(b.rd);
          } else {
            r = b.op == 0x0F ? 0 : reg(b.rs);
            w = reg(b.rt);
          }
          break;
        case Kind::kLoad:
          if (b.op == 0x22 || b.op == 0x26) return false;  // LWL/LWR merge into rt
          r = reg(b.rs);
          load = reg(b.rt);
          break;
        case Kind::kMulDiv:
          r = reg(b.rs) | reg(b.rt);
          w = kHi | kLo;
          break;
        case Kind::kMfHiLo:
          r = b.fn == 0x10 ? kHi : kLo;
          w = reg(b.rd);
          break;
        case Kind::kBranch:
          if (b.op == 1 && (b.rt == 16 || b.rt == 17)) return false;  // links
          r = reg(b.rs) | (b.op == 4 || b.op == 5 ? reg(b.rt) : 0);
          break;
        case Kind::kJ:
          break;
        default:
          return false;
      }
      read_first |= r & ~s.written;
      changed |= w | load;
      s.written |= w | s.pending;
      s.pending = load;
      return true;
    };
    if (!step(a)) return false;
    if (has_slot(decode(code.word(a)).kind) && !step(a + 4)) return false;
    if (a == back) {
      if (s.pending) return false;
      continue;
    }
    for (uint32_t t : walked[a].next) {
      if (!pass.count(t)) continue;  // leaves the loop: the wait is over
      State& d = in[t];
      if (!d.seen) {
        d = s;
        d.seen = true;
      } else {
        // In flight on one path and landed on the other: landed on both
        // after the next instruction.
        const uint64_t written = d.written & s.written;
        d.pending = ((d.pending | d.written) & (s.pending | s.written)) & ~written;
        d.written = written;
      }
    }
  }
  return (read_first & changed) == 0;
}

// The heads of f's loops that leave for the interpreter, keyed by the back
// edge's address.
std::map<uint32_t, uint32_t> interpreter_loops(const Code& code, const Function& f) {
  std::map<uint32_t, uint32_t> out;
  for (uint32_t pc : f.insns) {
    const Insn i = decode(code.word(pc));
    uint32_t target;
    if (i.kind == Kind::kBranch)
      target = branch_target(f.seg | pc, i);
    else if (i.kind == Kind::kJ)
      target = jump_target(f.seg | pc, i);
    else
      continue;
    const uint32_t head = target & kPhys;
    if ((target & 0xE0000000u) != f.seg || head > pc || !f.insns.count(head)) continue;
    if (leaves_for_the_interpreter(code, f, head, pc)) out[pc] = head;
  }
  return out;
}


// Loops whose steady state may be decided on the load shadows of their own
// registers only. A shadow left on a register that nothing in a loop names
// (an interrupt handler's last load into sp, say) is never consumed there,
// so the whole-state test finds every pass unsteady and the loop runs the
// general copy of every instruction. Every entry of `load_stall` that the
// general copy of the pass can touch has an index in the closure under OR
// of the register numbers its instructions name and 0 (the issue step's
// `stall_check_reg` is made of these, the rotation zeroes
// `(pending & 31) | stall_check_reg`): with those entries clear, the
// stall-check register among them and no timed load pending, the steady
// copy does exactly what the general copy would, and the other entries stay
// as they are. Only passes of arithmetic, loads and branches without link
// (no store, no call, no multiply/divide unit, no coprocessor).
struct SteadyLoop {
  uint32_t head = 0;
  uint32_t mask = 0;          // the closure, bit r for entry r
  std::set<uint32_t> insns;   // the pass with its delay slots
};

std::map<uint32_t, SteadyLoop> steady_loops(const Code& code, const Function& f,
                                            const std::map<uint32_t, uint32_t>& leave) {
  std::map<uint32_t, SteadyLoop> out;
  if (code.precise_slices() || code.pgxp()) return out;
  constexpr std::size_t kMaxWalk = 512, kMaxPass = 64;
  for (uint32_t pc : f.insns) {
    const Insn i = decode(code.word(pc));
    if (i.kind != Kind::kBranch && i.kind != Kind::kJ) continue;
    const uint32_t target = i.kind == Kind::kBranch ? branch_target(f.seg | pc, i) : jump_target(f.seg | pc, i);
    const uint32_t head = target & kPhys;
    if ((target & 0xE0000000u) != f.seg || head > pc || !f.insns.count(head) || leave.count(pc)) continue;
    std::map<uint32_t, PassNode> walked;
    std::set<uint32_t> pass;
    if (!loop_pass(code, f, head, pc, kMaxWalk, &walked, &pass)) continue;
    if (!pass.count(head) || pass.size() > kMaxPass) continue;
    SteadyLoop l;
    l.head = head;
    uint32_t named = 1;
    bool ok = true;
    for (uint32_t a : pass) {
      for (uint32_t at : {a, a + 4}) {
        if (at != a && !has_slot(decode(code.word(a)).kind)) break;
        if (!f.insns.count(at) && !f.slots.count(at)) {
          ok = false;
          break;
        }
        const Insn b = decode(code.word(at));
        switch (b.kind) {
          case Kind::kAlu: case Kind::kLoad: case Kind::kJ:
            break;
          case Kind::kBranch:
            if (b.op == 1 && (b.rt == 16 || b.rt == 17)) ok = false;  // links
            break;
          default:
            ok = false;
        }
        named |= 1u << b.rs | 1u << b.rt;
        if (b.op == 0) named |= 1u << b.rd;
        l.insns.insert(at);
      }
      if (!ok) break;
    }
    if (!ok) continue;
    uint32_t mask = named;
    for (bool grown = true; grown;) {
      grown = false;
      for (uint32_t x = 0; x < 32; ++x)
        for (uint32_t y = 0; y < 32; ++y)
          if ((mask >> x & 1u) && (mask >> y & 1u) && !(mask >> (x | y) & 1u)) {
            mask |= 1u << (x | y);
            grown = true;
          }
    }
    l.mask = mask;
    if (l.mask == 0xFFFFFFFFu) continue;  // every entry: the whole-state test already
    out[pc] = std::move(l);
  }
  return out;
}

void explore(const Code& code, Function& f) {
  std::vector<uint32_t> work{f.entry};
  f.labels.insert(f.entry);
  auto push_target = [&](uint32_t virt) {
    if ((virt & 0xE0000000u) != f.seg) return;  // another segment: never this code
    const uint32_t p = virt & kPhys;
    if (!code.has(p)) return;
    f.labels.insert(p);
    work.push_back(p);
  };
  while (!work.empty()) {
    const uint32_t pc = work.back();
    work.pop_back();
    if (f.insns.count(pc) || !translatable(code, pc)) continue;
    if (f.insns.size() + f.slots.size() >= kMaxFunctionWords) continue;
    const Insn i = decode(code.word(pc));
    f.insns.insert(pc);
    const uint32_t vpc = f.seg | pc;
    switch (i.kind) {
      case Kind::kBranch:
        f.slots.insert(pc + 4);
        push_target(branch_target(vpc, i));
        work.push_back(pc + 8);
        break;
      case Kind::kJ:
        f.slots.insert(pc + 4);
        push_target(jump_target(vpc, i));
        break;
      case Kind::kJal:
        f.slots.insert(pc + 4);
        if (const uint32_t t = jump_target(vpc, i); (t & 0xE0000000u) == f.seg && code.has(t & kPhys))
          f.calls.insert(t & kPhys);
        f.labels.insert(pc + 8);
        work.push_back(pc + 8);
        break;
      case Kind::kJalr:
        f.slots.insert(pc + 4);
        if (i.rd == 31) {
          f.labels.insert(pc + 8);
          work.push_back(pc + 8);
        }
        break;
      case Kind::kJr:
        f.slots.insert(pc + 4);
        break;
      case Kind::kBreak:
      case Kind::kRfe:
        break;
      default:
        work.push_back(pc + 4);
        break;
    }
  }
}

// The words a range set would cover may all stand in a validated range.
bool range_words_ok(const Code& code, uint32_t start, uint32_t end, const std::set<uint32_t>& covered_after) {
  for (uint32_t a = start; a < end; a += 4) {
    const uint32_t w = code.raw(a);
    if (never_in_range(w)) return false;
    if (range_branch(w)) {
      if (!covered_after.count(a + 4) && !(a + 4 >= start && a + 4 < end)) return false;
      if (code.has(a + 4) && range_branch(code.raw(a + 4))) return false;
      if (!code.has(a + 4)) return false;
    }
  }
  return true;
}

// The ranges of a function's words: runs of consecutive words, at most 16
// (the smallest gaps merged while the merged words may stand in a range).
bool make_ranges(const Code& code, Function& f) {
  std::set<uint32_t> words = f.insns;
  words.insert(f.slots.begin(), f.slots.end());
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // [start, end)
  for (uint32_t a : words) {
    if (!runs.empty() && runs.back().second == a)
      runs.back().second = a + 4;
    else
      runs.push_back({a, a + 4});
  }
  while (runs.size() > static_cast<std::size_t>(kMaxRanges)) {
    std::vector<std::size_t> order(runs.size() - 1);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return runs[a + 1].first - runs[a].second < runs[b + 1].first - runs[b].second;
    });
    bool merged = false;
    for (std::size_t g : order) {
      if (!range_words_ok(code, runs[g].second, runs[g + 1].first, words)) continue;
      for (uint32_t a = runs[g].second; a < runs[g + 1].first; a += 4) words.insert(a);
      runs[g].second = runs[g + 1].second;
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(g) + 1);
      merged = true;
      break;
    }
    if (!merged) return false;
  }
  // The loader's rule, checked on what will be written.
  for (const auto& r : runs) {
    for (uint32_t a = r.first; a < r.second; a += 4) {
      const uint32_t w = code.raw(a);
      if (never_in_range(w)) return false;
      if (range_branch(w)) {
        if (!words.count(a + 4) || range_branch(code.raw(a + 4))) return false;
      }
    }
  }
  f.ranges.clear();
  for (const auto& r : runs) f.ranges.push_back({r.first, r.second - r.first});
  return true;
}

// ---- C emission ---------------------------------------------------------------------------

// What the emitted code knows about the load-delay slot before an
// instruction (every fact is also in the CPU state; knowing it only spares
// the checks).
//   kNone     no load pending
//   kA0(reg)  the previous instruction loaded reg (its delay slot is next)
//   kA1(reg)  reg's load lands before the next instruction
//   kSettling no load pending or one that lands before the next instruction
//   kUnknown  anything
struct LoadState {
  enum Kind { kNone, kA0, kA1, kSettling, kUnknown } kind = kUnknown;
  uint32_t reg = 0;
};

class Emitter {
 public:
  // `hosted`: entries (physical) inside f's code whose code is all f's; they
  // share f's body.
  // `entries`: every entry (physical) the unit serves; a call of one goes
  // through the run-time's direct call (callbacks slot 59).
  Emitter(const Code& code, const Function& f, const std::vector<uint32_t>& hosted, std::string& out,
          const std::set<uint32_t>& entries)
      : code_(code), f_(f), hosted_(hosted), out_(out), entries_(entries) {}

  void function();

 private:
  const Code& code_;
  const Function& f_;
  const std::vector<uint32_t>& hosted_;
  std::string& out_;
  const std::set<uint32_t>& entries_;
  LoadState ld_;
  bool line_known_ = false;  // the cache line of the next fetch is held
  bool isc_check_ = false;   // a store may have reached the cache
  // The issue step's state: no timed load pending (load_reg 32), the last
  // committed register 32, and the load-stall counters known to be 0.
  bool load_reg32_ = false;
  bool last32_ = false;
  uint32_t zero_ = 0;
  std::set<uint32_t> islands_;
  std::set<uint32_t> labels_;
  // Labels that are only a branch's fall-through (outside warm loops) where
  // the branch leaves no load in flight: the branch falls into them keeping
  // the cache line it holds, the load-delay state and the issue state it
  // worked out; the one other way in, its interrupt check's path, goes
  // through a stub that fetches the line again. (The issue step's other
  // facts, `load_reg32_`, `last32_`, `zero_`, are dropped there: a handler
  // seldom returns in the state they describe.) Found in the survey (a
  // fall-through with a load in flight becomes an ordinary label there) and
  // kept for the second pass.
  std::set<uint32_t> soft_;
  // Warm loops: a straight loop body [head, back edge] entered only at its
  // head keeps every cache line it fetched while it runs, so from the second
  // time round it runs from a copy without the fetches. Keyed by the
  // address of the back edge; the value is the head.
  std::map<uint32_t, uint32_t> warm_;
  // Warm loops also entered inside their body (where the function fits the
  // cache): a pass that began there fetched the lines before its way in
  // from that word on only (a fill drops the words before it), so the copy
  // runs only when the first word the loop runs in each of its lines is
  // held. Keyed as warm_.
  std::set<uint32_t> warm_inner_;
  bool in_warm_ = false;
  // Warm loops (keyed as warm_) whose every instruction is arithmetic, a
  // plain-width store or a branch: none of them leaves the steady issue
  // state, so a copy entered only while steady stays steady and its issue
  // steps are the cycle alone (`steady_known_`).
  std::set<uint32_t> warm_steady_;
  // Warm regions: where a function fits the cache (`use_held_`), the
  // instructions on a cycle through a head (every one of them arithmetic, a
  // plain-width store or a branch, so the steady state holds throughout)
  // run from a copy of their own once a pass has come round: a branch to
  // the head from inside (a latch) enters the copy while steady, when the
  // head has run since the held slots were last cleared (its bit in `rv_`,
  // set at the head's label, cleared with the slots). Nothing but a call
  // out drops a held slot here (the function's words share none), and
  // every call out clears them all: so every word on every path from the
  // head to the latch was fetched since and is still held, and so is each
  // later word of its line. The copy fetches only the others, as the
  // general copy does; any way out of the cycle leaves for the general
  // copy. Keyed by the head.
  struct WarmRegion {
    uint32_t bit = 0;             // its bit in `rv_`, set where the head runs
    std::vector<uint32_t> order;  // the copy's instructions, the head first
    std::set<uint32_t> nodes;
    std::set<uint32_t> held;      // words held on entry
    std::set<uint32_t> labels;    // the copy's labels but the head's
  };
  std::map<uint32_t, WarmRegion> regions_;
  std::map<uint32_t, uint32_t> region_latch_;  // latch -> head
  // The region whose copy is being emitted (null: none), and the load-delay
  // state at the copy's labels (keyed head, label): noted in the survey,
  // assumed in the second pass, as at the general copy's labels.
  const WarmRegion* region_ = nullptr;
  uint32_t region_head_ = 0;
  // Hot copies: a region of arithmetic and branches alone calls nothing and
  // changes neither the held slots nor the clock's words, so while the
  // cycles to the next due check exceed what one pass without a backward
  // transfer can count (`hot_cycles_`: every cycle a copy adds, each
  // instruction counted once), its passes run from copies without the
  // checks at forward transfers (each would find nothing due). A backward
  // transfer there goes on in the hot copies while the counted cycles stay
  // below `hl_` (the limit less that bound), else takes the check and the
  // first copy. The full hot copy ("RH") has no line checks either: it runs
  // once every line check of the first copy has found its word held (the
  // `hd` bits `hot_need_`). The partial one ("RP", `partial_`) tests each
  // such bit and, where it is clear, goes on in the first copy just before
  // its check (a label "RC" there, `rc_placed_`), so a path the loop has not
  // taken yet since the slots were cleared costs only its own pass; a check
  // in a branch's delay slot after the branch's condition was taken into a
  // variable (`in_tk_`) has no such label, and its bit is needed to enter
  // (`rp_need_`). `region_pos_`: each word's place in the copy's order (a
  // transfer to a place not after its own is backward; every cycle holds one).
  bool hot_ = false, partial_ = false, hot_ok_ = false, in_tk_ = false;
  // The hot copies keep the guest registers they name in C locals (`gN_`,
  // `local_regs_`): nothing there reads the CPU record's registers, so the
  // compiler may hold them in host registers. They are loaded on the way in
  // and stored back on every way out ("@SYNC@" until the set is known).
  // A copy that needs the record's registers (a load in flight at a label)
  // is emitted again without (`locals_bad_`).
  bool regs_local_ = false, locals_bad_ = false;
  // A hot copy that counts cycles other than through the pending count
  // (which the bound adds up) is not kept: the first copy runs alone.
  bool hot_bad_ = false;
  std::set<uint32_t> local_regs_;
  void sync_regs() {
    if (regs_local_) line("@SYNC@");
  }
  const char* copy_ = "R";
  std::map<uint32_t, uint64_t> hot_need_, rp_need_;
  std::set<uint32_t> rc_placed_;
  uint64_t hot_cycles_ = 0;
  std::map<uint32_t, std::size_t> region_pos_;
  bool region_back(uint32_t from, uint32_t to) const { return region_pos_.at(to) <= region_pos_.at(from); }
  std::string region_label(const char* prefix, uint32_t a) const {
    char l[48];
    if (a == region_head_)
      std::snprintf(l, sizeof l, "%s_%08X", prefix, a);
    else
      std::snprintf(l, sizeof l, "%s_%08X_%08X", prefix, region_head_, a);
    return l;
  }
  // The test that every slot in `need` (bits by slot word) is held, as terms
  // each led by " && ".
  static std::string held_terms(const std::map<uint32_t, uint64_t>& need) {
    std::string held;
    for (const auto& [word, bits] : need) {
      char t[96];
      if ((bits & (bits - 1)) == 0)
        std::snprintf(t, sizeof t, " && (hd%u_ & 0x%016llXull)", word, static_cast<unsigned long long>(bits));
      else
        std::snprintf(t, sizeof t, " && (hd%u_ & 0x%016llXull) == 0x%016llXull", word,
                      static_cast<unsigned long long>(bits), static_cast<unsigned long long>(bits));
      held += t;
    }
    return held;
  }
  // A backward transfer to `to` inside the region, taken without its check:
  // from the first copy into a hot one, from a hot one on in the hot copies.
  // The conditions and the bound are filled in once the first copy's checks
  // are known.
  void hot_back(uint32_t to) {
    if (!hot_ok_) return;
    const std::string rh = region_label("RH", to), rp = region_label("RP", to);
    if (!hot_)
      line("if (@HOTOK@) { hl_ = lim_ - @HOTK@u;@LOAD@ if (@HOTALL@) goto %s; goto %s; }", rh.c_str(), rp.c_str());
    else if (partial_)
      line("if (c < hl_) { if (@HOTALL@) goto %s; goto %s; }", rh.c_str(), rp.c_str());
    else
      line("if (c < hl_) goto %s;", rh.c_str());
  }
  std::map<std::pair<uint32_t, uint32_t>, LoadState> region_seen_, region_in_;
  void find_warm_regions(const std::vector<uint32_t>& order);
  void emit_region(uint32_t head, const WarmRegion& w);
  // Loops left to the interpreter at their back edge (keyed as warm_).
  std::map<uint32_t, uint32_t> leave_;
  // Loops whose back edge may decide the steady state on their own entries
  // (see steady_loops), keyed by the back edge's address; the loop (1 up)
  // whose pass holds an instruction, 0 none, ~0u more than one. `rx_` in
  // the generated code names the loop whose decision made `steady` true;
  // every label outside it decides again on the whole state and forgets the
  // known issue state, so code after the loop never takes that steady state
  // for its own.
  std::map<uint32_t, SteadyLoop> steady_;
  std::map<uint32_t, uint32_t> steady_in_;
  void steady_exit_check(uint32_t pc) {
    if (steady_.empty()) return;
    const auto it = steady_in_.find(pc);
    const uint32_t id = it == steady_in_.end() ? 0 : it->second;
    if (id == 0 || id == ~0u)
      line("if (rx_) { rx_ = 0; kn_ = 0; steady = ov_steady(cpu); }");
    else
      line("if (rx_ && rx_ != %u) { rx_ = 0; kn_ = 0; steady = ov_steady(cpu); }", id);
  }
  bool steady_known_ = false;
  // Runs (see emit_run): straight code whose issue state is decided once
  // at its start. In the run's fast copy (`fast_`) the issue state is steady
  // and, where the run tests the cache's isolation after a store, the cache
  // is not isolated: its issue steps count their cycles alone and no word
  // after a store is fetched again.
  bool fast_ = false;
  // Issue cycles of a copy known to be steady not yet added to `c`: added
  // before the next line that may read the count or split the path
  // (`line`), not before lines that do neither (`cline`).
  uint32_t pend_ = 0;
  // While a run's general copy is emitted: whether it tests the cache's
  // isolation after a store.
  bool collect_ = false;
  bool run_isc_ = false;
  // While a run's fast copy is emitted: the held-slot bits its line checks
  // test (`hd` word, bit), in order; and while its held copy is emitted
  // (`held_run_`): every line it fetches was found held at its start.
  bool collect_held_ = false;
  std::vector<std::pair<uint32_t, uint64_t>> run_held_;
  bool held_run_ = false;
  // Runs with a held copy so far in this pass: each has a bit of its own
  // in the generated `rh` words (at most kHeldRuns).
  static constexpr uint32_t kHeldRuns = 256;
  uint32_t held_runs_ = 0;
  // The steady state may hold here (the generated `steady` may be set): not
  // right after a load or MFC0, until the state is asked again or worked
  // out steady. Where a run may start.
  bool steady_may_ = false;
  bool keeps_steady(uint32_t head, uint32_t back) const {
    for (uint32_t a = head; a <= back + 4; a += 4) {
      const Insn i = decode(code_.word(a));
      const bool store = i.kind == Kind::kStore && i.op != 0x2A && i.op != 0x2E;
      if (i.kind != Kind::kAlu && i.kind != Kind::kMove && i.kind != Kind::kBranch && !store) return false;
    }
    return true;
  }
  // Instructions issued since the last load on this path (or since a
  // label); -1 none counted. A RAM load's shadow has drained 6 issues after
  // it, so the issue state may be steady again there: it is asked then.
  int since_load_ = -1;
  // The function's code fits the cache without two words sharing a slot:
  // the slots it filled are remembered (`held`) until something else runs.
  bool use_held_ = false;
  // The issue state worked out here: after a RAM load done in place from
  // the steady state (or from a state known here), every field the issue
  // step and the RAM step read or write is known, so the steps after it
  // are done here and only their effects are stored. Valid on the path
  // where the generated code's `kn_` is set; `kn_` is set or cleared by
  // every load and cleared before a jump into a label that assumes a state
  // the jump does not have, and read only while `known_` holds (after a
  // load or at such a label; a call or anything else that touches the
  // state ends it).
  struct IssueState {
    uint8_t scr = 0, load_reg = 32, last = 32;
    uint32_t latency = 0;
    uint8_t ls[33] = {};
    bool ls32_known = false;  // entry 32 holds what it held before the load
    bool operator==(const IssueState& o) const {
      return scr == o.scr && load_reg == o.load_reg && last == o.last && latency == o.latency &&
             std::memcmp(ls, o.ls, 32) == 0 && ls32_known == o.ls32_known && (!ls32_known || ls[32] == o.ls[32]);
    }
    bool steady() const {
      if (scr >= 32 || load_reg != 32 || last != 32 || !ls32_known || ls[32] != static_cast<uint8_t>(latency))
        return false;
      for (int k = 0; k < 32; ++k)
        if (ls[k]) return false;
      return true;
    }
  };
  bool known_ = false;
  IssueState ks_;
  // Known runs (see known_run): straight arithmetic after a load whose
  // issue state the translator knows, in two copies. While the copy taken
  // with `kn_` set is emitted (`known_copy_`) its issue steps add their
  // cycles alone and store nothing: the generated record holds the state
  // `known_from_` until the copy's end, where the stores that take it to
  // the state there are made, or its way out at a cache miss into the
  // general copy (labels `K<id>_<pc>`, placed while `known_general_`).
  bool known_copy_ = false, known_general_ = false, known_fail_ = false;
  uint32_t known_id_ = 0;
  IssueState known_from_;
  // What emitting an instruction changes of the emitter's knowledge, saved
  // to emit two copies of the same code.
  struct Facts {
    LoadState ld;
    bool line_known, isc_check, load_reg32, last32, known, steady_may;
    uint32_t zero;
    int since_load;
    IssueState ks;
  };
  Facts facts() const {
    return Facts{ld_, line_known_, isc_check_, load_reg32_, last32_, known_, steady_may_, zero_, since_load_, ks_};
  }
  void set_facts(const Facts& f) {
    ld_ = f.ld;
    line_known_ = f.line_known;
    isc_check_ = f.isc_check;
    load_reg32_ = f.load_reg32;
    last32_ = f.last32;
    known_ = f.known;
    steady_may_ = f.steady_may;
    zero_ = f.zero;
    since_load_ = f.since_load;
    ks_ = f.ks;
  }
  // The state a RAM load done in place leaves from the steady state.
  static IssueState after_steady_load(uint32_t dest) {
    IssueState a;
    a.scr = 0;
    a.load_reg = static_cast<uint8_t>(dest);
    a.last = 32;
    a.latency = 5;
    return a;
  }
  // The stores that take the state from `a` to `b`.
  static std::string state_stores(const IssueState& a, const IssueState& b) {
    std::string s;
    char t[64];
    for (int k = 0; k < 33; ++k) {
      if (k == 32 ? (!b.ls32_known || (a.ls32_known && a.ls[32] == b.ls[32])) : a.ls[k] == b.ls[k]) continue;
      std::snprintf(t, sizeof t, " cpu->load_stall[%d] = %u;", k, b.ls[k]);
      s += t;
    }
    if (a.scr != b.scr) { std::snprintf(t, sizeof t, " cpu->stall_check_reg = %u;", b.scr); s += t; }
    if (a.last != b.last) { std::snprintf(t, sizeof t, " cpu->last_load_reg = %u;", b.last); s += t; }
    if (a.latency != b.latency) { std::snprintf(t, sizeof t, " cpu->load_latency = %uu;", b.latency); s += t; }
    if (a.load_reg != b.load_reg) { std::snprintf(t, sizeof t, " cpu->load_reg = %u;", b.load_reg); s += t; }
    return s;
  }
  // The issue step (ISSUE_BEGIN, the clears, then ISSUE_END or, with
  // `reg32`, the steady rotation) on a known state; false if it reads
  // something not known.
  static bool issue_on(IssueState& n, uint32_t& dc, const std::vector<uint32_t>& clr, bool reg32, bool last32) {
    const uint32_t idx = n.scr <= 32 ? n.scr : 32;
    if (idx == 32 && !n.ls32_known) return false;
    if (n.ls[idx]) --n.ls[idx]; else ++dc;
    for (uint32_t r : clr) n.ls[r] = 0;
    if (reg32) {
      if (n.load_reg != 32 || (last32 && n.last != 32)) return false;
      n.ls[32] = static_cast<uint8_t>(n.latency);
      n.ls32_known = true;
      n.last = 32;
    } else {
      const uint32_t t = n.load_reg <= 32 ? n.load_reg : 32;
      n.ls[t] = static_cast<uint8_t>(n.latency);
      if (t == 32) n.ls32_known = true;
      n.last = static_cast<uint8_t>(t);
      n.load_reg = 32;
      n.scr = static_cast<uint8_t>((t & 31u) | n.scr);
    }
    return true;
  }
  // The timed loads' RAM step (RAM_TIMING) on a known state.
  static bool ram_step_on(IssueState& n, uint32_t& dc, uint32_t base, uint32_t dest) {
    const uint32_t k0 = n.scr <= 32 ? n.scr : 32;
    if (k0 == 32 && !n.ls32_known) return false;
    if (n.ls[k0]) --n.ls[k0]; else ++dc;
    if (base) n.ls[base] = 0;
    const uint32_t p = n.load_reg <= 32 ? n.load_reg : 32;
    uint32_t k;
    if ((dest & 31u) != p) {
      n.ls[p] = static_cast<uint8_t>(n.latency);
      if (p == 32) n.ls32_known = true;
      n.last = static_cast<uint8_t>(p);
      k = k0 | (p & 31u);
    } else {
      n.ls[0] = static_cast<uint8_t>(n.latency);
      n.last = 0;
      k = k0;
    }
    n.ls[k <= 32 ? k : 32] = 0;
    if ((k <= 32 ? k : 32) == 32) n.ls32_known = true;
    n.scr = 0;
    n.latency = 5;
    dc += (n.last & 0x20u) ? 7u : 5u;
    n.load_reg = static_cast<uint8_t>(dest);
    return true;
  }
  // The load-delay state at each label: the first pass (a survey, its text
  // dropped) notes the state at every jump to a label and at every fall
  // into one; the second assumes at a label the state all of them agree on
  // (a state found under less knowledge stays true under more), else none.
  bool survey_ = false;
  std::map<uint32_t, LoadState> seen_;
  std::map<uint32_t, LoadState> label_in_;
  bool falls_in_ = false;
  LoadState fall_state_;
  // The same for the issue state the translator knows (`kn_` set): a label
  // assumes the state every jump with a known state agrees on; a jump or
  // fall with another state, or none known, clears `kn_` first.
  struct KnownAt {
    bool ok = true;
    IssueState st;
  };
  std::map<uint32_t, KnownAt> seen_k_;
  std::map<uint32_t, IssueState> label_k_;
  bool fall_known_ = false;
  IssueState fall_ks_;
  // Before a jump or fall into `label` with the translator's knowledge
  // `known` / `st` (in the survey: noted).
  std::string enter(uint32_t label, bool known, const IssueState& st) {
    if (survey_) {
      if (known) {
        const auto it = seen_k_.find(label);
        if (it == seen_k_.end())
          seen_k_[label] = KnownAt{true, st};
        else if (!(it->second.st == st))
          it->second.ok = false;
      }
      return "";
    }
    const auto it = label_k_.find(label);
    if (it == label_k_.end() || (known && it->second == st)) return "";
    return "kn_ = 0; ";
  }
  // A warm loop's copy is entered only from its back edge (in either copy):
  // its head assumes the state those jumps agree on, noted the same way
  // (keyed by the back edge's address).
  std::map<uint32_t, LoadState> warm_seen_;
  std::map<uint32_t, LoadState> warm_in_;
  void note_jump(uint32_t label, const LoadState& st) { note_in(seen_, label, st); }
  void note_in(std::map<uint32_t, LoadState>& seen, uint32_t label, const LoadState& st) {
    note_at(seen, label, st);
  }
  void note_in(std::map<std::pair<uint32_t, uint32_t>, LoadState>& seen, uint32_t label, uint32_t head,
               const LoadState& st) {
    note_at(seen, std::make_pair(head, label), st);
  }
  // In the survey: the state a jump brings to `key`, merged with the others.
  template <typename Key>
  void note_at(std::map<Key, LoadState>& seen, const Key& key, const LoadState& st) {
    if (!survey_) return;
    const auto it = seen.find(key);
    if (it == seen.end()) {
      seen[key] = st;
      return;
    }
    LoadState& j = it->second;
    const bool same = j.kind == st.kind &&
                      ((j.kind != LoadState::kA0 && j.kind != LoadState::kA1) || j.reg == st.reg);
    if (!same) j = LoadState{};
  }
  void emit_pass();
  void find_warm_loops(const std::vector<uint32_t>& order);
  // The block at a label: its instructions up to its control transfer and
  // delay slot, or up to the next label.
  uint32_t block_length(uint32_t pc) const;

  uint32_t vpc(uint32_t phys) const { return f_.seg | phys; }
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // A line that neither reads the cycle count nor splits the path (a plain
  // scope may open or close): counted cycles may stay pending across it.
  void cline(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void vline(const char* fmt, va_list ap);
  // Where code is placed by a label: nothing may be pending there.
  void place(const char* text);
  void emit_run(const std::vector<uint32_t>& order, std::size_t k, std::size_t m);
  std::size_t known_run(const std::vector<uint32_t>& order, std::size_t k);
  std::string copy_aside(const std::vector<uint32_t>& order, std::size_t k, std::size_t m, bool& flag, Facts& after);
  std::size_t run_at(const std::vector<uint32_t>& order, std::size_t k) const;
  bool run_kind(const Insn& i) const;

  void age();
  void fetch(uint32_t pc);
  void issue(const Insn& i);
  void direct(uint32_t d);
  void direct_if(uint32_t d, const char* cond);
  void delayed(uint32_t rt, const char* value);
  void exit_to(uint32_t target_virt);
  void go(uint32_t from_phys, uint32_t target_virt);
  void check_at(uint32_t tp);
  // The test that the CPU's pending load is in the state `st` (empty: any).
  static std::string holds(const LoadState& st);
  // A call that may run guest code or touch the CPU state's timing fields.
  void callout() {
    line_known_ = false;
    ld_.kind = LoadState::kUnknown;
    forget_issue();
    line("steady = ov_steady(cpu); HOST();");
    steady_may_ = true;
    if (use_held_) line("HELD_CLEAR();");
  }
  void forget_issue() {
    known_ = false;
    load_reg32_ = false;
    last32_ = false;
    zero_ = 0;
  }
  // After something that may leave the steady state (a timed load, a GTE
  // register read, MFC0, a call): ask again.
  void resteady() {
    line("steady = ov_steady(cpu);");
    steady_may_ = true;
  }
  // One instruction (not a control transfer); false when it ended the code
  // path (an exit it emitted itself).
  void plain(uint32_t pc, const Insn& i);
  void plain_body(uint32_t pc, const Insn& i);
  // The PGXP hook after an instruction (pgs_, pgt_: rs and rt before it).
  void pgxp_hook(const Insn& i);
  void control(uint32_t pc, const Insn& i);
  void instruction(uint32_t pc);
  void fallthrough(uint32_t from, uint32_t next_emitted);
};

void Emitter::line(const char* fmt, ...) {
  if (pend_) {
    hot_cycles_ += pend_;
    out_ += "  c += " + std::to_string(pend_) + "u;\n";
    pend_ = 0;
  }
  va_list ap;
  va_start(ap, fmt);
  vline(fmt, ap);
  va_end(ap);
}

void Emitter::cline(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vline(fmt, ap);
  va_end(ap);
}

void Emitter::place(const char* text) {
  if (pend_) {
    std::fprintf(stderr, "kestralon-game: internal error: cycles pending at %s", text);
    std::abort();
  }
  out_ += text;
}

void Emitter::vline(const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  out_ += "  ";
  // What a hot copy may not hold (see hot_bad_ and locals_bad_).
  if (hot_ && (std::strstr(buf, "++c") || std::strstr(buf, "c++") || std::strstr(buf, "c += "))) hot_bad_ = true;
  if (regs_local_ && (std::strstr(buf, "pending_load") || std::strstr(buf, "COMMIT_PENDING") ||
                      std::strstr(buf, "AGE()") || std::strstr(buf, "CANCEL(") || std::strstr(buf, "gpr")))
    locals_bad_ = true;
  // The guest's r0 reads as the constant it is (every store into it is
  // followed by its clearing), so the compiler folds it away; in a hot copy
  // the other registers are its locals.
  for (const char* p = buf; *p;) {
    const bool at_reg = p[0] == 'r' && p[1] == '[' && (p == buf || !(std::isalnum(static_cast<unsigned char>(p[-1])) ||
                                                                   p[-1] == '_' || p[-1] == '>' || p[-1] == '.'));
    if (regs_local_ && at_reg && std::isdigit(static_cast<unsigned char>(p[2]))) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(p + 2, &end, 10);
      if (n != 0 && n < 32 && *end == ']') {
        out_ += "g" + std::to_string(n) + "_";
        local_regs_.insert(static_cast<uint32_t>(n));
        p = end + 1;
        continue;
      }
    }
    const bool at_r0 = at_reg && std::strncmp(p, "r[0]", 4) == 0;
    if (!at_r0) {
      out_ += *p++;
      continue;
    }
    const char* q = p + 4;
    while (*q == ' ') ++q;
    const bool written = q[0] == '=' && q[1] != '=';
    out_ += written ? "r[0]" : "0u";
    p += 4;
  }
  out_ += '\n';
}

void Emitter::age() {
  switch (ld_.kind) {
    case LoadState::kNone:
      break;
    case LoadState::kA0:
      cline("cpu->pending_load_armed = 1;");
      ld_.kind = LoadState::kA1;
      break;
    case LoadState::kA1:
      cline("r[%u] = cpu->pending_load_value; cpu->pending_load_reg = 0; cpu->pending_load_armed = 0;", ld_.reg);
      ld_.kind = LoadState::kNone;
      break;
    case LoadState::kSettling:
      cline("COMMIT_PENDING();");
      ld_.kind = LoadState::kNone;
      break;
    case LoadState::kUnknown:
      cline("AGE();");
      ld_.kind = LoadState::kSettling;
      break;
  }
}

void Emitter::fetch(uint32_t pc) {
  const uint32_t v = vpc(pc);
  if (in_warm_ && (!region_ || region_->held.count(pc))) {
    // Fetched since anything else ran (see warm_ and regions_).
    isc_check_ = false;
    line_known_ = true;
    return;
  }
  if (hot_) {
    // The full hot copy runs with every line it checks held; the partial one
    // leaves where one is not (see hot_).
    if (partial_ && rc_placed_.count(pc)) {
      const uint32_t idx = (pc >> 2) & 1023u;
      line("if (!(hd%u_ & 0x%016llXull)) {%s goto %s; }", idx >> 6, static_cast<unsigned long long>(1ull << (idx & 63u)),
           regs_local_ ? " @SYNC@" : "", region_label("RC", pc).c_str());
    }
    isc_check_ = false;
    line_known_ = true;
    return;
  }
  const bool need = f_.seg == kKseg1 || !line_known_ || (pc & 15u) == 0;
  if (fast_ && !need && isc_check_) {
    // The run's start found the cache not isolated.
    isc_check_ = false;
    return;
  }
  if (held_run_ && need && use_held_) {
    // The run's start found this line held, and nothing in the run drops it.
    line_known_ = true;
    isc_check_ = false;
    return;
  }
  // A fill lets a pending load complete (the shadow the next issue reads
  // is used up): the issue state is not known here after a fetch.
  const char* unknown = known_ ? "kn_ = 0; " : "";
  // A known run: a miss (or the isolated cache's fetch) leaves the known
  // copy for the general one's same fetch, with the state stored.
  const bool may_miss = (need && use_held_) || (!need && isc_check_);
  std::string miss;
  if (known_general_ && may_miss) {
    char t[48];
    std::snprintf(t, sizeof t, "K%u_%08X:;\n", known_id_, pc);
    place(t);
  }
  if (known_copy_ && (may_miss || need)) {
    if (!may_miss) known_fail_ = true;  // a fetch without the held slots ends the knowledge
    char t[48];
    std::snprintf(t, sizeof t, " goto K%u_%08X;", known_id_, pc);
    miss = state_stores(known_from_, ks_) + t;
  }
  if (need && use_held_) {
    // The cache slots this call has filled hold its words until something
    // else runs: a fetch there costs nothing and changes nothing.
    const uint32_t idx = (pc >> 2) & 1023u;
    const uint64_t bits = ((1ull << (4 - (idx & 3u))) - 1) << (idx & 63u);
    if (collect_held_) run_held_.emplace_back(idx >> 6, 1ull << (idx & 63u));
    if (region_ && hot_ok_) {
      hot_need_[idx >> 6] |= 1ull << (idx & 63u);
      if (in_tk_) {
        rp_need_[idx >> 6] |= 1ull << (idx & 63u);
      } else {
        if (pend_) line("/* %08X */", v);
        place((region_label("RC", pc) + ":;\n").c_str());
        rc_placed_.insert(pc);
      }
    }
    // A fill from a word on validates the rest of its line (and drops the
    // words before it), so one bit tells whether this word is held.
    if (known_copy_)
      line("if (!(hd%u_ & 0x%016llXull)) { if (!IC_HIT(0x%08Xu)) {%s } hd%u_ |= 0x%016llXull; }", idx >> 6,
           static_cast<unsigned long long>(1ull << (idx & 63u)), v, miss.c_str(), idx >> 6,
           static_cast<unsigned long long>(bits));
    else
      line("if (!(hd%u_ & 0x%016llXull)) { if (!IC_HIT(0x%08Xu)) { %scb->psx_icache_fetch_fn(cpu, 0x%08Xu); CLOCKED(); } "
           "hd%u_ |= 0x%016llXull; }",
           idx >> 6, static_cast<unsigned long long>(1ull << (idx & 63u)), v, unknown, v, idx >> 6,
           static_cast<unsigned long long>(bits));
    line_known_ = true;
  } else if (need) {
    line("if (!IC_HIT(0x%08Xu)) { cb->psx_icache_fetch_fn(cpu, 0x%08Xu); CLOCKED(); }", v, v);
    line_known_ = f_.seg != kKseg1;
    known_ = false;
  } else if (isc_check_) {
    if (collect_) run_isc_ = true;
    if (known_copy_)
      line("if (cpu->cop0[12] & 0x10000u) {%s }", miss.c_str());
    else
      line("if (cpu->cop0[12] & 0x10000u) { %s%scb->psx_icache_fetch_fn(cpu, 0x%08Xu); CLOCKED(); }",
           use_held_ ? "HELD_CLEAR(); " : "", unknown, v);
  }
  isc_check_ = false;
}

void Emitter::issue(const Insn& i) {
  const bool ask = since_load_ >= 0 && ++since_load_ == 7;
  if (steady_known_ || fast_) {
    ++pend_;
    return;
  }
  if (ask) {
    // In a known run's copy `kn_` is set: the question would not be asked.
    if (!known_copy_)
      line(known_ ? "if (!steady && !kn_) steady = ov_steady(cpu);" : "if (!steady) steady = ov_steady(cpu);");
    steady_may_ = true;
  }
  uint8_t role;
  if (i.op == 0)
    role = kRoleSpecial[i.fn];
  else if (i.op == 1)
    role = (i.rt == 16 || i.rt == 17) ? 9 : 1;
  else
    role = kRoleOp[i.op];
  std::string clr;
  char tmp[40];
  std::vector<uint32_t> all;
  auto add = [&](uint32_t reg) {
    all.push_back(reg);
    if (zero_ & (1u << reg)) return;
    std::snprintf(tmp, sizeof tmp, " CLR(%u);", reg);
    clr += tmp;
    zero_ |= 1u << reg;
  };
  if ((role & 1) && i.rs) add(i.rs);
  if ((role & 2) && i.rt) add(i.rt);
  if ((role & 4) && i.rd) add(i.rd);
  if (role & 8) add(31);
  // A state known here: its step is done here.
  std::string kpath;
  bool kdone = false;
  if (known_) {
    IssueState n = ks_;
    uint32_t dc = 0;
    if (issue_on(n, dc, all, load_reg32_, last32_)) {
      const bool st = n.steady();
      kpath = "if (kn_) { c += " + std::to_string(dc) + "u;" + state_stores(ks_, n) + (st ? " steady = 1;" : "") +
              " } else ";
      if (known_copy_) {
        // A known run's copy: the cycles wait with the others, the state's
        // stores for the copy's end (or its way out).
        pend_ += dc;
        kdone = true;
      }
      ks_ = n;
      known_ = !st;
      if (st) steady_may_ = true;
    } else {
      known_ = false;
    }
  }
  if (known_copy_ && !kdone) known_fail_ = true;  // the trial ends the run before it
  // In the steady state every one of these steps changes nothing but the
  // cycle count.
  if (kdone) {
    if (!load_reg32_) zero_ = 0;
  } else if (load_reg32_) {
    line("%sif (steady) ++c; else { ISSUE_BEGIN();%s cpu->load_stall[32] = (uint8_t)cpu->load_latency;%s }",
         kpath.c_str(), clr.c_str(), last32_ ? "" : " cpu->last_load_reg = 32;");
  } else {
    line("%sif (steady) ++c; else { ISSUE_BEGIN();%s ISSUE_END(); }", kpath.c_str(), clr.c_str());
    zero_ = 0;  // the pending timed load's register got its latency
  }
  // The rotation leaves last_load_reg at the committed load's register,
  // which is 32 only when no timed load was pending.
  last32_ = load_reg32_;
  load_reg32_ = true;
}

void Emitter::direct(uint32_t d) {
  if (d == 0) return;
  switch (ld_.kind) {
    case LoadState::kA1:
      if (ld_.reg == d) {
        cline("cpu->pending_load_reg = 0; cpu->pending_load_armed = 0;");
        ld_.kind = LoadState::kNone;
      }
      break;
    case LoadState::kSettling:
    case LoadState::kUnknown:
      cline("CANCEL(%u);", d);
      break;
    default:
      break;
  }
}

void Emitter::direct_if(uint32_t d, const char* cond) {
  if (d == 0) return;
  if (ld_.kind == LoadState::kA1 && ld_.reg == d) {
    cline("if (%s) { cpu->pending_load_reg = 0; cpu->pending_load_armed = 0; }", cond);
    ld_.kind = LoadState::kSettling;
  } else if (ld_.kind == LoadState::kUnknown || ld_.kind == LoadState::kSettling) {
    cline("if (%s) CANCEL(%u);", cond, d);
  }
}

void Emitter::delayed(uint32_t rt, const char* value) {
  switch (ld_.kind) {
    case LoadState::kA1:
      if (ld_.reg != rt) line("r[%u] = cpu->pending_load_value;", ld_.reg);
      line("DELAY(%u, %s);", rt, value);
      break;
    case LoadState::kSettling:
    case LoadState::kUnknown:
      line("DELAY_DYN(%u, %s);", rt, value);
      break;
    default:
      line("DELAY(%u, %s);", rt, value);
      break;
  }
  ld_.kind = LoadState::kA0;
  ld_.reg = rt;
}

void Emitter::exit_to(uint32_t target_virt) { line("cpu->pc = 0x%08Xu; goto out;", target_virt); }

// The interrupt check at a transfer to the label at tp (inside the
// function), before the transfer itself.
std::string Emitter::holds(const LoadState& st) {
  char buf[96];
  switch (st.kind) {
    case LoadState::kNone:
      return "!cpu->pending_load_reg";
    case LoadState::kA0:
      std::snprintf(buf, sizeof buf, "cpu->pending_load_reg == %uu && !cpu->pending_load_armed", st.reg);
      return buf;
    case LoadState::kA1:
      std::snprintf(buf, sizeof buf, "cpu->pending_load_reg == %uu && cpu->pending_load_armed", st.reg);
      return buf;
    case LoadState::kSettling:
      return "!cpu->pending_load_reg || cpu->pending_load_armed";
    case LoadState::kUnknown:
      break;
  }
  return "";
}

void Emitter::check_at(uint32_t tp) {
  const uint32_t target_virt = vpc(tp);
  line("if (OV_DUE()) {");
  line("  FLUSH(); cpu->pc = 0x%08Xu; cb->overlay_ci_at_wrapper(cpu, 0x%08Xu); q_ = -1; CHECKED();", target_virt,
       target_virt);
  line("  if (*cb->g_psx_call_bail || (cpu->pc != 0 && (cpu->pc & 0x1FFFFFFFu) != 0x%08Xu)) goto out;", tp);
  line("  steady = ov_steady(cpu);");
  // A handler may have run: the code's cache lines are fetched again.
  if (use_held_) line("  HELD_CLEAR();");
  if (soft_.count(tp) && !in_warm_ && (ld_.kind == LoadState::kA0 || ld_.kind == LoadState::kA1)) {
    if (survey_)
      soft_.erase(tp);  // a load in flight: a handler's return would not agree
    else
      note_jump(tp, LoadState{});  // not expected: the survey knows no less
  }
  if (soft_.count(tp) && !in_warm_) {
    // The fall-through keeps the branch's knowledge; this path makes it
    // true again. Nothing delivered: the CPU is as the branch left it. A
    // handler ran: it returns with no load pending, which the branch's
    // state (none pending, or one landing now) agrees with; where it does
    // not, the function leaves and resumes there the general way.
    const std::string t = holds(ld_);
    if (!t.empty()) line("  if (!(%s)) { cpu->pc = 0x%08Xu; goto out; }", t.c_str(), target_virt);
    if (known_) line("  kn_ = 0;");
    if (line_known_ && (tp & 15u) && f_.seg != kKseg1) {
      // The code after the label counts the line as held: fetch it here
      // (with the cache isolated, that code fetches every word itself).
      const bool line0 = line_known_, isc0 = isc_check_, kn0 = known_;
      if (isc_check_) line("  if (!(cpu->cop0[12] & 0x10000u)) {");
      line_known_ = false;
      known_ = false;
      const bool collect0 = collect_held_, held0 = held_run_;
      collect_held_ = held_run_ = false;  // a handler may have run: not the run's own fetch
      fetch(tp);
      collect_held_ = collect0;
      held_run_ = held0;
      if (isc0) line("  }");
      line_known_ = line0;
      isc_check_ = isc0;
      known_ = kn0;
    }
    line("  goto L_%08X;", tp);
    line("}");
    return;
  }
  if (ld_.kind == LoadState::kNone || ld_.kind == LoadState::kSettling) {
    // The check's path does not make the label's load-delay state unknown:
    // when nothing was delivered the pending load is as the transfer left it
    // (noted for the label by the transfer itself); a handler returns with none
    // pending (its return's delay slot holds the RFE), which every state
    // but a pending load's agrees with. A state the label does not assume
    // leaves, as a handler that moved the pc does.
    const auto in = label_in_.find(tp);
    const std::string t = survey_ || in == label_in_.end() ? "" : holds(in->second);
    if (!t.empty()) line("  if (!(%s)) { cpu->pc = 0x%08Xu; goto out; }", t.c_str(), target_virt);
  } else {
    // A handler may have run: nothing is known of a pending load there.
    // (Assuming the load still in flight would leave the function at every
    // delivery there, and the code around it would run interpreted.)
    note_jump(tp, LoadState{});
  }
  line("  %sgoto L_%08X;", enter(tp, false, ks_).c_str(), tp);
  line("}");
}

// Control moves to target_virt from the instruction at from_phys.
void Emitter::go(uint32_t from_phys, uint32_t target_virt) {
  const uint32_t tp = target_virt & kPhys;
  // Leaving the hot copies' locals: the registers go back first.
  struct Restore {
    bool& flag;
    bool was;
    ~Restore() { flag = was; }
  } restore{regs_local_, regs_local_};
  if ((target_virt & 0xE0000000u) != f_.seg || !f_.insns.count(tp)) {
    sync_regs();
    regs_local_ = false;
    exit_to(target_virt);
    return;
  }
  // Every transfer is a safe point, as the interpreter's branch pump has it:
  // interrupts are checked at the destination where one may have become
  // pending since the last check (a device service ran or is due with the
  // cycles counted, or code that may change the interrupt lines ran: an
  // access outside RAM, a call); the cycles are charged first, so devices
  // see the present.
  const auto lv = leave_.find(from_phys);
  if (lv != leave_.end() && lv->second == tp) {
    // A loop that may only wait: the interpreter runs it from its head (see
    // leaves_for_the_interpreter). Like a transfer out of the function, it
    // leaves without a check here; the interpreter's transfer makes it. A
    // load in flight would land at once at the exit: then the pass goes on
    // here.
    if (ld_.kind == LoadState::kNone) {
      line("cpu->pc = 0x%08Xu; goto out;  /* to the interpreter's repeat */", target_virt);
      return;
    }
    line("if (!cpu->pending_load_reg) { cpu->pc = 0x%08Xu; goto out; }  /* to the interpreter's repeat */",
         target_virt);
  }
  const bool in_region = region_ && region_->nodes.count(tp);
  const bool back = in_region && region_back(from_phys, tp);
  if (in_region && hot_) {
    // The hot copies' forward transfers find no check due; a backward one
    // stays while the bound holds.
    note_in(region_seen_, tp, region_head_, ld_);
    if (!back) {
      line("goto %s;", region_label(copy_, tp).c_str());
      return;
    }
    hot_back(tp);
  }
  sync_regs();
  regs_local_ = false;
  check_at(tp);
  if (in_region) {
    // Inside the region's copy the transfer stays there; the check's path
    // above enters the general copy's label with this state.
    note_jump(tp, ld_);
    note_in(region_seen_, tp, region_head_, ld_);
    if (back && !hot_) hot_back(tp);
    line("goto %s;", region_label("R", tp).c_str());
    return;
  }
  if (!in_warm_) {
    const auto rl = region_latch_.find(from_phys);
    if (rl != region_latch_.end() && rl->second == tp) {
      if (!fast_) line(known_ ? "if (!steady && !kn_) steady = ov_steady(cpu);" : "if (!steady) steady = ov_steady(cpu);");
      note_in(region_seen_, tp, tp, ld_);
      line("if (steady && warm_ok && !(cpu->cop0[12] & 0x10000u) && (rv_ & 0x%016llXull)) goto R_%08X;",
           static_cast<unsigned long long>(1ull << regions_.at(tp).bit), tp);
    }
  }
  if (tp <= from_phys) {
    if (!fast_) {
      line(known_ ? "if (!steady && !kn_) steady = ov_steady(cpu);" : "if (!steady) steady = ov_steady(cpu);");
      const auto sl = steady_.find(from_phys);
      if (sl != steady_.end() && sl->second.head == tp)
        line("if (!steady%s && ov_steady_in_(cpu, 0x%08Xu)) { steady = 1; rx_ = %u; }", known_ ? " && !kn_" : "",
             sl->second.mask, static_cast<uint32_t>(std::distance(steady_.begin(), sl)) + 1);
    }
    const auto w = warm_.find(from_phys);
    if (w != warm_.end() && w->second == tp) {
      // With the cache isolated a store may have reached the loop's lines.
      note_in(warm_seen_, from_phys, ld_);
      // The copy skips the loop's fetches: only a pass that ran from the
      // head fetched them all. A pass resumed inside the loop after an
      // interrupt check ran a handler (which clears the held slots, the
      // head's among them) goes round once more in this copy.
      std::string held;
      if (use_held_ && !in_warm_) {
        // The head's slot (and, for a loop also entered inside, the first
        // word the loop runs in each of its other lines).
        std::map<uint32_t, uint64_t> need;
        for (uint32_t a = tp; a <= from_phys + 4; a += 4) {
          if (a != tp && ((a & 15u) || !warm_inner_.count(from_phys))) continue;
          const uint32_t idx = (a >> 2) & 1023u;
          need[idx >> 6] |= 1ull << (idx & 63u);
        }
        held = held_terms(need);
      }
      line("if (%swarm_ok && !(cpu->cop0[12] & 0x10000u)%s) goto W_%08X;",
           warm_steady_.count(from_phys) ? "steady && " : "", held.c_str(), from_phys);
    }
  }
  note_jump(tp, ld_);
  line("%sgoto L_%08X;", enter(tp, known_, ks_).c_str(), tp);
}

void Emitter::plain(uint32_t pc, const Insn& i) {
  const bool hooked = code_.pgxp() && (i.kind == Kind::kAlu || i.kind == Kind::kMove || i.kind == Kind::kMfHiLo ||
                                       i.kind == Kind::kMulDiv || i.kind == Kind::kLoad || i.kind == Kind::kStore ||
                                       i.kind == Kind::kMfc2 || i.kind == Kind::kMtc2 || i.kind == Kind::kLwc2 ||
                                       i.kind == Kind::kSwc2);
  if (!hooked) return plain_body(pc, i);
  // Operands as the instruction reads them; an instruction that raises an
  // exception leaves through `out` and reports nothing.
  line("{ const uint32_t pgs_ = r[%u], pgt_ = r[%u]; (void)pgs_; (void)pgt_;", i.rs, i.rt);
  plain_body(pc, i);
  pgxp_hook(i);
  line("}");
}

void Emitter::pgxp_hook(const Insn& i) {
  const uint32_t w = i.word;
  char loaded[96];
  std::snprintf(loaded, sizeof loaded, "(cpu->pending_load_reg == %uu ? cpu->pending_load_value : r[%u])", i.rt, i.rt);
  switch (i.kind) {
    case Kind::kAlu:
      if (i.op == 0) {
        if (i.fn == 0x00 || i.fn == 0x02 || i.fn == 0x03)
          line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, r[%u], pgt_, %uu);", w, i.rd, i.sa);
        else if (i.fn == 0x04 || i.fn == 0x06 || i.fn == 0x07)
          line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, r[%u], pgt_, pgs_);", w, i.rd);
        else
          line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, r[%u], pgs_, pgt_);", w, i.rd);
      } else if (i.op >= 0x08 && i.op <= 0x0B) {
        line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, r[%u], pgs_, 0x%08Xu);", w, i.rt, i.simm);
      } else {
        line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, r[%u], pgs_, 0x%04Xu);", w, i.rt, i.imm);
      }
      return;
    case Kind::kMfHiLo:
      line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, cpu->%s, cpu->%s, 0);", w, i.fn == 0x10 ? "hi" : "lo",
           i.fn == 0x10 ? "hi" : "lo");
      return;
    case Kind::kMove:
      line("cb->pgxp_hooks_table->alu(r, 0x%08Xu, pgs_, pgs_, 0);", w);
      return;
    case Kind::kMulDiv:
      line("cb->pgxp_hooks_table->muldiv(r, 0x%08Xu, cpu->hi, cpu->lo, pgs_, pgt_);", w);
      return;
    case Kind::kLoad:
      if (i.rt != 0) line("cb->pgxp_hooks_table->load(cpu, 0x%08Xu, pgs_ + 0x%08Xu, %s);", w, i.simm, loaded);
      return;
    case Kind::kStore:
      line("cb->pgxp_hooks_table->store(cpu, 0x%08Xu, pgs_ + 0x%08Xu, pgt_);", w, i.simm);
      return;
    case Kind::kMfc2:
      line("cb->pgxp_hooks_table->cop2(cpu, 0x%08Xu, %s, 0);", w, loaded);
      return;
    case Kind::kMtc2:
      line("cb->pgxp_hooks_table->cop2(cpu, 0x%08Xu, pgt_, 0);", w);
      return;
    case Kind::kLwc2:
      // The word as memory holds it, read without side effects where RAM
      // is reachable in place; else the register as loaded.
      line("{ const uint32_t a_ = pgs_ + 0x%08Xu; uint32_t w_ = 0;", i.simm);
      line("  if (ix && a_ < 0xC0000000u && !(a_ & 0x1F800000u)) w_ = OV_LD32(*ix->ram + ((a_ & ~3u) & 0x1FFFFFFFu & *ix->ram_mask));");
      line("  else w_ = cb->gte_read_data(cpu, %u);", i.rt);
      line("  cb->pgxp_hooks_table->cop2(cpu, 0x%08Xu, w_, a_); }", w);
      return;
    case Kind::kSwc2:
      line("cb->pgxp_hooks_table->cop2(cpu, 0x%08Xu, cb->gte_read_data(cpu, %u), pgs_ + 0x%08Xu);", w, i.rt, i.simm);
      return;
    default:
      return;
  }
}

void Emitter::plain_body(uint32_t pc, const Insn& i) {
  const uint32_t v = vpc(pc);
  char val[96];
  switch (i.kind) {
    case Kind::kMfc0:
      // MFC0/CFC0 read the register before the instruction's fetch.
      line("{ const uint32_t c0 = cpu->cop0[%u];", i.rd);
      fetch(pc);
      known_ = false;
      issue(i);
      load_reg32_ = false;
      line("steady = 0;");
      steady_may_ = false;
      if (i.rt != 0) {
        line("cpu->load_reg = %u; cpu->load_latency = 0;", i.rt);
        const bool delayed_reg = i.rd == 3 || (i.rd >= 5 && i.rd <= 9) || (i.rd >= 11 && i.rd <= 15);
        if (delayed_reg)
          delayed(i.rt, "c0");
        else
          line("r[%u] = c0;", i.rt);
      } else {
        line("cpu->load_reg = 0; cpu->load_latency = 0;");
      }
      line("}");
      return;
    default:
      break;
  }
  fetch(pc);
  if (i.kind != Kind::kLoad) issue(i);
  switch (i.kind) {
    case Kind::kAlu: {
      if (i.op == 0) {
        if (i.rd == 0) return;
        const uint32_t d = i.rd, s = i.rs, t = i.rt;
        switch (i.fn) {
          case 0x00: cline("r[%u] = r[%u] << %u;", d, t, i.sa); break;
          case 0x02: cline("r[%u] = r[%u] >> %u;", d, t, i.sa); break;
          case 0x03: cline("r[%u] = (uint32_t)((int32_t)r[%u] >> %u);", d, t, i.sa); break;
          case 0x04: cline("r[%u] = r[%u] << (r[%u] & 31u);", d, t, s); break;
          case 0x06: cline("r[%u] = r[%u] >> (r[%u] & 31u);", d, t, s); break;
          case 0x07: cline("r[%u] = (uint32_t)((int32_t)r[%u] >> (r[%u] & 31u));", d, t, s); break;
          case 0x20:
            cline("{ const uint32_t s_ = r[%u], t_ = r[%u], v_ = s_ + t_; r[%u] = v_;", s, t, d);
            direct_if(d, "!(((s_ ^ v_) & (t_ ^ v_)) >> 31)");
            cline("}");
            return;
          case 0x21: cline("r[%u] = r[%u] + r[%u];", d, s, t); break;
          case 0x22:
            cline("{ const uint32_t s_ = r[%u], t_ = r[%u], v_ = s_ - t_; r[%u] = v_;", s, t, d);
            direct_if(d, "!(((s_ ^ t_) & (s_ ^ v_)) >> 31)");
            cline("}");
            return;
          case 0x23: cline("r[%u] = r[%u] - r[%u];", d, s, t); break;
          case 0x24: cline("r[%u] = r[%u] & r[%u];", d, s, t); break;
          case 0x25: cline("r[%u] = r[%u] | r[%u];", d, s, t); break;
          case 0x26: cline("r[%u] = r[%u] ^ r[%u];", d, s, t); break;
          case 0x27: cline("r[%u] = ~(r[%u] | r[%u]);", d, s, t); break;
          case 0x2A: cline("r[%u] = (int32_t)r[%u] < (int32_t)r[%u] ? 1u : 0u;", d, s, t); break;
          default: cline("r[%u] = r[%u] < r[%u] ? 1u : 0u;", d, s, t); break;
        }
        direct(d);
        return;
      }
      if (i.rt == 0) return;
      const uint32_t d = i.rt, s = i.rs;
      switch (i.op) {
        case 0x08:
          cline("{ const uint32_t s_ = r[%u], v_ = s_ + 0x%08Xu; r[%u] = v_;", s, i.simm, d);
          std::snprintf(val, sizeof val, "!(((s_ ^ v_) & (0x%08Xu ^ v_)) >> 31)", i.simm);
          direct_if(d, val);
          cline("}");
          return;
        case 0x09: cline("r[%u] = r[%u] + 0x%08Xu;", d, s, i.simm); break;
        case 0x0A: cline("r[%u] = (int32_t)r[%u] < (int32_t)0x%08Xu ? 1u : 0u;", d, s, i.simm); break;
        case 0x0B: cline("r[%u] = r[%u] < 0x%08Xu ? 1u : 0u;", d, s, i.simm); break;
        case 0x0C: cline("r[%u] = r[%u] & 0x%04Xu;", d, s, i.imm); break;
        case 0x0D: cline("r[%u] = r[%u] | 0x%04Xu;", d, s, i.imm); break;
        case 0x0E: cline("r[%u] = r[%u] ^ 0x%04Xu;", d, s, i.imm); break;
        default: cline("r[%u] = 0x%08Xu;", d, i.imm << 16); break;
      }
      direct(d);
      return;
    }
    case Kind::kMove:
      cline("cpu->%s = r[%u];", i.fn == 0x11 ? "hi" : "lo", i.rs);
      return;
    case Kind::kMfHiLo:
      line("MULDIV_STALL();");
      known_ = false;  // it may use up the shadow the next issue reads
      if (i.rd) line("r[%u] = cpu->%s;", i.rd, i.fn == 0x10 ? "hi" : "lo");
      direct(i.rd);
      return;
    case Kind::kMulDiv:
      switch (i.fn) {
        case 0x18:
          line("{ const int64_t p_ = (int64_t)(int32_t)r[%u] * (int64_t)(int32_t)r[%u];", i.rs, i.rt);
          line("  MULDIV_SET(cb->psx_mult_latency_s((int32_t)r[%u]));", i.rs);
          line("  cpu->lo = (uint32_t)p_; cpu->hi = (uint32_t)((uint64_t)p_ >> 32); }");
          break;
        case 0x19:
          line("{ const uint64_t p_ = (uint64_t)r[%u] * (uint64_t)r[%u];", i.rs, i.rt);
          line("  MULDIV_SET(cb->psx_mult_latency_u(r[%u]));", i.rs);
          line("  cpu->lo = (uint32_t)p_; cpu->hi = (uint32_t)(p_ >> 32); }");
          break;
        case 0x1A:
          line("{ const int32_t n_ = (int32_t)r[%u], d_ = (int32_t)r[%u];", i.rs, i.rt);
          line("  if (d_ == 0) { cpu->hi = (uint32_t)n_; cpu->lo = n_ < 0 ? 1u : 0xFFFFFFFFu; }");
          line("  else if ((uint32_t)n_ == 0x80000000u && d_ == -1) { cpu->lo = 0x80000000u; cpu->hi = 0; }");
          line("  else { cpu->lo = (uint32_t)(n_ / d_); cpu->hi = (uint32_t)(n_ %% d_); }");
          line("  MULDIV_SET(37); }");
          break;
        default:
          line("{ const uint32_t n_ = r[%u], d_ = r[%u];", i.rs, i.rt);
          line("  if (d_ == 0) { cpu->lo = 0xFFFFFFFFu; cpu->hi = n_; } else { cpu->lo = n_ / d_; cpu->hi = n_ %% d_; }");
          line("  MULDIV_SET(37); }");
          break;
      }
      return;
    case Kind::kLoad: {
      if (known_general_) {
        char t[48];
        std::snprintf(t, sizeof t, "KL%u_%08X:;\n", known_id_, pc);
        place(t);
      }
      line("{ const uint32_t a_ = r[%u] + 0x%08Xu;", i.rs, i.simm);
      const uint32_t src = 1u << i.rs;
      // RAM in place while the run-time is quiet (the timed loads' RAM step
      // done here), everything else through the timed loads.
      // The RAM step from a known state (the steady one, or one known
      // here) is done here; the state it leaves is known after the load.
      const IssueState from_steady = after_steady_load(i.rt);
      std::string kstep;
      IssueState after = from_steady;
      bool after_known = true, kept = false;
      uint32_t kdc = 0;
      if (known_) {
        IssueState n = ks_;
        uint32_t& dc = kdc;
        if (ram_step_on(n, dc, i.rs, i.rt)) {
          IssueState merged = n;
          // Entry 32 may differ: then it is not known after the load.
          if (merged.ls32_known) merged.ls32_known = false;
          const bool same = merged == from_steady;
          // A load reached with a state known here (most often right after
          // another load, where `kn_` is set) keeps that path's state known
          // after it, and the steady path clears `kn_` instead. Not in a
          // run's general copy: its fast copy, which joins it after the
          // load, leaves the state the steady path leaves.
          const bool keep = !same && !collect_;
          if (keep) after = n;
          kept = keep;
          kstep = "if (kn_) { c += " + std::to_string(dc) + "u;" + state_stores(ks_, n) +
                  (same || keep ? "" : " kn_ = 0;") + " } else ";
        }
      }
      char sstep[160];
      std::snprintf(sstep, sizeof sstep, "if (steady) { c += 8u; cpu->stall_check_reg = 0; cpu->load_latency = 5u; "
                    "cpu->load_reg = %u; kn_ = %d; }", i.rt, kept ? 0 : 1);
      // A known run's copy: a load that keeps its known state is its RAM
      // step alone (its cycles pending with the others); an address error
      // or an access outside RAM is left to the general copy's same load,
      // with the state stored first.
      const bool kload = known_copy_ && kept && i.op != 0x22 && i.op != 0x26;
      if (known_copy_ && !kload) known_fail_ = true;
      std::string kout;
      if (kload) {
        char t[48];
        std::snprintf(t, sizeof t, " goto KL%u_%08X;", known_id_, pc);
        kout = state_stores(known_from_, ks_) + t;
      }
      char aerr_[96];
      std::snprintf(aerr_, sizeof aerr_, " FLUSH(); ov_address_error(cpu, 0x%08Xu, a_, 0); goto out;", v);
      const char* aerr = kload ? kout.c_str() : aerr_;
      auto in_place = [&](const char* addr, const char* read, const char* slow) {
        if (kload) {
          line("  uint32_t v_; if (IN_RAM(%s)) { v_ = %s; steady = 0; } else {%s }", addr, read, kout.c_str());
          pend_ += kdc;
          return;
        }
        if (fast_)  // a run's fast copy: steady
          line("  uint32_t v_; if (IN_RAM(%s)) { c += 8u; cpu->stall_check_reg = 0; cpu->load_latency = 5u; "
               "cpu->load_reg = %u; kn_ = 1; v_ = %s; steady = 0; }", addr, i.rt, read);
        else
          line("  uint32_t v_; if (IN_RAM(%s)) { %s%s else { RAM_TIMING(%u, %u); kn_ = 0; } v_ = %s; steady = 0; }",
               addr, kstep.c_str(), sstep, i.rs, i.rt, read);
        line("  else { IOFLUSH(%s); v_ = %s; HOST(); steady = ov_steady(cpu); kn_ = 0; }", addr, slow);
      };
      char slow[160];
      switch (i.op) {
        case 0x20: case 0x24:
          std::snprintf(slow, sizeof slow, "cb->psx_cyc_load_byte(cpu, a_, %u, 0x%08Xu) & 0xFFu", i.rt, src);
          in_place("a_", "RAM8(a_)", slow);
          if (i.op == 0x20) line("  v_ = (uint32_t)(int32_t)(int8_t)v_;");
          break;
        case 0x21: case 0x25:
          line("  if (a_ & 1u) {%s }", aerr);
          std::snprintf(slow, sizeof slow, "cb->psx_cyc_load_half_slow(cpu, a_, %u, 0x%08Xu) & 0xFFFFu", i.rt, src);
          in_place("a_", "RAM16(a_)", slow);
          if (i.op == 0x21) line("  v_ = (uint32_t)(int32_t)(int16_t)v_;");
          break;
        case 0x23:
          line("  if (a_ & 3u) {%s }", aerr);
          std::snprintf(slow, sizeof slow, "cb->psx_cyc_load_word_slow(cpu, a_, %u, 0x%08Xu)", i.rt, src);
          in_place("a_", "RAM32(a_)", slow);
          break;
        default: {  // LWL, LWR: merge with the register's value, or its pending load
          const char* b;
          char bexpr[96];
          if (i.rt == 0) {
            b = "0u";
          } else if (ld_.kind == LoadState::kA1 && ld_.reg == i.rt) {
            b = "cpu->pending_load_value";
          } else if (ld_.kind == LoadState::kUnknown || ld_.kind == LoadState::kSettling) {
            std::snprintf(bexpr, sizeof bexpr, "(cpu->pending_load_reg == %u ? cpu->pending_load_value : r[%u])",
                          i.rt, i.rt);
            b = bexpr;
          } else {
            std::snprintf(bexpr, sizeof bexpr, "r[%u]", i.rt);
            b = bexpr;
          }
          line("  const uint32_t b_ = %s, k_ = a_ & 3u, al_ = a_ & ~3u;", b);
          std::snprintf(slow, sizeof slow, "cb->psx_cyc_load_word_slow(cpu, al_, %u, 0x%08Xu)", i.rt, src);
          in_place("al_", "RAM32(al_)", slow);
          line("  const uint32_t w_ = v_;");
          if (i.op == 0x22) {
            line("  static const uint32_t keep_[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};");
            line("  v_ = (w_ << (24 - 8 * k_)) | (b_ & keep_[k_]);");
          } else {
            line("  static const uint32_t keep_[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};");
            line("  v_ = (w_ >> (8 * k_)) | (b_ & keep_[k_]);");
          }
          break;
        }
      }
      if (i.rt != 0) {
        delayed(i.rt, "v_");
      } else {
        line("  (void)v_;");
      }
      line("}");
      forget_issue();  // a timed load keeps its own stall bookkeeping
      since_load_ = 0;
      steady_may_ = false;
      known_ = after_known;
      ks_ = after;
      return;
    }
    case Kind::kStore: {
      // With the cache isolated a store reaches only the cache, and only by
      // the general way (RAM is not quiet then): in tag test mode it drops
      // the line its address maps to, which may be one of this code's held
      // lines, so none of them is known to be held after it.
      const char* drop = use_held_ ? " if (cpu->cop0[12] & 0x10000u) HELD_CLEAR();" : "";
      line("{ const uint32_t a_ = r[%u] + 0x%08Xu, v_ = r[%u];", i.rs, i.simm, i.rt);
      switch (i.op) {
        case 0x28:
          line("  *last_store_pc = 0x%08Xu;", v);
          line("  if (!(SPAN_HIT(a_) ? SPAN8(a_, v_) : IN_RAM(a_) && (PLAIN_ST(a_, PUT8(v_)) || RT_ST(ix->store_byte(a_, v_ & 0xFFu))))) { IOFLUSH(a_); cpu->write_byte(a_, v_ & 0xFFu); STORED(a_);%s } }", drop);
          break;
        case 0x29:
          line("  if (a_ & 1u) { FLUSH(); ov_address_error(cpu, 0x%08Xu, a_, 1); goto out; }", v);
          line("  *last_store_pc = 0x%08Xu;", v);
          line("  if (!(SPAN_HIT(a_) ? SPAN16(a_, v_) : IN_RAM(a_) && (PLAIN_ST(a_, PUT16(v_)) || RT_ST(ix->store_half(a_, v_ & 0xFFFFu))))) { IOFLUSH(a_); cpu->write_half(a_, v_ & 0xFFFFu); STORED(a_);%s } }", drop);
          break;
        case 0x2B:
          line("  if (a_ & 3u) { FLUSH(); ov_address_error(cpu, 0x%08Xu, a_, 1); goto out; }", v);
          line("  *last_store_pc = 0x%08Xu;", v);
          line("  if (!(SPAN_HIT(a_) ? SPAN32(a_, v_) : IN_RAM(a_) && (PLAIN_ST(a_, PUT32(v_)) || RT_ST(ix->store_word(a_, v_))))) { IOFLUSH(a_); cpu->write_word(a_, v_); STORED(a_);%s } }", drop);
          break;
        default:
          line("  const uint32_t al_ = a_ & ~3u, k_ = a_ & 3u; const int in_ = IN_RAM(al_); uint32_t w_;");
          line("  if (in_) w_ = RAM32(al_); else { IOFLUSH(al_); w_ = cpu->read_word(al_); HOST(); }");
          if (i.op == 0x2A) {
            line("  static const uint32_t keep_[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};");
            line("  const uint32_t o_ = (v_ >> (24 - 8 * k_)) | (w_ & keep_[k_]);");
          } else {
            line("  static const uint32_t keep_[4] = {0, 0x000000FFu, 0x0000FFFFu, 0x00FFFFFFu};");
            line("  const uint32_t o_ = (v_ << (8 * k_)) | (w_ & keep_[k_]);");
          }
          line("  *last_store_pc = 0x%08Xu;", v);
          line("  if (!(in_ && (SPAN_HIT(al_) ? SPAN32(al_, o_) : PLAIN_ST(al_, PUT32(o_)) || RT_ST(ix->store_word(al_, o_))))) { cpu->write_word(al_, o_); STORED(al_);%s } }", drop);
          break;
      }
      isc_check_ = true;
      return;
    }
    case Kind::kMtc0:
      line("cpu->cop0[%u] = r[%u];", i.rd, i.rt);
      return;
    // The GTE's registers and commands touch nothing RAM in place depends
    // on: only the clock, whose charge may run a device service (CLOCKED
    // asks again then), so the RAM's answer stands across them. A register
    // transfer reads the clock only for the GTE's busy time (GTE_STALL,
    // GTE_READ), so the counted cycles are charged only where that is asked
    // of the run-time.
    case Kind::kGteCmd:
      line("FLUSH(); cpu->pc = 0x%08Xu; cb->gte_execute(cpu, 0x%07Xu); CLOCKED();", v, i.word & 0x1FFFFFFu);
      forget_issue();
      resteady();
      return;
    case Kind::kMfc2:
      line("{ GTE_READ(%u); const uint32_t v_ = cb->gte_read_%s(cpu, %u);", i.rt, i.rs == 0 ? "data" : "ctrl", i.rd);
      if (i.rt != 0) {
        line("  if (cpu->cop0[12] & 0x40000000u) DELAY_DYN(%u, v_); else r[%u] = v_; }", i.rt, i.rt);
        ld_.kind = LoadState::kUnknown;
      } else {
        line("  (void)v_; }");
      }
      forget_issue();
      resteady();
      return;
    case Kind::kMtc2:
      line("GTE_STALL(); cb->gte_write_%s(cpu, %u, r[%u]);", i.rs == 4 ? "data" : "ctrl", i.rd, i.rt);
      forget_issue();
      return;
    case Kind::kLwc2:
      line("{ const uint32_t a_ = r[%u] + 0x%08Xu; FLUSH(); cb->psx_gte_stall(cpu);", i.rs, i.simm);
      line("  cb->gte_write_data(cpu, %u, cb->psx_cyc_lwc2_read(cpu, a_)); HOST(); }", i.rt);
      forget_issue();
      resteady();
      return;
    case Kind::kSwc2:
      line("{ const uint32_t a_ = r[%u] + 0x%08Xu; FLUSH(); cb->psx_gte_stall(cpu);", i.rs, i.simm);
      line("  const uint32_t w_ = cb->gte_read_data(cpu, %u); *last_store_pc = 0x%08Xu;", i.rt, v);
      line("  cpu->write_word(a_, w_); cb->gte_precision_store_word(a_, %u); HOST();%s }", i.rt,
           use_held_ ? " if (cpu->cop0[12] & 0x10000u) HELD_CLEAR();" : "");
      isc_check_ = true;
      forget_issue();
      return;
    default:
      return;
  }
}

// Branches and jumps with their delay slot, SYSCALL, BREAK and RFE.
void Emitter::control(uint32_t pc, const Insn& i) {
  const uint32_t v = vpc(pc);
  auto slot = [&]() {
    const uint32_t sp = pc + 4;
    const Insn s = decode(code_.word(sp));
    cline("/* %08X: %08X (delay slot) */", vpc(sp), s.word);
    age();
    plain(sp, s);
  };
  fetch(pc);
  issue(i);
  switch (i.kind) {
    case Kind::kBranch: {
      const char* cond = "";
      char buf[96];
      switch (i.op) {
        case 0x01:
          std::snprintf(buf, sizeof buf, "(int32_t)r[%u] %s 0", i.rs, (i.rt & 1u) ? ">=" : "<");
          cond = buf;
          break;
        case 0x04: std::snprintf(buf, sizeof buf, "r[%u] == r[%u]", i.rs, i.rt); cond = buf; break;
        case 0x05: std::snprintf(buf, sizeof buf, "r[%u] != r[%u]", i.rs, i.rt); cond = buf; break;
        case 0x06: std::snprintf(buf, sizeof buf, "(int32_t)r[%u] <= 0", i.rs); cond = buf; break;
        default: std::snprintf(buf, sizeof buf, "(int32_t)r[%u] > 0", i.rs); cond = buf; break;
      }
      const bool link = i.op == 0x01 && (i.rt & 16u);
      // The condition is tested after the delay slot where the slot leaves
      // the registers it reads as they were: an arithmetic slot writing
      // neither, and no load landing in one on the way.
      const Insn ds = decode(code_.word(pc + 4));
      const bool two = i.op == 0x04 || i.op == 0x05;
      auto source = [&](uint32_t reg) { return reg != 0 && (reg == i.rs || (two && reg == i.rt)); };
      bool late = !link && !code_.pgxp() && (ds.kind == Kind::kAlu || ds.kind == Kind::kMove);
      if (late && ds.kind == Kind::kAlu) late = !source(ds.op == 0 ? ds.rd : ds.rt);
      if (late) {
        if (ld_.kind == LoadState::kA1)
          late = !source(ld_.reg);
        else
          late = ld_.kind == LoadState::kNone || ld_.kind == LoadState::kA0;
      }
      if (late)
        cline("{");
      else
        cline("{ const int tk_ = %s;", cond);
      if (link) cline("r[31] = 0x%08Xu;", v + 8);
      in_tk_ = !late;
      slot();
      in_tk_ = false;
      if (link) direct(31);
      const LoadState after = ld_;
      const bool line_after = line_known_, isc_after = isc_check_, lr_after = load_reg32_, l32_after = last32_;
      const uint32_t zero_after = zero_;
      const bool known_after = known_;
      const IssueState ks_after = ks_;
      if (late)
        line("if (%s) {", cond);
      else
        line("if (tk_) {");
      go(pc, branch_target(v, i));
      line("} }");
      ld_ = after;
      // Not taken: the fall-through is a transfer's destination too.
      if (f_.insns.count(pc + 8) && !islands_.count(pc + 8)) {
        line_known_ = line_after;
        isc_check_ = isc_after;
        load_reg32_ = lr_after;
        last32_ = l32_after;
        zero_ = zero_after;
        known_ = known_after;
        ks_ = ks_after;
        const bool local = regs_local_;
        if (hot_ && region_->nodes.count(pc + 8)) {
          // As at a taken transfer of the hot copy (the copy's fall goes on
          // below: ahead in the hot copy, back into the first copy).
          if (region_back(pc, pc + 8)) {
            hot_back(pc + 8);
            sync_regs();
            regs_local_ = false;
            check_at(pc + 8);
          }
        } else {
          sync_regs();
          regs_local_ = false;
          check_at(pc + 8);
        }
        regs_local_ = local;
      }
      line_known_ = line_after;
      isc_check_ = isc_after;
      load_reg32_ = lr_after;
      last32_ = l32_after;
      zero_ = zero_after;
      known_ = known_after;
      ks_ = ks_after;
      return;
    }
    case Kind::kJ:
      slot();
      go(pc, jump_target(v, i));
      return;
    case Kind::kJal:
    case Kind::kJalr: {
      const bool jal = i.kind == Kind::kJal;
      if (jal) {
        line("r[31] = 0x%08Xu;", v + 8);
      } else {
        line("{ const uint32_t t_ = r[%u];", i.rs);
        line("if (t_ & 3u) { FLUSH(); ov_address_error(cpu, 0x%08Xu, t_, 0); goto out; }", v);
        if (i.rd) line("r[%u] = 0x%08Xu;", i.rd, v + 8);
      }
      slot();
      direct(jal ? 31 : i.rd);
      char target[32];
      if (jal)
        std::snprintf(target, sizeof target, "0x%08Xu", jump_target(v, i));
      else
        std::snprintf(target, sizeof target, "t_");
      if (jal || i.rd == 31) {
        // A call of an entry of this unit may be handed straight to it; the
        // run-time decides at each call (slot 59), else it is slot 0's call.
        const bool own = jal && entries_.count(jump_target(v, i) & 0x1FFFFFFFu) != 0;
        line("FLUSH(); cpu->pc = 0; cb->%s(cpu, %s, 0x%08Xu);",
             own ? "overlay_call_direct" : "overlay_dispatch_call_probed", target, v + 8);
        line("if (cpu->pc != 0 || *cb->g_psx_call_bail) goto out;");
        callout();
        if (f_.insns.count(pc + 8)) {
          note_jump(pc + 8, ld_);
          line("%sgoto L_%08X;", enter(pc + 8, known_, ks_).c_str(), pc + 8);
        }
        else
          exit_to(v + 8);
      } else {
        line("cpu->pc = %s; goto out;", target);
      }
      if (!jal) line("}");
      return;
    }
    case Kind::kJr:
      line("{ const uint32_t t_ = r[%u];", i.rs);
      line("if (t_ & 3u) { FLUSH(); ov_address_error(cpu, 0x%08Xu, t_, 0); goto out; }", v);
      slot();
      line("cpu->pc = t_; goto out; }");
      return;
    default:
      return;
  }
}

void Emitter::instruction(uint32_t pc) {
  const Insn i = decode(code_.word(pc));
  cline("/* %08X: %08X */", vpc(pc), i.word);
  // Not in the survey: there the step stays generic, so a state it notes
  // at a jump (here: the load landing before the next instruction, or none)
  // also holds where the second pass knows more at this point.
  if (!survey_ && ld_.kind == LoadState::kUnknown && !code_.pgxp() &&
      (i.kind == Kind::kAlu || i.kind == Kind::kMove || i.kind == Kind::kStore || i.kind == Kind::kMfHiLo)) {
    // Nothing known of a pending load (a label, a return from a call): most
    // often there is none. One test picks the copy: with a load pending, the
    // generic steps (it ages, the instruction may cancel it, it lands before
    // the next instruction); without, the instruction alone. Either way no
    // load is pending after it.
    const Facts f0 = facts();
    line("if (cpu->pending_load_reg) {");
    age();
    plain(pc, i);
    age();
    line("} else {");
    set_facts(f0);
    ld_.kind = LoadState::kNone;
    plain(pc, i);
    line("}");
    return;
  }
  age();
  const uint32_t v = vpc(pc);
  switch (i.kind) {
    case Kind::kSyscall:
      fetch(pc);
      issue(i);
      line("FLUSH(); cpu->pc = 0x%08Xu; cb->psx_syscall(cpu, 0x%05Xu); HOST();", v, (i.word >> 6) & 0xFFFFFu);
      line("if (cpu->pc != 0) goto out;");
      callout();
      return;
    case Kind::kBreak:
      fetch(pc);
      issue(i);
      line("FLUSH(); cb->psx_game_break(cpu, 0x%05Xu, 0x%08Xu, 0); goto out;", (i.word >> 6) & 0xFFFFFu, v);
      return;
    case Kind::kRfe:
      fetch(pc);
      issue(i);
      // The pending return from the exception is taken by the dispatcher's
      // interpreter, so the code leaves right after.
      line("cpu->cop0[12] = (cpu->cop0[12] & ~0xFu) | ((cpu->cop0[12] >> 2) & 0xFu); cb->psx_rfe_mark_escape();");
      exit_to(v + 4);
      return;
    default:
      break;
  }
  if (has_slot(i.kind))
    control(pc, i);
  else
    plain(pc, i);
}

// Instructions a run may hold: none of them leaves the steady issue state
// or calls anything that may run guest code.
bool Emitter::run_kind(const Insn& i) const {
  switch (i.kind) {
    case Kind::kAlu: case Kind::kMove: case Kind::kMulDiv: case Kind::kMfHiLo:
      return true;
    case Kind::kStore:
      return i.op != 0x2A && i.op != 0x2E;
    default:
      return false;
  }
}

// The run starting at order[k], as a number of entries of `order` (0: none
// worth it): straight code of those kinds, up to the next label, and up to
// and with a branch, J or JR whose delay slot is one of those kinds, or a
// load (whose step from the steady state is known; it leaves that state).
std::size_t Emitter::run_at(const std::vector<uint32_t>& order, std::size_t k) const {
  if (!steady_may_ || in_warm_) return 0;
  uint32_t n = 0;
  std::size_t j = k;
  for (; j < order.size(); ++j) {
    const uint32_t pc = order[j];
    if (j > k && (labels_.count(pc) || pc != order[j - 1] + 4)) break;
    if (islands_.count(pc)) break;
    const Insn i = decode(code_.word(pc));
    if (i.kind == Kind::kBranch || i.kind == Kind::kJ || i.kind == Kind::kJr) {
      if (!run_kind(decode(code_.word(pc + 4)))) break;
      n += 2;
      ++j;
      break;
    }
    if (i.kind == Kind::kLoad) {  // it ends the run: the steady state with it
      ++n;
      ++j;
      break;
    }
    if (!run_kind(i)) break;
    ++n;
  }
  return n >= 2 ? j - k : 0;
}

// A run in two copies. The general one is the code as elsewhere. The fast
// one is taken when, at the run's start, the issue state is steady (which
// none of a run's instructions leaves) and, where the run tests the cache's
// isolation after a store, the cache is not isolated (the status register
// changes only in calls, which a run does not make): then every issue step
// counts its cycle alone, so the fast copy counts them together (added
// before anything that reads them or splits the path), and the test after
// each store is false. Its line fetches are the general copy's. Both copies
// leave for the same places; a run ending before the next instruction joins
// the general copy there, whose knowledge the steady state satisfies (no
// timed load pending, no shadows; `kn_` cleared where the general copy knew
// a state).
void Emitter::emit_run(const std::vector<uint32_t>& order, std::size_t k, std::size_t m) {
  const uint32_t first = order[k], last = order[k + m - 1];
  const uint32_t next = k + m < order.size() ? order[k + m] : 0xFFFFFFFFu;
  const Insn li = decode(code_.word(last));
  const Facts f0 = facts();
  run_isc_ = false;
  Facts f1;
  const std::string general = copy_aside(order, k, m, collect_, f1);

  set_facts(f0);
  line("if (!(steady%s)) goto S_%08X;", run_isc_ ? " && !(cpu->cop0[12] & 0x10000u)" : "", first);
  if (f0.known) cline("kn_ = 0;");
  bool join = false;
  // One fast copy (with `held`: its line checks left out), as far as its
  // way out.
  auto fast_copy = [&](bool held) {
    set_facts(f0);
    known_ = false;
    fast_ = true;
    held_run_ = held;
    collect_held_ = !held;
    for (std::size_t j = k; j < k + m; ++j) instruction(order[j]);
    fast_ = false;
    held_run_ = false;
    collect_held_ = false;
    if (!has_slot(li.kind) || li.kind == Kind::kBranch) {
      const uint32_t ft = last + (li.kind == Kind::kBranch ? 8 : 4);
      const bool falls = ft == next && f_.insns.count(ft) && !islands_.count(ft);
      if (!f_.insns.count(ft)) {
        exit_to(vpc(ft));
      } else if (falls && !labels_.count(ft)) {
        line("goto M_%08X;", ft);
        join = true;
      } else if (falls && soft_.count(ft)) {
        line("goto L_%08X;", ft);  // the fall's knowledge holds here too
      } else {
        note_jump(ft, ld_);
        line("%sgoto L_%08X;", enter(ft, false, ks_).c_str(), ft);
      }
    }
  };
  run_held_.clear();
  const std::size_t fast_mark = out_.size();
  fast_copy(false);
  // Where the fast copy tests two lines or more, a third copy without those
  // tests is taken once they have all been found held: the fast copy sets
  // the run's bit in `rh` at its start (its tests then fill every line it
  // does not find held before it goes anywhere else, or it leaves the
  // function), and `HELD_CLEAR` clears it with the lines' bits. Nothing
  // else drops a held line while this code runs but an isolated store,
  // which clears them all; in a run it comes after the bit was set. So each
  // test left out would find its line held.
  if (run_held_.size() >= 2 && held_runs_ < kHeldRuns) {
    const uint32_t rb = held_runs_++;
    const std::string fast = out_.substr(fast_mark);
    out_.resize(fast_mark);
    const unsigned long long bit = 1ull << (rb & 63u);
    line("if (!(rh%u_ & 0x%016llXull)) goto F_%08X;", rb >> 6, bit, first);
    fast_copy(true);
    char t[48];
    std::snprintf(t, sizeof t, "F_%08X:;\n", first);
    place(t);
    cline("rh%u_ |= 0x%016llXull;", rb >> 6, bit);
    out_ += fast;
  }
  char t[32];
  std::snprintf(t, sizeof t, "S_%08X:;\n", first);
  place(t);
  out_ += general;
  set_facts(f1);
  if (join) {
    std::snprintf(t, sizeof t, "M_%08X:;\n", last + 4);
    place(t);
  }
}

// order[k, k + m) emitted with `flag` set and taken out of the text: the
// code, and in `after` the knowledge at its end.
std::string Emitter::copy_aside(const std::vector<uint32_t>& order, std::size_t k, std::size_t m, bool& flag,
                                Facts& after) {
  const std::size_t mark = out_.size();
  flag = true;
  for (std::size_t j = k; j < k + m; ++j) instruction(order[j]);
  flag = false;
  std::string text = out_.substr(mark);
  out_.resize(mark);
  after = facts();
  return text;
}

// A known run: after a load done in place the translator knows the issue
// state on the path where `kn_` is set, and each instruction's step there
// adds its cycles and stores the fields it changes (`if (kn_) ... else if
// (steady) ... else ...`). Straight arithmetic and HI/LO moves from such a
// point, up to the next label and at most until the state is steady again,
// are emitted twice: the general copy as elsewhere, and a copy taken when
// `kn_` is set at the start, whose steps make no test and no store: their
// cycles are counted together and the fields are stored once, at the end
// (the stores from the state at the start to the state there). The record
// holds the start's state meanwhile; nothing in such a copy reads it but a
// fetch that misses (a fill lets a pending load complete) or the isolated
// cache's fetch, and those leave for the general copy's same fetch with the
// stores made first, as though the steps before had been made there. Both
// copies end with the same knowledge and join after the general one.
// Returns the number of entries of `order` emitted (0: none; the code is
// then emitted the usual way).
std::size_t Emitter::known_run(const std::vector<uint32_t>& order, std::size_t k) {
  // (Not where nothing is known of a pending load: each instruction there
  // is emitted twice.)
  if (!known_ || survey_ || steady_known_ || fast_ || !use_held_ || code_.pgxp() || ld_.kind == LoadState::kUnknown)
    return 0;
  const Facts f0 = facts();
  const std::size_t mark = out_.size();
  const uint32_t id = ++known_id_;
  // A trial of the known copy finds how far it goes: only straight
  // arithmetic and moves, every step on the known state, to the next label
  // or the step that finds the state steady.
  auto kind_ok = [&](std::size_t j) {
    if (j >= order.size() || islands_.count(order[j])) return false;
    // (A warm loop's copy is entered at its head only: its labels are not placed.)
    if (j > k && ((!in_warm_ && labels_.count(order[j])) || order[j] != order[j - 1] + 4)) return false;
    const Insn i = decode(code_.word(order[j]));
    return i.kind == Kind::kAlu || i.kind == Kind::kMove || i.kind == Kind::kLoad;
  };
  std::size_t m = 0;
  known_copy_ = true;
  known_from_ = ks_;
  for (std::size_t j = k; kind_ok(j) && known_ && ld_.kind != LoadState::kUnknown; ++j) {
    known_fail_ = false;
    instruction(order[j]);
    if (known_fail_) break;
    m = j - k + 1;
  }
  known_copy_ = false;
  known_fail_ = false;
  pend_ = 0;
  out_.resize(mark);
  set_facts(f0);
  if (m < 2) return 0;
  Facts f1;
  const std::string general = copy_aside(order, k, m, known_general_, f1);
  set_facts(f0);
  line("if (!kn_) goto G%u_;", id);
  known_copy_ = true;
  known_from_ = ks_;
  for (std::size_t j = k; j < k + m; ++j) instruction(order[j]);
  known_copy_ = false;
  const bool st = !known_;
  char t[64];
  std::snprintf(t, sizeof t, "%s goto J%u_;", st ? " steady = 1;" : "", id);
  line("%s", (state_stores(known_from_, ks_) + t).c_str() + 1);
  const Facts f2 = facts();
  if (f2.known != f1.known || (f1.known && !(f2.ks == f1.ks)) || f2.ld.kind != f1.ld.kind || f2.ld.reg != f1.ld.reg ||
      f2.line_known != f1.line_known || f2.isc_check != f1.isc_check || f2.load_reg32 != f1.load_reg32 ||
      f2.last32 != f1.last32 || f2.steady_may != f1.steady_may || f2.zero != f1.zero || f2.since_load != f1.since_load) {
    std::fprintf(stderr, "kestralon-game: internal error: a known run's copies disagree at %08X\n", vpc(order[k]));
    std::abort();
  }
  std::snprintf(t, sizeof t, "G%u_:;\n", id);
  place(t);
  out_ += general;
  std::snprintf(t, sizeof t, "J%u_:;\n", id);
  place(t);
  set_facts(f1);
  return m;
}

uint32_t Emitter::block_length(uint32_t pc) const {
  uint32_t n = 0;
  for (uint32_t a = pc; f_.insns.count(a) && n < 0x10000u; a += 4) {
    const Insn i = decode(code_.word(a));
    if (has_slot(i.kind)) return n + 2;
    ++n;
    if (i.kind == Kind::kBreak || i.kind == Kind::kRfe || i.kind == Kind::kSyscall || labels_.count(a + 4)) break;
  }
  return n ? n : 1;
}

void Emitter::find_warm_loops(const std::vector<uint32_t>& order) {
  if (f_.seg == kKseg1) return;  // uncached code pays every fetch
  if (code_.precise_slices()) return;  // the gate stands at every label
  for (uint32_t pc : order) {
    const Insn i = decode(code_.word(pc));
    uint32_t target;
    if (i.kind == Kind::kBranch)
      target = branch_target(vpc(pc), i);
    else if (i.kind == Kind::kJ)
      target = jump_target(vpc(pc), i);
    else
      continue;
    const uint32_t head = target & kPhys;
    if ((target & 0xE0000000u) != f_.seg || head > pc || !f_.insns.count(head)) continue;
    if ((pc + 8 - head) / 4 > 1024) continue;  // the body must fit the cache
    bool ok = true, inner = false;
    for (uint32_t a = head; a <= pc && ok; a += 4) {
      if (!f_.insns.count(a) && !f_.slots.count(a)) ok = false;
      if (a != head && labels_.count(a)) {
        // Entered only at its head, or where the held slots tell which
        // lines a pass has fetched.
        if (use_held_)
          inner = true;
        else
          ok = false;
      }
      if (islands_.count(a)) ok = false;
    }
    // Straight code: nothing but exits may branch, nothing may call out.
    for (uint32_t a = head; a < pc && ok;) {
      const Insn b = decode(code_.word(a));
      switch (b.kind) {
        case Kind::kBranch: {
          const uint32_t t = branch_target(vpc(a), b) & kPhys;
          if (t >= head && t <= pc + 4) ok = false;
          a += 8;
          continue;
        }
        case Kind::kJ: case Kind::kJal: case Kind::kJr: case Kind::kJalr:
        case Kind::kSyscall: case Kind::kBreak: case Kind::kRfe: case Kind::kBad:
          ok = false;
          break;
        default:
          break;
      }
      a += 4;
    }
    if (ok && leave_.count(pc)) ok = false;  // never runs a second pass here
    // A steady cycle entered inside is a warm region's (see regions_), which
    // also takes the arms it branches out to.
    if (ok && inner && keeps_steady(head, pc)) ok = false;
    if (ok) {
      warm_[pc] = head;
      if (inner) warm_inner_.insert(pc);
      if (keeps_steady(head, pc)) warm_steady_.insert(pc);
      labels_.insert(pc + 8);  // where the warm copy leaves the loop
    }
  }
}

void Emitter::find_warm_regions(const std::vector<uint32_t>& order) {
  if (!use_held_ || code_.precise_slices() || code_.pgxp()) return;
  // The function's instructions as nodes (a branch or jump with its slot),
  // and where each may go next within the function. A call, a return or a
  // trap has no next node here: a call clears the held slots, and the rest
  // leave.
  std::map<uint32_t, std::vector<uint32_t>> next, prev;
  std::set<uint32_t> nodes(order.begin(), order.end());
  for (uint32_t a : order) {
    const Insn i = decode(code_.word(a));
    std::vector<uint32_t>& n = next[a];
    auto to = [&](uint32_t virt) {
      if ((virt & 0xE0000000u) == f_.seg && nodes.count(virt & kPhys)) n.push_back(virt & kPhys);
    };
    switch (i.kind) {
      case Kind::kBranch:
        to(branch_target(vpc(a), i));
        // `b` (BEQ of a register with itself, BGEZ of $0) never falls through.
        if (!((i.op == 0x04 && i.rs == i.rt) || (i.op == 0x01 && i.rs == 0 && i.rt == 0x01))) to(vpc(a + 8));
        break;
      case Kind::kJ:
        to(jump_target(vpc(a), i));
        break;
      case Kind::kJal: case Kind::kJalr: case Kind::kJr: case Kind::kSyscall: case Kind::kBreak:
      case Kind::kRfe: case Kind::kBad:
        break;
      default:
        to(vpc(a + 4));
        break;
    }
    for (uint32_t b : n) prev[b].push_back(a);
  }
  auto reach = [](uint32_t from, std::map<uint32_t, std::vector<uint32_t>>& edges) {
    std::set<uint32_t> seen{from};
    std::vector<uint32_t> work{from};
    while (!work.empty()) {
      const uint32_t a = work.back();
      work.pop_back();
      for (uint32_t b : edges[a])
        if (seen.insert(b).second) work.push_back(b);
    }
    return seen;
  };
  std::set<uint32_t> heads;
  for (uint32_t a : order) {
    const Insn i = decode(code_.word(a));
    uint32_t t;
    if (i.kind == Kind::kBranch)
      t = branch_target(vpc(a), i);
    else if (i.kind == Kind::kJ)
      t = jump_target(vpc(a), i);
    else
      continue;
    if ((t & 0xE0000000u) == f_.seg && (t & kPhys) <= a && nodes.count(t & kPhys)) heads.insert(t & kPhys);
  }
  std::set<uint32_t> warm_heads;
  for (const auto& [back, head] : warm_) warm_heads.insert(head);
  for (uint32_t h : heads) {
    if (warm_heads.count(h)) continue;  // a straight loop's copy runs it already
    const std::set<uint32_t> fwd = reach(h, next);
    const std::set<uint32_t> bwd = reach(h, prev);
    WarmRegion w;
    for (uint32_t a : fwd)
      if (bwd.count(a)) w.nodes.insert(a);
    bool ok = true;
    std::vector<uint32_t> latches;
    for (uint32_t a : w.nodes) {
      const Insn i = decode(code_.word(a));
      if (!(has_slot(i.kind) ? keeps_steady(a, a) : keeps_steady(a, a - 4))) ok = false;
      if (islands_.count(a) || (has_slot(i.kind) && islands_.count(a + 4))) ok = false;
      if (leave_.count(a)) ok = false;  // a wait left to the interpreter
      uint32_t t = 0;
      if (i.kind == Kind::kBranch) t = branch_target(vpc(a), i);
      if (i.kind == Kind::kJ) t = jump_target(vpc(a), i);
      if (t && (t & 0xE0000000u) == f_.seg && (t & kPhys) == h) latches.push_back(a);
    }
    if (!ok || latches.empty() || w.nodes.size() < 2) continue;
    // The words on every path from the head to each latch: dominators
    // from the head over the whole function (a path may leave the cycle
    // and come back), as bit sets over the reachable nodes.
    std::vector<uint32_t> idx(fwd.begin(), fwd.end());
    std::map<uint32_t, std::size_t> at;
    for (std::size_t k = 0; k < idx.size(); ++k) at[idx[k]] = k;
    const std::size_t n = idx.size(), words = (n + 63) / 64;
    std::vector<uint64_t> dom(n * words, ~0ull);
    auto row = [&](std::size_t k) { return dom.data() + k * words; };
    std::fill(row(at[h]), row(at[h]) + words, 0ull);
    row(at[h])[at[h] / 64] |= 1ull << (at[h] % 64);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t k = 0; k < n; ++k) {
        if (idx[k] == h) continue;
        std::vector<uint64_t> v(words, ~0ull);
        bool any = false;
        for (uint32_t p : prev[idx[k]]) {
          const auto pi = at.find(p);
          if (pi == at.end()) continue;
          any = true;
          for (std::size_t q = 0; q < words; ++q) v[q] &= row(pi->second)[q];
        }
        if (!any) std::fill(v.begin(), v.end(), 0ull);
        v[k / 64] |= 1ull << (k % 64);
        if (!std::equal(v.begin(), v.end(), row(k))) {
          std::copy(v.begin(), v.end(), row(k));
          changed = true;
        }
      }
    }
    std::vector<uint64_t> all(words, ~0ull);
    for (uint32_t l : latches)
      for (std::size_t q = 0; q < words; ++q) all[q] &= row(at[l])[q];
    std::set<uint32_t> fetched;
    for (std::size_t k = 0; k < n; ++k)
      if ((all[k / 64] >> (k % 64)) & 1u) {
        fetched.insert(idx[k]);
        if (has_slot(decode(code_.word(idx[k])).kind)) fetched.insert(idx[k] + 4);
      }
    // A fill runs from the word fetched to its line's end.
    for (uint32_t a : w.nodes)
      for (uint32_t word : {a, a + 4}) {
        if (word != a && !has_slot(decode(code_.word(a)).kind)) continue;
        for (uint32_t m = word & ~15u; m <= word; m += 4)
          if (fetched.count(m)) {
            w.held.insert(word);
            break;
          }
      }
    // The copy's order: by address from the head round to it.
    for (auto it = w.nodes.lower_bound(h); it != w.nodes.end(); ++it) w.order.push_back(*it);
    for (auto it = w.nodes.begin(); *it != h; ++it) w.order.push_back(*it);
    if (regions_.size() >= 64) break;
    w.bit = static_cast<uint32_t>(regions_.size());
    for (std::size_t k = 0; k < w.order.size(); ++k) {
      const uint32_t a = w.order[k];
      const Insn i = decode(code_.word(a));
      uint32_t t = 0;
      if (i.kind == Kind::kBranch) t = branch_target(vpc(a), i) & kPhys;
      if (t && w.nodes.count(t)) w.labels.insert(t);
      const uint32_t ft = i.kind == Kind::kBranch ? a + 8 : a + 4;
      const uint32_t after = k + 1 < w.order.size() ? w.order[k + 1] : 0xFFFFFFFFu;
      if (w.nodes.count(ft) && ft != after) w.labels.insert(ft);
    }
    w.labels.erase(h);
    for (uint32_t l : latches) region_latch_[l] = h;
    regions_[h] = std::move(w);
  }
}

void Emitter::emit_region(uint32_t head, const WarmRegion& w) {
  // Where the copy places a label: a transfer's destination inside, and a
  // fall into an instruction the copy does not place next.
  const std::set<uint32_t>& labels = w.labels;
  region_ = &w;
  region_head_ = head;
  region_pos_.clear();
  for (std::size_t k = 0; k < w.order.size(); ++k) region_pos_[w.order[k]] = k;
  // A hot copy where nothing in the region stores (a store may call into
  // the run-time, which moves the clock's words and may drop the answers).
  hot_ok_ = use_held_;
  for (uint32_t a : w.nodes) {
    const Insn i = decode(code_.word(a));
    if (i.kind == Kind::kStore || (has_slot(i.kind) && decode(code_.word(a + 4)).kind == Kind::kStore)) hot_ok_ = false;
  }
  hot_need_.clear();
  rp_need_.clear();
  rc_placed_.clear();
  const std::size_t mark = out_.size();
  in_warm_ = true;
  steady_known_ = true;
  // The survey takes at each label what the jumps noted so far agree on (a
  // label no jump has reached yet: nothing pending, as after any branch
  // here, which the region's own instructions never leave), and goes over
  // the copy again until that stands: a jump with another state only ever
  // makes a label's state weaker. The hot copy's labels have the first
  // copy's states.
  auto state_at = [&](uint32_t label) {
    const auto& from = survey_ ? region_seen_ : region_in_;
    const auto in = from.find(std::make_pair(head, label));
    if (in != from.end()) return in->second;
    LoadState none;
    none.kind = survey_ ? LoadState::kNone : LoadState::kUnknown;
    return none;
  };
  uint64_t bound = 0;
  local_regs_.clear();
  locals_bad_ = hot_bad_ = false;
  bool locals = true;
  std::size_t hot_mark = 0;
  for (const char* prefix : {"R", "RP", "RH", "RP", "RH"}) {
    copy_ = prefix;
    hot_ = prefix[1] != 0;
    partial_ = prefix[1] == 'P';
    if (hot_ && !hot_ok_) break;
    if (partial_ && !hot_mark) {
      hot_mark = out_.size();
    } else if (partial_) {
      // The hot copies again, without locals, or not at all.
      if (hot_bad_ || !locals_bad_) break;
      out_.resize(hot_mark);
      locals = false;
      local_regs_.clear();
    }
    regs_local_ = hot_ && locals;
    hot_cycles_ = 0;
    place((region_label(prefix, head) + ":;\n").c_str());
    ld_ = state_at(head);
    forget_issue();
    since_load_ = 0;
    line_known_ = false;
    isc_check_ = false;
    bool falls = false;
    for (std::size_t k = 0; k < w.order.size(); ++k) {
      const uint32_t a = w.order[k];
      if (labels.count(a)) {
        if (pend_) line("/* %08X */", vpc(a));
        if (falls) note_in(region_seen_, a, head, ld_);
        ld_ = state_at(a);
        place((region_label(prefix, a) + ":;\n").c_str());
        line_known_ = false;
        isc_check_ = false;
        forget_issue();
        since_load_ = 0;
      }
      instruction(a);
      // Where it falls: on in the copy, to a label of the copy, or out.
      const Insn i = decode(code_.word(a));
      falls = !has_slot(i.kind) || i.kind == Kind::kBranch;
      if (!falls) continue;
      const uint32_t ft = i.kind == Kind::kBranch ? a + 8 : a + 4;
      const uint32_t after = k + 1 < w.order.size() ? w.order[k + 1] : 0xFFFFFFFFu;
      if (ft == after) continue;
      falls = false;
      if (w.nodes.count(ft)) {
        note_in(region_seen_, ft, head, ld_);
        const bool back = region_back(a, ft);
        if (hot_ && !back) {
          line("goto %s;", region_label(copy_, ft).c_str());
          continue;
        }
        // A fall from a branch took its check above (a hot copy's after its
        // own test of the bound).
        if (back && !(hot_ && has_slot(i.kind))) hot_back(ft);
        if (!has_slot(i.kind)) sync_regs();  // a branch's way out stored them
        line("goto %s;", region_label("R", ft).c_str());
      } else {
        sync_regs();
        const bool local = regs_local_;
        regs_local_ = false;
        if (f_.insns.count(ft) && !islands_.count(ft)) {
          note_jump(ft, ld_);
          line("%sgoto L_%08X;", enter(ft, known_, ks_).c_str(), ft);
        } else {
          exit_to(vpc(ft));
        }
        regs_local_ = local;
      }
    }
    bound = std::max(bound, hot_cycles_);
  }
  hot_ = partial_ = regs_local_ = false;
  copy_ = "R";
  if (hot_bad_) out_.resize(hot_mark);
  if (hot_ok_) {
    // The ways in: the cycles left before the next due check exceed a pass's
    // (and the partial copy's own needs are held); the full copy where every
    // line check of the first copy has found its word held.
    const std::string k = std::to_string(bound), all = held_terms(hot_need_), part = held_terms(rp_need_);
    const std::string ok = hot_bad_ ? "0" : "lim_ > " + k + "u && c < lim_ - " + k + "u" + part;
    std::string load, sync;
    for (uint32_t n : local_regs_) {
      load += " g" + std::to_string(n) + "_ = r[" + std::to_string(n) + "];";
      sync += "r[" + std::to_string(n) + "] = g" + std::to_string(n) + "_; ";
    }
    const std::pair<const char*, std::string> fill[] = {{"@HOTOK@", ok},
                                                         {"@HOTK@", k},
                                                         {"@HOTALL@", "1" + all},
                                                         {"@LOAD@", load},
                                                         {"@SYNC@", sync}};
    for (std::size_t at = out_.find('@', mark); at != std::string::npos; at = out_.find('@', at)) {
      bool done = false;
      for (const auto& [key, text] : fill)
        if (out_.compare(at, std::strlen(key), key) == 0) {
          out_.replace(at, std::strlen(key), text);
          at += text.size();
          done = true;
          break;
        }
      if (!done) ++at;
    }
  }
  in_warm_ = false;
  steady_known_ = false;
  region_ = nullptr;
}

void Emitter::function() {
  leave_ = interpreter_loops(code_, f_);
  steady_ = steady_loops(code_, f_, leave_);
  steady_in_.clear();
  {
    uint32_t id = 0;
    for (const auto& [back, l] : steady_) {
      ++id;
      for (uint32_t a : l.insns) {
        const auto [it, fresh] = steady_in_.emplace(a, id);
        if (!fresh) it->second = ~0u;
      }
    }
  }
  const std::size_t mark = out_.size();
  survey_ = true;
  emit_pass();
  out_.resize(mark);
  survey_ = false;
  label_in_ = seen_;
  warm_in_ = warm_seen_;
  region_in_ = region_seen_;
  for (const auto& [label, k] : seen_k_)
    if (k.ok) label_k_[label] = k.st;
  emit_pass();
  // The hot copies' guest registers this function names (loaded on every
  // way in before use): a compiler that keeps every local in memory (tcc)
  // pays at every call for each one declared.
  const std::size_t at = out_.find("@GREGS@", mark);
  if (at != std::string::npos) {
    std::string regs;
    for (uint32_t n = 1; n < 32; ++n) {
      const std::string name = "g" + std::to_string(n) + "_";
      bool used = false;
      for (std::size_t u = out_.find(name, at); u != std::string::npos && !used; u = out_.find(name, u + 1))
        used = !(std::isalnum(static_cast<unsigned char>(out_[u - 1])) || out_[u - 1] == '_');
      if (used) regs += (regs.empty() ? "" : ", ") + name + " = 0";
    }
    out_.replace(at, 7, regs.empty() ? "" : "  /* a hot copy's guest registers */\n  uint32_t " + regs + ";\n");
  }
}

void Emitter::emit_pass() {
  held_runs_ = 0;
  ld_ = LoadState{};
  line_known_ = false;
  isc_check_ = false;
  forget_issue();
  since_load_ = -1;
  in_warm_ = false;
  falls_in_ = false;
  islands_.clear();
  warm_.clear();
  warm_inner_.clear();
  warm_steady_.clear();
  regions_.clear();
  region_latch_.clear();
  // Islands: delay-slot words that are also jumped to, emitted on their own.
  for (uint32_t s : f_.slots)
    if (f_.insns.count(s)) islands_.insert(s);
  std::vector<uint32_t> order;
  for (uint32_t pc : f_.insns)
    if (!islands_.count(pc)) order.push_back(pc);
  // Labels: jump targets, and every instruction not reached by falling
  // through from the one emitted before it.
  labels_ = f_.labels;
  labels_.insert(hosted_.begin(), hosted_.end());
  for (uint32_t s : islands_) labels_.insert(s + 4);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const uint32_t pc = order[k];
    if (k == 0) {
      labels_.insert(pc);
      continue;
    }
    const uint32_t prev = order[k - 1];
    const Insn pi = decode(code_.word(prev));
    const bool falls = (has_slot(pi.kind) && pi.kind == Kind::kBranch && prev + 8 == pc) ||
                       (!has_slot(pi.kind) && pi.kind != Kind::kBreak && pi.kind != Kind::kRfe && prev + 4 == pc);
    if (!falls) labels_.insert(pc);
  }

  {
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t a : f_.insns) {
      lo = std::min(lo, a);
      hi = std::max(hi, a + 8);
    }
    use_held_ = f_.seg != kKseg1 && hi - lo <= 4096;
  }
  find_warm_loops(order);
  find_warm_regions(order);
  // A branch's fall-through is where an interrupt taken there resumes.
  if (survey_) soft_.clear();
  for (uint32_t pc : f_.insns) {
    const Insn bi = decode(code_.word(pc));
    if (bi.kind != Kind::kBranch || !f_.insns.count(pc + 8) || islands_.count(pc + 8) || islands_.count(pc)) continue;
    bool soft = !labels_.count(pc + 8) && !code_.precise_slices();
    for (const auto& [back, head_pc] : warm_)
      if (pc + 8 >= head_pc && pc + 8 <= back + 8) soft = false;
    // A region's copy leaves for the general copy's labels without its facts.
    for (const auto& [head, w] : regions_)
      if (w.nodes.count(pc)) soft = false;
    if (soft && survey_) soft_.insert(pc + 8);
    labels_.insert(pc + 8);
  }

  char head[128];
  if (hosted_.empty())
    std::snprintf(head, sizeof head, "EXPORT void func_%08X(CPUState *cpu) {\n", vpc(f_.entry));
  else
    std::snprintf(head, sizeof head, "OV_NOINLINE void body_%08X(CPUState *cpu, uint32_t at) {\n", vpc(f_.entry));
  out_ += head;
  out_ += "  uint32_t *const r = cpu->gpr;\n  uint32_t c = 0;  /* cycles counted, not yet charged */\n"
          "  uint32_t ci_n = 0;  /* back edges taken */\n"
          "  int steady = ov_steady(cpu);\n"
          "  int kn_ = 0;  /* the issue state is the one the translator worked out */\n"
          "  int q_ = -1;  /* RAM in place: 1 yes, 0 no, -1 ask the run-time */\n"
          "  int h_ = 0;  /* code that may change the interrupt lines ran since the last check */\n"
          "  /* The clock's words, fetched from the record once. */\n"
          "  const uint64_t *const cc_ = ix ? ix->cycle_count : 0, *const ns_ = ix ? ix->next_service : 0;\n"
          "  const uint64_t *const sc_ = ix ? ix->service_count : 0;\n"
          "  const uint32_t *const cbt_ = ix ? ix->cycle_batch : 0, *const rq_ = ix ? ix->cycle_recip_q16 : 0;\n"
          "  uint64_t svc_ = ix ? *sc_ : 0;  /* device services at the last check */\n"
          "  uint64_t ls_ = 0, lsv_ = 0;  /* the slice gate's lease and the device services then */\n"
          "  (void)ls_; (void)lsv_;\n"
          "  uint32_t lim_ = 0;  /* below these counted cycles no check is due (0: ask) */\n"
          "  uint64_t nb_ = 0;  /* the cycle count and batch when lim_ was set */\n"
          "  uint32_t m_ = 0;  /* the RAM index mask, read when q_ is asked */\n"
          "  uint8_t *rb_ = 0;  /* the RAM, read when q_ is asked */\n"
          "  uint64_t sq_ = 0;  /* device services when q_ was asked */\n"
          "  int hk_ = 1;  /* a per-fetch hook was installed when q_ was asked */\n"
          "  uint32_t pa_, pk_;  /* a plain store's RAM index and its page's answer */\n"
          "  uint32_t lw_ = ~0u, lm_ = ~3u;  /* RAM found plain since q_ was asked, and its span's mask */\n"
          "  uintptr_t ho_ = 0;  /* the host address of that span's guest address 0 */\n"
          "  const int warm_ok = !cb->psx_cpu_step_boundary_enabled(1);  /* no per-fetch hook */\n";
  if (use_held_)
    out_ += "  /* cache slots known to hold this code, 64 a word (scalars: registers where the compiler can) */\n"
            "  uint64_t hd0_ = 0, hd1_ = 0, hd2_ = 0, hd3_ = 0, hd4_ = 0, hd5_ = 0, hd6_ = 0, hd7_ = 0;\n"
            "  uint64_t hd8_ = 0, hd9_ = 0, hd10_ = 0, hd11_ = 0, hd12_ = 0, hd13_ = 0, hd14_ = 0, hd15_ = 0;\n"
            "  /* runs whose lines are all held, a bit each */\n"
            "  uint64_t rh0_ = 0, rh1_ = 0, rh2_ = 0, rh3_ = 0;\n"
            "  /* cycles whose head ran since the slots were last cleared, a bit each */\n"
            "  uint64_t rv_ = 0;\n"
            "  uint32_t hl_ = 0;  /* a hot copy's bound on the counted cycles */\n"
            "@GREGS@";
  out_ += "  uint32_t *const last_store_pc = cb->g_debug_last_store_pc;\n";
  if (!steady_.empty()) out_ += "  uint32_t rx_ = 0;  /* the loop whose own entries made the state steady; 0 none */\n";
  if (!hosted_.empty()) {
    line("switch (at) {");
    for (std::size_t k = 0; k < hosted_.size(); ++k) {
      note_jump(hosted_[k], LoadState{});
      line("case %zu: goto L_%08X;", k + 1, hosted_[k]);
    }
    line("default: break;");
    line("}");
  }
  note_jump(f_.entry, LoadState{});
  line("goto L_%08X;", f_.entry);
  auto label_part = [&](uint32_t pc) {
    // A fall-through label reached by its branch's fall keeps every fact.
    if (labels_.count(pc) && falls_in_ && soft_.count(pc)) {
      char l[24];
      std::snprintf(l, sizeof l, "L_%08X:;\n", pc);
      place(l);
      steady_exit_check(pc);
      load_reg32_ = false;
      last32_ = false;
      zero_ = 0;
      steady_may_ = true;
    } else if (labels_.count(pc)) {
      char l[24];
      std::snprintf(l, sizeof l, "L_%08X:;\n", pc);
      place(l);
      if (const auto rg = regions_.find(pc); rg != regions_.end())
        cline("rv_ |= 0x%016llXull;  /* the cycle's head runs */", static_cast<unsigned long long>(1ull << rg->second.bit));
      steady_exit_check(pc);
      steady_may_ = true;
      if (falls_in_) {
        note_jump(pc, fall_state_);
        const std::string k = enter(pc, fall_known_, fall_ks_);
        if (!k.empty()) line("%s", k.c_str());
      }
      {
        const auto in = label_in_.find(pc);
        ld_ = in != label_in_.end() ? in->second : LoadState{};
      }
      line_known_ = false;
      isc_check_ = false;
      forget_issue();
      if (!survey_) {
        const auto k = label_k_.find(pc);
        if (k != label_k_.end()) {
          known_ = true;
          ks_ = k->second;
        }
      }
      since_load_ = 0;
      if (code_.precise_slices()) {
        // Under the gate's lease the block ends short of it and nothing the
        // gate decided on has changed, so the gate would decline again: the
        // block runs without asking (and the cycles stay counted here, as
        // charging them would only add them).
        const uint32_t n = block_length(pc);
        line("if (!(ls_ && *sc_ == lsv_ && !*cbt_ && OV_NOW() + %uu < ls_)) {", n);
        line("  FLUSH(); if (cb->psx_slice_block_impl(cpu, 0x%08Xu, %uu, 0)) goto out;", vpc(pc), n);
        line("  ls_ = lease_ ? *lease_ : 0; lsv_ = ls_ ? *sc_ : 0;");
        // Declined: the gate may have folded cycles (and so run the devices);
        // it ran no guest code, so the issue state stands.
        line("  CLOCKED();");
        line("}");
      }
    }
  };
  auto fall_part = [&](uint32_t pc, uint32_t next_emitted) {
    const Insn i = decode(code_.word(pc));
    uint32_t ft = 0;
    bool has_ft = false;
    if (i.kind == Kind::kBranch) {
      ft = pc + 8;
      has_ft = true;
    } else if (!has_slot(i.kind) && i.kind != Kind::kBreak && i.kind != Kind::kRfe) {
      ft = pc + 4;
      has_ft = true;
    }
    falls_in_ = false;
    if (!has_ft) return;
    if (ft == next_emitted && f_.insns.count(ft) && !islands_.count(ft)) {
      falls_in_ = true;
      fall_state_ = ld_;
      fall_known_ = known_;
      fall_ks_ = ks_;
      return;
    }
    if (f_.insns.count(ft)) {
      note_jump(ft, ld_);
      line("%sgoto L_%08X;", enter(ft, known_, ks_).c_str(), ft);
    }
    else
      exit_to(vpc(ft));
  };
  for (std::size_t k = 0; k < order.size();) {
    label_part(order[k]);
    std::size_t m = run_at(order, k);
    if (m)
      emit_run(order, k, m);
    else if (!(m = known_run(order, k)))
      instruction(order[k]), m = 1;
    fall_part(order[k + m - 1], k + m < order.size() ? order[k + m] : 0xFFFFFFFFu);
    k += m;
  }
  for (uint32_t s : islands_) {
    label_part(s);
    instruction(s);
    fall_part(s, 0xFFFFFFFFu);
  }
  for (const auto& [back, head_pc] : warm_) {
    char l[24];
    std::snprintf(l, sizeof l, "W_%08X:;\n", back);
    place(l);
    {
      const auto in = warm_in_.find(back);
      ld_ = in != warm_in_.end() ? in->second : LoadState{};
    }
    forget_issue();
    since_load_ = 0;
    line_known_ = true;
    isc_check_ = false;
    in_warm_ = true;
    steady_known_ = warm_steady_.count(back) != 0;
    std::vector<uint32_t> body;
    for (uint32_t a = head_pc; a <= back;) {
      body.push_back(a);
      const Insn i = decode(code_.word(a));
      a += has_slot(i.kind) ? 8 : 4;
    }
    for (std::size_t j = 0; j < body.size();) {
      std::size_t m = known_run(body, j);
      if (!m) instruction(body[j]), m = 1;
      j += m;
    }
    in_warm_ = false;
    steady_known_ = false;
    // The back edge falls through when not taken.
    if (f_.insns.count(back + 8)) {
      note_jump(back + 8, ld_);
      line("%sgoto L_%08X;", enter(back + 8, known_, ks_).c_str(), back + 8);
    }
    else
      exit_to(vpc(back + 8));
  }
  for (const auto& [head, w] : regions_) {
    if (!survey_) {
      emit_region(head, w);
      continue;
    }
    for (int round = 0; round < 16; ++round) {
      const auto before = region_seen_;
      emit_region(head, w);
      if (region_seen_.size() == before.size() &&
          std::equal(before.begin(), before.end(), region_seen_.begin(), [](const auto& x, const auto& y) {
            return x.first == y.first && x.second.kind == y.second.kind && x.second.reg == y.second.reg;
          }))
        break;
    }
  }
  place("out:\n  FLUSH();\n  COMMIT_PENDING();\n}\n\n");
  if (!hosted_.empty()) {
    char w[160];
    std::snprintf(w, sizeof w, "EXPORT void func_%08X(CPUState *cpu) { body_%08X(cpu, 0); }\n", vpc(f_.entry),
                  vpc(f_.entry));
    out_ += w;
    for (std::size_t k = 0; k < hosted_.size(); ++k) {
      std::snprintf(w, sizeof w, "EXPORT void func_%08X(CPUState *cpu) { body_%08X(cpu, %zu); }\n",
                    vpc(hosted_[k]), vpc(f_.entry), k + 1);
      out_ += w;
    }
    out_ += "\n";
  }
}

const char* const kPrelude = R"(/* Generated by kestralon-game from a captured overlay window. */
#include <stdint.h>
#include <string.h>
#include "psx_abi.h"
#include "overlay_codegen_hash.h"

#define EXPORT __attribute__((visibility("default")))

static PsxOverlayCallbacks *cb;
static const PsxOverlayInline *ix; /* guest RAM in place; null: never */
static const uint64_t *lease_; /* the slice gate's lease; null: a record without it */
/* The instruction cache's tags and per-fetch hooks; null: a record without them. */
static const uint32_t *ict_;
static void (*const *icb_)(CPUState *, uint32_t, uint64_t);
static const int *ich_;
static uint32_t pending_cycles; /* every function charges its own cycles */
/* Plain stores in place (see PsxOverlayInline): the run-time's page table, the
   executed pages, the watched words, the store count and the last-store
   tracking's switch. Without them every page reads 0 (the run-time's store). */
static const uint8_t ov_no_plain_[2048];
static const uint8_t *pp_ = ov_no_plain_;
static const uint32_t *xp_, *ww_;
static uint64_t *stc_;
static const int *trk_;

EXPORT uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_TAG; }
EXPORT void overlay_init(PsxOverlayCallbacks *table) { cb = table; }
EXPORT void overlay_init_inline(const PsxOverlayInline *record) {
  if (!record || record->version != PSX_OVERLAY_INLINE_VERSION ||
      record->size < offsetof(PsxOverlayInline, slice_lease)) return;
  ix = record;
  if (record->size >= offsetof(PsxOverlayInline, slice_lease) + sizeof record->slice_lease) lease_ = record->slice_lease;
  if (record->size >= offsetof(PsxOverlayInline, fetch_histogram) + sizeof record->fetch_histogram &&
      record->icache_tags && record->step_boundary && record->fetch_histogram) {
    ict_ = record->icache_tags;
    icb_ = record->step_boundary;
    ich_ = record->fetch_histogram;
  }
  if (record->size >= offsetof(PsxOverlayInline, track_last_store) + sizeof record->track_last_store &&
      record->plain_store_pages && record->exec_pages && record->watched_words && record->store_count &&
      record->track_last_store) {
    xp_ = record->exec_pages;
    ww_ = record->watched_words;
    stc_ = record->store_count;
    trk_ = record->track_last_store;
    pp_ = record->plain_store_pages;
  }
}
EXPORT void overlay_flush_cycles(void) {
  if (pending_cycles) {
    uint32_t n = pending_cycles;
    pending_cycles = 0;
    cb->overlay_cpu_charge(n);
  }
}

/* Cycles counted locally are charged before anything reads the clock (a
   charge may run the devices, so the run-time is asked again afterwards). */
#define FLUSH() do { if (c) { cb->overlay_cpu_charge(c); c = 0; CLOCKED(); } } while (0)
/* The timed loads' RAM step: the issue (a load shadow's free slot or a
   cycle), the base register leaves the shadow, the pending timed load
   rotates, then 5 cycles of latency, 7 when no load was pending. */
#define RAM_TIMING(base, dest) do { uint8_t *ls_ = cpu->load_stall; \
  const uint32_t k0_ = cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32; \
  if (ls_[k0_]) --ls_[k0_]; else ++c; \
  if (base) ls_[base] = 0; \
  const uint32_t p_ = cpu->load_reg <= 32 ? cpu->load_reg : 32; uint32_t k_; \
  if (((dest) & 31u) != p_) { ls_[p_] = (uint8_t)cpu->load_latency; cpu->last_load_reg = (uint8_t)p_; k_ = k0_ | (p_ & 31u); } \
  else { ls_[0] = (uint8_t)cpu->load_latency; cpu->last_load_reg = 0; k_ = k0_; } \
  cpu->load_reg = 32; ls_[k_ <= 32 ? k_ : 32] = 0; cpu->stall_check_reg = 0; cpu->load_latency = 5; \
  c += (cpu->last_load_reg & 0x20u) ? 7u : 5u; cpu->load_reg = (uint8_t)(dest); } while (0)
#define IOFLUSH(a) do { if (((a) & 0x1F800000u) == 0x1F800000u) FLUSH(); } while (0)
/* The issue step: a load's shadow absorbs the cycle or it is charged; the
   registers the instruction touches leave the shadow; the pending timed load
   rotates. */
#define ISSUE_BEGIN() do { uint8_t *sh_ = &cpu->load_stall[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32]; \
  if (*sh_) --*sh_; else ++c; } while (0)
#define CLR(n) cpu->load_stall[n] = 0
#define ISSUE_END() do { const uint32_t t_ = cpu->load_reg <= 32 ? cpu->load_reg : 32; \
  cpu->load_stall[t_] = (uint8_t)cpu->load_latency; cpu->last_load_reg = (uint8_t)t_; cpu->load_reg = 32; \
  cpu->stall_check_reg = (uint8_t)((t_ & 31u) | cpu->stall_check_reg); } while (0)
/* The load-delay slot: a loaded value lands after the next instruction. */
#define AGE() do { if (cpu->pending_load_reg) { if (!cpu->pending_load_armed) cpu->pending_load_armed = 1; \
  else { if (cpu->pending_load_reg < 32) r[cpu->pending_load_reg] = cpu->pending_load_value; r[0] = 0; \
  cpu->pending_load_reg = 0; cpu->pending_load_armed = 0; } } } while (0)
#define CANCEL(d) do { if (cpu->pending_load_reg == (d)) { cpu->pending_load_reg = 0; cpu->pending_load_armed = 0; } } while (0)
#define DELAY(rt, v) do { cpu->pending_load_reg = (rt); cpu->pending_load_value = (v); cpu->pending_load_armed = 0; } while (0)
#define DELAY_DYN(rt, v) do { if (cpu->pending_load_reg != 0 && cpu->pending_load_reg != (rt)) { \
  if (cpu->pending_load_reg < 32) r[cpu->pending_load_reg] = cpu->pending_load_value; r[0] = 0; } \
  DELAY(rt, v); } while (0)
#define COMMIT_PENDING() do { if (cpu->pending_load_reg) { if (cpu->pending_load_reg < 32) \
  r[cpu->pending_load_reg] = cpu->pending_load_value; r[0] = 0; cpu->pending_load_reg = 0; \
  cpu->pending_load_armed = 0; } } while (0)

/* The steady state of the issue step: no load's shadow, no timed load
   pending. Then an instruction's issue step only counts its cycle, and
   instructions that are neither loads nor calls keep the state (the
   register the issue consumes a shadow of, below 32, has none; the
   rotation writes the latency it already holds into entry 32). */
#if defined(__GNUC__) && !defined(__TINYC__)
#define OV_INLINE static inline __attribute__((always_inline))
#define OV_NOINLINE static __attribute__((noinline))
#else
#define OV_INLINE static
#define OV_NOINLINE static
#endif
/* Unaligned, aliasing loads of host words: gcc inlines a memcpy into one
   load, a may_alias type says the same without it; tcc inlines neither a
   memcpy nor a static function and has no strict aliasing, so there a plain
   load through a pointer, in a macro. */
#if defined(__TINYC__)
#define OV_LD16(p) (*(const uint16_t *)(const void *)(p))
#define OV_LD32(p) (*(const uint32_t *)(const void *)(p))
#define OV_LD64(p) (*(const uint64_t *)(const void *)(p))
#define OV_ST16(p, v) (*(uint16_t *)(void *)(p) = (v))
#define OV_ST32(p, v) (*(uint32_t *)(void *)(p) = (v))
#elif defined(__GNUC__)
typedef uint16_t ov_u16a_ __attribute__((may_alias, aligned(1)));
typedef uint32_t ov_u32a_ __attribute__((may_alias, aligned(1)));
typedef uint64_t ov_u64a_ __attribute__((may_alias, aligned(1)));
#define OV_LD16(p) (*(const ov_u16a_ *)(const void *)(p))
#define OV_LD32(p) (*(const ov_u32a_ *)(const void *)(p))
#define OV_LD64(p) (*(const ov_u64a_ *)(const void *)(p))
#define OV_ST16(p, v) (*(ov_u16a_ *)(void *)(p) = (v))
#define OV_ST32(p, v) (*(ov_u32a_ *)(void *)(p) = (v))
#else
static uint16_t ov_ld16_(const void *p) { uint16_t v; memcpy(&v, p, 2); return v; }
static uint32_t ov_ld32_(const void *p) { uint32_t v; memcpy(&v, p, 4); return v; }
static uint64_t ov_ld64_(const void *p) { uint64_t v; memcpy(&v, p, 8); return v; }
#define OV_LD16(p) ov_ld16_(p)
#define OV_LD32(p) ov_ld32_(p)
#define OV_LD64(p) ov_ld64_(p)
static void ov_st16_(void *p, uint16_t v) { memcpy(p, &v, 2); }
static void ov_st32_(void *p, uint32_t v) { memcpy(p, &v, 4); }
#define OV_ST16(p, v) ov_st16_(p, v)
#define OV_ST32(p, v) ov_st32_(p, v)
#endif
#define OV_STEADY(cpu) ((cpu)->stall_check_reg < 32 && (cpu)->load_reg == 32 && (cpu)->last_load_reg == 32 && \
  (cpu)->load_stall[32] == (uint8_t)(cpu)->load_latency && \
  !(OV_LD64((cpu)->load_stall) | OV_LD64((cpu)->load_stall + 8) | OV_LD64((cpu)->load_stall + 16) | \
    OV_LD64((cpu)->load_stall + 24)))
#if defined(__TINYC__)
#define ov_steady(cpu) OV_STEADY(cpu)
#else
OV_INLINE int ov_steady(const CPUState *cpu) { return OV_STEADY(cpu); }
#endif
/* The steady state on the entries in m only (a loop's own, see the
   translator): the other entries may hold shadows the loop never names. */
OV_INLINE int ov_steady_in_(const CPUState *cpu, uint32_t m) {
  if (cpu->stall_check_reg >= 32 || !((m >> cpu->stall_check_reg) & 1u) || cpu->load_reg != 32 ||
      cpu->last_load_reg != 32 || cpu->load_stall[32] != (uint8_t)cpu->load_latency) return 0;
  for (uint32_t r = 0; r < 32; ++r)
    if (((m >> r) & 1u) && cpu->load_stall[r]) return 0;
  return 1;
}

/* Guest RAM in place: while the run-time says nothing watches or times RAM
   accesses otherwise (asked again after every call into it), an address in
   the RAM window is read and stored here. */
OV_INLINE int ov_quiet(uint32_t *mask, uint8_t **base, uint64_t *services, int *hook) {
  if (!ix) return 0;
  *services = *ix->service_count;
  *hook = cb->psx_cpu_step_boundary_enabled(1);
  if (!ix->quiet()) return 0;
  *mask = *ix->ram_mask;
  *base = *ix->ram;
  return 1;
}
#define QUIET() (q_ >= 0 ? q_ : (lw_ = ~0u, q_ = ov_quiet(&m_, &rb_, &sq_, &hk_)))
/* After a call into the run-time that may touch more than the clock. */
#define HOST() (q_ = -1, h_ = 1, ls_ = 0, lim_ = 0)
/* After a store the general way: one into the RAM window (a page holding
   compiled code, or the run-time not quiet) changes RAM and the code-change
   bookkeeping only. */
#define STORED(a) do { lim_ = 0; if ((a) >= 0xC0000000u || ((a) & 0x1F800000u)) HOST(); } while (0)
/* After a call that only moves the clock (a charge, a fetch through the cache
   model without a per-fetch hook, the multiply/divide unit): the answer
   stands unless a device service ran meanwhile. */
#define CLOCKED() do { lim_ = 0; if (q_ >= 0 && (hk_ || !sc_ || *sc_ != sq_)) q_ = -1; } while (0)
/* Whether an interrupt may have become pending since the last check: a
   device service ran (or one is due with the cycles counted here), or code
   that may change the interrupt lines ran. Without the clock (an older
   run-time) and with a scaled clock: every 256 cycles or 64th time round.
   The clock's words change only in calls into the run-time, and every such
   call clears `lim_`: while it is set (unscaled clock), no check is due below
   that many counted cycles, so a back edge reads nothing else (`h_` is set
   only with `lim_` cleared, and `lim_` only with `h_` clear). */
#define OV_DUE_ASK() (!rq_ || *rq_ != 0x10000u ? (c >= 256 || !(++ci_n & 63u)) \
  : (h_ || *sc_ != svc_ || c >= 0x40000000u || *cc_ + *cbt_ + c >= *ns_))
#define OV_DUE() (c >= lim_ && (OV_DUE_ASK() || \
  (lim_ = OV_CLOCK() ? (nb_ = *cc_ + *cbt_, ov_lim(*ns_, nb_)) : 0u, 0)))
/* The counted cycles at which the next device service is due (not due now). */
OV_INLINE uint32_t ov_lim(uint64_t service, uint64_t now) {
  const uint64_t d = service - now;
  return d < 0x40000000u ? (uint32_t)d : 0x40000000u;
}
/* The multiply/divide unit's timing with the clock in hand (unscaled): the
   present is the cycle count, the batch and the cycles counted here; a
   result ready one cycle later is absorbed, a later one stalls (the shadow
   of the register the next issue reads is used up first). While `lim_` is
   set, the clock is unscaled and its words are the ones `nb_` was read from. */
#define OV_CLOCK() (lim_ || (rq_ && *rq_ == 0x10000u))
#define OV_NOW() ((lim_ ? nb_ : *cc_ + *cbt_) + c)
#define MULDIV_SET(lat) do { if (OV_CLOCK()) cpu->muldiv_ready_cycle = OV_NOW() + (lat); \
  else { FLUSH(); cb->psx_muldiv_set(cpu, (lat)); CLOCKED(); } } while (0)
#define MULDIV_STALL() do { const uint64_t t_ = OV_CLOCK() ? OV_NOW() : 0, rd_ = cpu->muldiv_ready_cycle; \
  if (!OV_CLOCK() || (t_ < rd_ && rd_ - t_ > 0xFFFFu)) { FLUSH(); cb->psx_muldiv_stall(cpu); CLOCKED(); } \
  else if (t_ < rd_) { if (rd_ == t_ + 1) cpu->muldiv_ready_cycle = t_; else { const uint32_t h_ = (uint32_t)(rd_ - t_); \
    uint8_t *sh_ = &cpu->load_stall[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32]; \
    *sh_ = h_ >= *sh_ ? 0 : (uint8_t)(*sh_ - h_); c += h_; } } } while (0)
/* The GTE's busy time at a register transfer with the clock in hand
   (unscaled), as the run-time's stall and read take it: a GTE still busy
   costs the cycles left (a read's load latency is what is left), a free one
   nothing; the run-time answers when the clock is not in hand or the wait is
   long. */
#define GTE_STALL() do { const uint64_t t_ = OV_CLOCK() ? OV_NOW() : 0, rd_ = cpu->gte_ready_cycle; \
  if (!OV_CLOCK() || (t_ < rd_ && rd_ - t_ > 0xFFFFu)) { FLUSH(); cb->psx_gte_stall(cpu); CLOCKED(); } \
  else if (t_ < rd_) c += (uint32_t)(rd_ - t_); } while (0)
#define GTE_READ(dest) do { const uint64_t t_ = OV_CLOCK() ? OV_NOW() : 0, rd_ = cpu->gte_ready_cycle; \
  if (!OV_CLOCK() || (t_ < rd_ && rd_ - t_ > 0xFFFFu)) { FLUSH(); cb->psx_gte_read(cpu, (dest)); CLOCKED(); } \
  else { if (t_ < rd_) { cpu->load_latency = (uint32_t)(rd_ - t_); c += (uint32_t)(rd_ - t_); } \
    else cpu->load_latency = 0; cpu->load_reg = (dest); } } while (0)
#define HELD_CLEAR() (hd0_ = hd1_ = hd2_ = hd3_ = hd4_ = hd5_ = hd6_ = hd7_ = 0, \
  hd8_ = hd9_ = hd10_ = hd11_ = hd12_ = hd13_ = hd14_ = hd15_ = 0, rh0_ = rh1_ = rh2_ = rh3_ = 0, rv_ = 0)
#define CHECKED() do { h_ = 0; lim_ = 0; if (sc_) svc_ = *sc_; } while (0)
/* A fetch the cache model would answer at once (the line is there, no
   per-fetch hook is set): it costs nothing and changes nothing. */
#define IC_HIT(pc) (ict_ && ict_[((pc) >> 2) & 1023u] == (pc) && !*icb_ && !*ich_)
/* (The answer standing and quiet, the most common case, is one test.) */
#define IN_RAM(a) ((a) < 0xC0000000u && !((a) & 0x1F800000u) && (q_ > 0 || QUIET()))
#define RAM_AT(a) (rb_ + ((a) & 0x1FFFFFFFu & m_))
#define RAM8(a) ((uint32_t)*RAM_AT(a))
#define RAM16(a) ((uint32_t)OV_LD16(RAM_AT(a)))
#define RAM32(a) ((uint32_t)OV_LD32(RAM_AT(a)))
/* A store into RAM (asked quiet) that the run-time's store would make as its
   bytes and the store count alone is made here: the page allows it (1, or 2
   and the word is not watched), the page ran no code since its last store
   and the last store is not tracked. Else the run-time's store is offered it.
   Only host code changes any of that, and the RAM's answer is asked again
   after it (or, after the run-time's store, nothing found is kept), so what
   was found plain stays plain until then: the span of guest addresses `lw_`
   under the mask `lm_` (the whole page where the page says 1, else the 32
   words of one watched-word bitmap word where none of them is watched, else
   the word), whose bytes lie at `ho_` plus the address. While the answer
   stands (`q_` 1; asking again forgets the span) a store into the span needs
   none of the tests: the span keeps the address's segment bits, so it lies
   in the RAM window as the address found plain did. */
#define PLAIN_OK(p) (pk_ = pp_[(p) >> 12], pk_ && !*trk_ && !((xp_[(p) >> 17] >> (((p) >> 12) & 31u)) & 1u) && \
  (pk_ == 1u || !((ww_[(p) >> 7] >> (((p) >> 2) & 31u)) & 1u)))
#define PLAIN_SPAN(p, a) (lm_ = pk_ == 1u ? ~0xFFFu : !ww_[(p) >> 7] ? ~0x7Fu : ~3u, lw_ = (a) & lm_, \
  ho_ = (uintptr_t)rb_ + (p) - (a))
#define PLAIN_ST(a, put) (pa_ = (a) & 0x1FFFFFFFu & m_, \
  PLAIN_OK(pa_) && (PLAIN_SPAN(pa_, a), 1) && (put, ++*stc_, 1))
#define SPAN_HIT(a) (q_ > 0 && ((a) & lm_) == lw_)
#define SPAN8(a, v) (*(uint8_t *)(ho_ + (a)) = (uint8_t)(v), ++*stc_, 1)
#define SPAN16(a, v) (OV_ST16((uint8_t *)(ho_ + (a)), (uint16_t)(v)), ++*stc_, 1)
#define SPAN32(a, v) (OV_ST32((uint8_t *)(ho_ + (a)), (uint32_t)(v)), ++*stc_, 1)
/* The run-time's store (host code ran): nothing found plain is kept. */
#define RT_ST(st) ((st) && (lw_ = ~0u, 1))
#define PUT8(v) (rb_[pa_] = (uint8_t)(v))
#define PUT16(v) OV_ST16(rb_ + pa_, (uint16_t)(v))
#define PUT32(v) OV_ST32(rb_ + pa_, (uint32_t)(v))

/* An address error: the guest's exception vector with EPC, BadVaddr and the
   cause set as the interpreter sets them. */
static void ov_address_error(CPUState *cpu, uint32_t pc, uint32_t bad, int store) {
  if (cpu->pending_load_reg != 0 && cpu->pending_load_reg < 32) cpu->gpr[cpu->pending_load_reg] = cpu->pending_load_value;
  cpu->gpr[0] = 0;
  cpu->pending_load_armed = 0;
  cpu->pending_load_reg = 0;
  cpu->cop0[8] = bad;
  cpu->cop0[13] = (cpu->cop0[13] & 0x7FFFFF83u) | (store ? 0x14u : 0x10u);
  cpu->cop0[14] = pc;
  cpu->cop0[12] = (cpu->cop0[12] & ~0x3Fu) | ((cpu->cop0[12] << 2) & 0x3Cu);
  cpu->pc = (cpu->cop0[12] & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
}

)";

uint32_t crc_of_ranges(const Code& code, const Function& f) {
  std::vector<uint8_t> bytes;
  for (const auto& r : f.ranges) {
    const uint8_t* p = code.bytes(r.first);
    bytes.insert(bytes.end(), p, p + r.second);
  }
  return crc32_compute(bytes.data(), bytes.size());
}

}  // namespace

std::vector<TranslatedUnit> translate_window(const CaptureWindow& window, const TranslateConfig& config) {
  std::vector<TranslatedUnit> units;
  const Code code(window, config);
  static const uint32_t kSegs[3] = {0, 0x80000000u, kKseg1};
  for (int s = 0; s < 3; ++s) {
    const uint32_t seg = kSegs[s];
    TranslatedUnit unit;
    unit.segment = seg;
    unit.region = window.start;
    // Entries: the window's dispatch entries, then every call target their
    // code reaches in the window.
    std::set<uint32_t> todo(window.entries[s].begin(), window.entries[s].end());
    std::set<uint32_t> seen;
    std::map<uint32_t, Function> functions;
    while (!todo.empty()) {
      const uint32_t e = *todo.begin();
      todo.erase(todo.begin());
      if (!seen.insert(e).second) continue;
      Function f;
      f.seg = seg;
      f.entry = e;
      if (!translatable(code, e)) {
        char why[96];
        std::snprintf(why, sizeof why, "%08X: the first instruction is left to the interpreter", seg | e);
        unit.dropped.push_back(why);
        continue;
      }
      explore(code, f);
      if (!make_ranges(code, f)) {
        char why[96];
        std::snprintf(why, sizeof why, "%08X: its code does not fit 16 checked ranges", seg | e);
        unit.dropped.push_back(why);
        continue;
      }
      for (uint32_t t : f.calls)
        if (!seen.count(t)) todo.insert(t);
      functions.emplace(e, std::move(f));
    }
    // No entry at the head of a loop left to the interpreter: its passes
    // would come back into compiled code each time round. Nor inside the
    // pass of a counting loop left whole (the way into it, in the middle of
    // its range, is often an entry of its own): the interpreter would hand
    // every pass over there and take it back at the back edge.
    {
      std::set<uint32_t> heads, inside;
      for (const auto& [e, f] : functions)
        for (const auto& [back, head] : interpreter_loops(code, f)) {
          heads.insert(head);
          if (counting_poll(code, f, head, back))
            for (uint32_t a = head + 4; a <= back + 4; a += 4) inside.insert(a);
        }
      for (uint32_t h : heads)
        if (functions.erase(h)) {
          char why[96];
          std::snprintf(why, sizeof why, "%08X: the head of a loop left to the interpreter", seg | h);
          unit.dropped.push_back(why);
        }
      for (uint32_t a : inside)
        if (functions.erase(a)) {
          char why[96];
          std::snprintf(why, sizeof why, "%08X: inside a loop left to the interpreter", seg | a);
          unit.dropped.push_back(why);
        }
    }
    if (functions.empty()) {
      if (!unit.dropped.empty()) units.push_back(std::move(unit));
      continue;
    }
    // The key names what was translated: the window's bytes, the entries and
    // the translator.
    std::string ident(kTranslatorVersion);
    ident.append(reinterpret_cast<const char*>(window.bytes.data()), window.bytes.size());
    for (const auto& [e, f] : functions) {
      ident.append(reinterpret_cast<const char*>(&e), 4);
      for (const auto& r : f.ranges) ident.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    for (const auto& p : config.patches) ident.append(reinterpret_cast<const char*>(&p), sizeof p);
    if (config.precise_slices) ident.append("precise-slices");
    if (config.pgxp) ident.append("pgxp");
    unit.key = crc32_compute(ident.data(), ident.size());
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X", unit.region, unit.key);
    unit.name = name;

    unit.c_source = kPrelude;
    char buf[160];
    unit.manifest = "# kestralon overlay provenance hosted-v1\n";
    std::snprintf(buf, sizeof buf, "# %s: window %08X, %zu bytes\nS %08X\n", kTranslatorVersion, window.start,
                  window.bytes.size(), seg);
    unit.manifest += buf;
    // Entries inside a larger entry's code whose code is all that entry's
    // (a return site, a loop resumed after an interrupt) share its body: the
    // same instructions from the same place do the same thing. Only an entry
    // whose own code was found whole (not cut at the size limit) is hosted,
    // so the shared body runs nothing outside the entry's checked ranges.
    std::map<uint32_t, std::vector<uint32_t>> hosted;  // root entry -> hosted entries
    std::set<uint32_t> is_hosted;
    {
      std::vector<uint32_t> by_size;
      for (const auto& [e, f] : functions) by_size.push_back(e);
      std::stable_sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
        return functions.at(a).insns.size() > functions.at(b).insns.size();
      });
      std::vector<uint32_t> roots;
      for (uint32_t e : by_size) {
        const Function& f = functions.at(e);
        const bool whole = f.insns.size() + f.slots.size() < kMaxFunctionWords;
        bool placed = false;
        for (uint32_t root : roots) {
          const Function& r = functions.at(root);
          if (whole && r.insns.count(e) &&
              std::includes(r.insns.begin(), r.insns.end(), f.insns.begin(), f.insns.end())) {
            hosted[root].push_back(e);
            is_hosted.insert(e);
            placed = true;
            break;
          }
        }
        if (!placed) roots.push_back(e);
      }
    }
    static const std::vector<uint32_t> kNone;
    std::set<uint32_t> entries;
    for (const auto& [e, f] : functions) entries.insert(e);
    for (const auto& [e, f] : functions) {
      if (!is_hosted.count(e)) {
        const auto h = hosted.find(e);
        Emitter(code, f, h == hosted.end() ? kNone : h->second, unit.c_source, entries).function();
      }
    }
    for (const auto& [e, f] : functions) {
      unit.functions.push_back(seg | e);
      std::snprintf(buf, sizeof buf, "F %08X %08X\n", seg | e, crc_of_ranges(code, f));
      unit.manifest += buf;
      for (const auto& r : f.ranges) {
        std::snprintf(buf, sizeof buf, "R %08X %X\n", 0x80000000u | r.first, r.second);
        unit.manifest += buf;
      }
    }
    units.push_back(std::move(unit));
  }
  return units;
}
