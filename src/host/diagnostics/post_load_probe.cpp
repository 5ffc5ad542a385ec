// The post-load probe (see post_load_probe.h). Everything goes to standard
// error; the figures are differences since the previous probed vblank.
#include "host/diagnostics/post_load_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_host.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/load_accel.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_idle_skip.h"
#include "core/psx_links.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "host/session/host_session.h"
#include "host/present/host_time.h"
#include "render/gl/gl_renderer.h"

namespace {

// The message printed by post_load_probe_arm spells out 300 as text, so the two have to change
// together.
constexpr int kProbeVblanks = 300;
constexpr int kPcSlots = 8;

// -1 until the environment is read, then 0 or 1 for the rest of the process. The probe is active
// while s_post_load_probe_left is above 0.
int s_post_load_probe_enabled = -1;
int s_post_load_probe_left = 0;
int s_post_load_probe_i = 0;
uint64_t s_tot_swap = 0, s_tot_skip = 0, s_tot_dirty = 0, s_tot_gp0 = 0;
// A stall is a run of probed vblanks without new GP0 traffic; stall_run is its length so far.
int s_post_load_probe_in_stall = 0;
int s_post_load_probe_stall_run = 0;
// Two tables of distinct addresses with their hit counts, gathered during a stall. Only the first
// used entries are valid, and the counts line up with the addresses by index.
uint32_t s_stall_pc[kPcSlots], s_stall_pc_n[kPcSlots];
int s_stall_pc_used = 0;
uint32_t s_live_pc[kPcSlots], s_live_pc_n[kPcSlots];
int s_live_pc_used = 0;

// The counters whose per-vblank differences are printed.
struct Counters {
  uint64_t gp0, vb_raise, vb_deliver, vb_ack;
  uint64_t dirty_blocks, dirty_insns, dirty_pumps, stores;
  uint64_t chk[6];
  uint64_t cycles;
  uint64_t ci[6];
  uint64_t adv_calls, adv_sum, svc_calls;
  uint64_t idle_n, idle_cyc, hz_n, hz_cyc;
  uint64_t host_us;
};
// The counters as of the previous probed vblank. They are running totals, so the printed figures
// are differences between two snapshots.
Counters s_prev{};

// Vblank raises and deliveries are not counted by the core itself; the
// interrupt status edges are. A raise is a vblank bit that appears, a
// delivery an exception entry while it is pending.
uint64_t s_vb_raise = 0, s_vb_deliver = 0;
uint64_t s_prev_deliveries = 0;
uint32_t s_prev_istat = 0;

// Takes the vblank totals from the statics above, so note_vblank_edges has to run first or this
// vblank's edges would show up one line late.
void take(Counters& c) {
  c.gp0 = gpu_get_gp0_count();
  c.vb_raise = s_vb_raise;
  c.vb_deliver = s_vb_deliver;
  c.vb_ack = g_vblank_ack_count;
  c.dirty_blocks = g_dirty_ram_blocks_run;
  c.dirty_insns = g_dirty_ram_insns_run;
  c.dirty_pumps = g_dirty_pump_count;
  c.stores = g_guest_store_count;
  PsxCheckPathDiag chk{};
  psx_interrupt_check_path_diag(&chk);
  c.chk[0] = chk.entries;
  c.chk[1] = chk.fast_sr;
  c.chk[2] = chk.fast_none;
  c.chk[3] = chk.total_checks;
  c.chk[4] = chk.evaluations;
  c.chk[5] = chk.deliveries;
  c.cycles = psx_get_cycle_count();
  overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
  c.adv_calls = g_plp_adv_calls;
  c.adv_sum = g_plp_adv_sum;
  c.svc_calls = g_plp_svc_calls;
  c.idle_n = g_idle_skip_count;
  c.idle_cyc = g_idle_skip_cycles;
  psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cyc);
  const uint64_t f = psx_host_frequency();
  c.host_us = f ? psx_host_counter() * 1000000ull / f : 0;
}

void note_vblank_edges() {
  const uint64_t deliveries = psx_exception_deliveries();
  // Bit 0 of the interrupt status is the vblank. A bit that stays set between two calls is not a
  // new raise.
  if ((i_stat & 1u) && !(s_prev_istat & 1u)) ++s_vb_raise;
  // The pending bit is taken from the previous call, because by now the handler may have
  // acknowledged the interrupt. However many exceptions were delivered in between, a call counts
  // at most one.
  if (deliveries != s_prev_deliveries && (s_prev_istat & i_mask & 1u)) ++s_vb_deliver;
  s_prev_deliveries = deliveries;
  s_prev_istat = i_stat;
}

void count_pc(uint32_t* pcs, uint32_t* counts, int& used, uint32_t pc) {
  for (int i = 0; i < used; ++i) {
    if (pcs[i] == pc) {
      // The count stops at its maximum instead of wrapping to 0.
      if (counts[i] != 0xFFFFFFFFu) ++counts[i];
      return;
    }
  }
  // With the table full, an address not yet in it is dropped, so the printed list holds the first
  // eight distinct addresses and not necessarily the most frequent ones.
  if (used < kPcSlots) {
    pcs[used] = pc;
    counts[used] = 1;
    ++used;
  }
}

void print_pcs(const char* table, const char* label, const uint32_t* pcs, const uint32_t* counts, int used) {
  if (used == 0) return;
  std::fprintf(stderr, "post_load_probe %s (%s):", table, label);
  // The two escaped bytes are the UTF-8 multiplication sign, so an address seen 17 times prints as
  // 0x80010000 followed by that sign and 17.
  for (int i = 0; i < used; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pcs[i], counts[i]);
  std::fprintf(stderr, "\n");
}

// Setting the used counts to 0 is enough to empty both tables, since entries beyond them are never
// read.
void clear_stall() {
  s_post_load_probe_in_stall = 0;
  s_post_load_probe_stall_run = 0;
  s_stall_pc_used = 0;
  s_live_pc_used = 0;
}

// Yields 0 without a CPU or a read function, so a printed 0 can mean either that or a guest word
// that is really 0.
uint32_t guest_word(CPUState* cpu, uint32_t address) {
  return cpu && cpu->read_word ? cpu->read_word(address) : 0;
}

}  // namespace

void post_load_probe_arm() {
  if (s_post_load_probe_enabled < 0) {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    // Only a value that starts with 1 switches the probe on.
    s_post_load_probe_enabled = (v && v[0] == '1') ? 1 : 0;
  }
  if (!s_post_load_probe_enabled) {
    s_post_load_probe_left = 0;
    g_plp_cycle_diag = 0;
    return;
  }
  gl_renderer_present_probe_reset();
  // Arming during a running probe starts the full count again and drops the totals and the stall
  // gathered so far.
  s_post_load_probe_left = kProbeVblanks;
  s_post_load_probe_i = 0;
  s_tot_swap = s_tot_skip = s_tot_dirty = s_tot_gp0 = 0;
  clear_stall();
  g_plp_adv_calls = g_plp_adv_sum = 0;
  g_plp_adv_max_chunk = 0;
  g_plp_svc_calls = 0;
  g_plp_cycle_diag = 1;
  // The present status and delivery count become the edge baselines, so a vblank bit already set
  // when arming is not reported as a raise.
  s_prev_istat = i_stat;
  s_prev_deliveries = psx_exception_deliveries();
  // Taken after the g_plp_ counters were set to zero; the other way round, the first differences
  // would be computed from the old, larger values and wrap.
  take(s_prev);
  std::fprintf(stderr,
               "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void post_load_probe_on_vblank(int turbo, int presented) {
  if (s_post_load_probe_left <= 0) return;
  ++s_post_load_probe_i;
  // Counted down before the work, so the last probed vblank sees 0 here, prints its full line and
  // then the closing summary.
  --s_post_load_probe_left;
  const int n = s_post_load_probe_i;

  uint64_t skips = 0, swaps = 0, marks = 0;
  int forced = 0;
  gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
  s_tot_skip += skips;
  s_tot_swap += swaps;
  s_tot_dirty += marks;

  note_vblank_edges();
  Counters now{};
  take(now);
  const Counters& p = s_prev;
  const uint64_t gp0 = now.gp0 - p.gp0;
  s_tot_gp0 += gp0;
  const uint32_t max_chunk = g_plp_adv_max_chunk;
  // A maximum cannot be turned into a per-vblank figure by subtraction, so it is read and cleared
  // each time.
  g_plp_adv_max_chunk = 0;

  // Without a CPU the register figures below are all reported as 0 and the rest of the probe still
  // runs.
  CPUState* cpu = s_replay_cpu;
  const uint32_t pc = cpu ? cpu->pc : 0;
  const uint32_t ra = cpu ? cpu->gpr[31] : 0;
  const uint32_t sr = cpu ? cpu->cop0[12] : 0;
  const uint32_t cause = cpu ? cpu->cop0[13] : 0;
  const uint32_t tcb = cpu ? psx_sched_current_tcb(cpu) : 0;
  const uint32_t gp = cpu ? cpu->gpr[28] : 0;
  const int32_t gp9f8 = static_cast<int32_t>(guest_word(cpu, gp + 0x9F8));
  const int32_t gpa48 = static_cast<int32_t>(guest_word(cpu, gp + 0xA48));
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int rect_dirty = gl_renderer_present_rect_dirty(d.placed_x, d.placed_y, d.placed_width, d.placed_height);
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  const uint32_t irq_pc = psx_last_irq_check_pc();
  const uint32_t resume = psx_compiled_irq_resume_pc();
  // The debug link gives the address of the value, and that address may be null.
  const uint32_t* func_p = g_psx_links.debug->g_debug_current_func_addr;
  const uint32_t func = func_p ? *func_p : 0;
  PsxFreezeDiag fz{};
  psx_get_freeze_diag(&fz);

  bool full = true;
  // New GP0 words mean the guest is drawing again, so an open stall is summed up and closed.
  // Vblanks inside a stall leave full set, so each of them gets a line.
  if (gp0 > 0) {
    if (s_post_load_probe_in_stall) {
      std::fprintf(stderr,
                   "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                   "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                   n, s_post_load_probe_stall_run, irq_pc, resume, func, pc, ra, g_call_unit_depth,
                   g_psx_dispatch_depth);
      print_pcs("stall_pcs", "end", s_stall_pc, s_stall_pc_n, s_stall_pc_used);
      print_pcs("live_pcs", "end", s_live_pc, s_live_pc_n, s_live_pc_used);
      clear_stall();
    }
    // While drawing goes on, the line is printed for the first 32 vblanks, then for each multiple
    // of 15 (45, 60 and so on) and for the last one.
    full = n <= 32 || n % 15 == 0 || s_post_load_probe_left == 0;
  } else {
    ++s_post_load_probe_stall_run;
    s_post_load_probe_in_stall = 1;
    // The address of the last interrupt check is preferred, then the resume address, then the
    // current function; 0 means unknown and passes to the next. If all three are 0 nothing is
    // counted.
    const uint32_t stall_pc = irq_pc ? irq_pc : (resume ? resume : func);
    if (stall_pc) count_pc(s_stall_pc, s_stall_pc_n, s_stall_pc_used, stall_pc);
    if (pc) count_pc(s_live_pc, s_live_pc_n, s_live_pc_used, pc);
  }

  if (full) {
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
        "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
        "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
        "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
        "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
        "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
        "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
        "hz(n=%llu cyc=%llu)\n",
        n, pc, ra, irq_pc, resume, func, g_guest_last_store_addr, g_idle_skip_last_pc, g_call_unit_depth,
        g_psx_dispatch_depth, turbo, presented, static_cast<unsigned long long>(swaps),
        static_cast<unsigned long long>(skips), static_cast<unsigned long long>(marks), forced, rect_dirty,
        static_cast<unsigned>(d.placed_width), static_cast<unsigned>(d.placed_height),
        static_cast<unsigned>(d.placed_x), static_cast<unsigned>(d.placed_y), d.disabled, d.depth24,
        static_cast<unsigned long long>(gp0), cd.queued_active, cd.cmd, static_cast<int>(cd.delay), cd.reading,
        cd.read_delay, cdrom_xa_mode_enabled(), cdrom_savestate_cd_wait_active(),
        cdrom_savestate_boost_vblanks_remaining(), fz.in_exception, static_cast<int>(fz.cooldown_cycles_left),
        i_stat, i_mask, static_cast<unsigned long long>(now.vb_raise - p.vb_raise),
        static_cast<unsigned long long>(now.vb_deliver - p.vb_deliver),
        static_cast<unsigned long long>(now.vb_ack - p.vb_ack), tcb, gp9f8, gpa48,
        static_cast<unsigned long long>(now.dirty_blocks - p.dirty_blocks),
        static_cast<unsigned long long>(now.dirty_insns - p.dirty_insns),
        static_cast<unsigned long long>(now.dirty_pumps - p.dirty_pumps),
        static_cast<unsigned long long>(now.stores - p.stores), sr, (sr & 1u) ? 1 : 0, (sr & 0x400u) ? 1 : 0, cause,
        static_cast<unsigned long long>(now.cycles - p.cycles), static_cast<double>(now.host_us - p.host_us) / 1000.0,
        static_cast<unsigned long long>(now.chk[0] - p.chk[0]), static_cast<unsigned long long>(now.chk[1] - p.chk[1]),
        static_cast<unsigned long long>(now.chk[2] - p.chk[2]), static_cast<unsigned long long>(now.chk[3] - p.chk[3]),
        static_cast<unsigned long long>(now.chk[4] - p.chk[4]), static_cast<unsigned long long>(now.chk[5] - p.chk[5]),
        static_cast<unsigned long long>(now.ci[0] - p.ci[0]), static_cast<unsigned long long>(now.ci[1] - p.ci[1]),
        static_cast<unsigned long long>(now.ci[2] - p.ci[2]), static_cast<unsigned long long>(now.ci[3] - p.ci[3]),
        static_cast<unsigned long long>(now.ci[4] - p.ci[4]), static_cast<unsigned long long>(now.ci[5] - p.ci[5]),
        static_cast<unsigned long long>(now.adv_calls - p.adv_calls),
        static_cast<unsigned long long>(now.adv_sum - p.adv_sum), max_chunk,
        static_cast<unsigned long long>(now.svc_calls - p.svc_calls),
        static_cast<unsigned long long>(now.idle_n - p.idle_n), static_cast<unsigned long long>(now.idle_cyc - p.idle_cyc),
        static_cast<unsigned long long>(now.hz_n - p.hz_n), static_cast<unsigned long long>(now.hz_cyc - p.hz_cyc));
  }
  // Moved forward even when no line was printed, so a line covers one vblank and not the time
  // since the last line. It must stay after the print, because p refers to s_prev itself.
  s_prev = now;

  if (s_post_load_probe_left == 0) {
    // The probe ran out inside a stall, so no STALL_END line will come; the addresses gathered so
    // far are printed here instead.
    if (s_post_load_probe_in_stall) {
      print_pcs("stall_pcs", "done-still-stalled", s_stall_pc, s_stall_pc_n, s_stall_pc_used);
      print_pcs("live_pcs", "done-still-stalled", s_live_pc, s_live_pc_n, s_live_pc_used);
    }
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", n,
                 static_cast<unsigned long long>(s_tot_swap), static_cast<unsigned long long>(s_tot_skip),
                 static_cast<unsigned long long>(s_tot_dirty), static_cast<unsigned long long>(s_tot_gp0));
    // The cycle diagnostics switched on by post_load_probe_arm are needed only while vblanks are
    // being probed.
    g_plp_cycle_diag = 0;
  }
}

void post_load_probe_reset_for_tests() {
  // Back to -1, so the next arming reads the environment again.
  s_post_load_probe_enabled = -1;
  s_post_load_probe_left = 0;
  s_post_load_probe_i = 0;
  clear_stall();
  g_plp_cycle_diag = 0;
}
