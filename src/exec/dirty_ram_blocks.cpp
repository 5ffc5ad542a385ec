// The interpreter's fast path: the blocks engine, which runs the decoded
// blocks of a page one after another without returning to the dispatcher.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/env_switch.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/interrupts_delivery.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"
#include "exec/dirty_ram_fast_quiet.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_step.h"
#include "exec/exec_links.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp_alu_lean.h"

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
// shadow left (the quiet run never starts one). With the overlay loader
// active, every transfer's target is offered to it as the quiet run offers
// it (a remembered miss counted goes on, anything else leaves the block to
// the caller's whole rule), a call goes on only where the callee's is a
// remembered miss (else the general step makes it), and the loop watch's
// arrivals are the caller's. Per block there remain its record, the lease, the
// instruction count's next stop (the guard or the dispatcher's debug poll),
// the deadline, the caller's stop address, the instruction cache (its answer kept per epoch, as the
// quiet run keeps it), and after its transfer the target's page and the
// loop watch's gate. The
// operations are jumped to through a table, one after the other, the
// transfer's own code last. Anything else leaves the block to the quiet run
// (before it: nothing done; after the transfer: as the quiet run leaves it).

namespace dirty_fast {

int s_poll_proof = -1;

namespace {

// The call at a to target (record o, its slot plain arithmetic) in the
// blocks engine, where it only goes on at a target on the call's page (not
// the caller's stop address) with no host code run (see
// dirty_ram_call_goes_on_at) and, with the overlay loader active (`loader`),
// the callee's dispatch a remembered miss, counted here as the dispatch at
// the callee counts it (the call itself offers the loader nothing: see
// overlay_loader_call_passes_by): the return address, the slot, and what the
// general step and the fast path's end do around the call (see
// watch_forget_at_call). false: nothing done, nothing counted (the general
// step makes the call). (Out of line: taken at few blocks, and the blocks
// engine's registers stay its own.)
[[gnu::noinline]] bool make_call(uint32_t* r, uint32_t a, uint32_t target, const Op* o, uint32_t stop_pc,
                                 WatchGate* watch, bool loader) {
  if (((target ^ a) >> 12) != 0 || target == stop_pc || !dirty_ram_call_goes_on_at(a, target)) return false;
  // (Counted before the call's effects: the count reads none of them, and a
  // pass log it may note into is dropped with the watch below.)
  if (loader && !overlay_loader_count_remembered_miss(target)) return false;
  r[31] = a + 8;
  const uint8_t* const b = reinterpret_cast<const uint8_t*>(&o[1].f);
  quiet_alu(r, b[0], b[1], b[2], b[3], o[1].imm);
  watch_forget_at_call(watch);
  return true;
}

// Whether a byte load of RAM is timed as the engine times a word load: no
// transfer holds the bus or runs, no poll-proof cycles.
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

// (Internal: left at a load, after the block's words before it.)
constexpr int kBlocksAtLoad = 2;

}  // namespace

// Runs blocks from q.a while the batch is empty (see above; the caller has
// checked the stretch's conditions). q's place, batch, lease and counts move
// as the quiet run moves them.
//
// (One copy per answer to whether the instruction cache is on and whether
// the caller's stop address lies on the page: both hold for the whole call,
// and the copies ask neither per block.)
//
// (Each transfer jumps to its slot from its own place: see BLOCKS_OWN_JUMPS.)
// A local kept in the named host register throughout (GCC on x86-64; others
// leave it to their allocator).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BLOCKS_PINNED(decl, reg) register decl asm(reg)
#else
#define BLOCKS_PINNED(decl, reg) decl
#endif
// (pg_lean_cpu: a PGXP copy for the lean rules in CPU mode, the switches'
// usual state, with their tests folded away; see run_blocks.)
template <bool icache, bool stop_here, bool pgxp, bool pg_lean_cpu>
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
  // A call (see make_call; the loop watch is not shown its arrival; with
  // the overlay loader the callee's remembered miss counted there), then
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
    if (__builtin_expect(!make_call(r, a, target, o, q.stop_pc, q.watch, q.loader), 0)) goto at_slot;
    exec_pgxp_report_alu(cpu, w, vs, vt);
  } else {
    if (__builtin_expect(!make_call(r, a, target, o, q.stop_pc, q.watch, q.loader), 0)) goto at_slot;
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
    // (With the overlay loader the watch's answer is the caller's, as in
    // the quiet run.)
    if (q.loader) goto transferred;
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
  // Last, as it counts: the overlay loader's answer for the target, a miss
  // it remembers and counts, or the caller's whole rule (as in the quiet
  // run).
  if (q.loader && !overlay_loader_count_remembered_miss(target)) goto transferred;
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

#undef BLOCKS_PINNED

// The copies run_blocks picks.
template int run_blocks_as<true, true, false, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<true, true, true, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<true, true, true, true>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<true, false, false, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<true, false, true, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<true, false, true, true>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<false, true, false, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<false, true, true, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<false, true, true, true>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<false, false, false, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<false, false, true, false>(CPUState*, uint32_t, QuietRun&);
template int run_blocks_as<false, false, true, true>(CPUState*, uint32_t, QuietRun&);

}  // namespace dirty_fast
