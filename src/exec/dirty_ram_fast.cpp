// The interpreter's fast path: instructions decoded once per page of RAM,
// run with the same effects, in the same order, as the general step. This
// unit holds the general loop (dirty_ram_fast_run), its runner and the quiet
// run; the decoded pages are in dirty_ram_fast_page.h and
// dirty_ram_fast_decode.cpp, the blocks engine in dirty_ram_blocks.cpp, the
// loop watch in dirty_ram_fast_watch.{h,cpp}.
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
#include "core/io_poll_read.h"
#include "core/psx_cycles_latency.h"
#include "core/psx_video_timing.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"
#include "exec/dirty_ram_fast_page.h"
#include "exec/dirty_ram_fast_quiet.h"
#include "exec/dirty_ram_fast_watch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_step.h"
#include "exec/exec_links.h"
#include "exec/exec_sites.h"
#include "exec/overlay_loader.h"
#include "exec/pgxp_alu_lean.h"

namespace dirty_fast {

uint64_t s_host_epoch = 1;
int8_t s_store_hooks = -1;
Page* s_pages[kPages] = {};

namespace {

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

int s_blocks_switch = -1;

bool blocks_enabled() {
  if (s_blocks_switch < 0) s_blocks_switch = psx::env_first("PSX_INTERP_BLOCKS") != '0' ? 1 : 0;
  return s_blocks_switch != 0;
}

// Whether no register 0..31 has a load shadow left.
[[gnu::always_inline]] inline bool no_shadows(const uint8_t* ls) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ls));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ls + 16));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128())) == 0xFFFF;
}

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
  // (With the overlay loader, not where a check records where it is made:
  // the blocks engine makes no such record.)
  const bool blocks = q.blocks && q.chain_page != ~0u && (!q.loader || !g_psx_quiet_lease_records);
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
    if (address < 0xC0000000u && psx_io_poll_word(address & 0x1FFFFFFFu)) {
      // A register poll that can only move the clock and the load state
      // (psx_cyc_register_poll_quiet) reads and writes nothing else the run
      // holds: its checks not yet counted, its lease of quiet checks, the
      // readiness and page answers and the host epoch all stand after it.
      spill_load_state();
      uint32_t v;
      if (psx_cyc_register_poll_quiet(cpu, address, rt, 1u << base, &v)) {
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

}  // namespace dirty_fast

using namespace dirty_fast;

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
