#include "core/psx_idle_skip.h"

#include <cstring>

#include "base/env_switch.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/traps.h"

int g_idle_skip_enabled = -1;
int g_idle_skip_ext = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

namespace {

constexpr int kNoCounterReg = -1;
constexpr int kNoPattern = -2;
constexpr uint32_t kMaxStreak = 1000000;
constexpr uint32_t kMaxQuantum = 0x8000;
constexpr uint64_t kMaxSkip = 1200000;
constexpr uint32_t kMaxEdges = 8;
constexpr int kMaxSites = 16;

// ---- Settings ----
void (*s_host_writer)(uint32_t, uint32_t) = nullptr;
int s_dummy_track_flag = 0;
const uint32_t s_no_store = 0xFFFFFFFFu;
int* s_track_flag = &s_dummy_track_flag;
const uint32_t* s_last_store_addr = &s_no_store;
const uint32_t* s_last_store_val = &s_no_store;
uint32_t s_sites[kMaxSites];
int s_site_count = 0;
int s_audited_only = 0;

// ---- The loop being followed ----
uint32_t s_tracked_pc = 0;
bool s_has_snapshot = false;
uint32_t s_regs[32];  // 1-31 used
uint32_t s_hi = 0, s_lo = 0;
uint32_t s_quantum = 0;
int s_progress_reg = kNoPattern;
int s_delta = 0;
int s_memory_progress = 0;
int64_t s_counter_addr = -1;  // expected memory counter address, -1 none
uint32_t s_counter_value = 0;
uint32_t s_streak = 0;
uint32_t s_edges = 0, s_last_edges = 0;
uint64_t s_clock = 0, s_stores = 0, s_ios = 0;

bool real_tracker() { return s_track_flag != &s_dummy_track_flag && s_last_store_addr != &s_no_store; }

bool is_site(uint32_t pc) {
  for (int i = 0; i < s_site_count; ++i)
    if (s_sites[i] == pc) return true;
  return false;
}

bool extension_on() {
  if (g_idle_skip_ext < 0) g_idle_skip_ext = psx::env_first("PSX_IDLE_SKIP_EXT") == '1' ? 1 : 0;
  return g_idle_skip_ext != 0;
}

void renew_counts() {
  s_clock = psx_get_cycle_count();
  s_stores = g_guest_store_count;
  s_ios = g_mmio_access_count;
}

void take_registers(const CPUState* cpu) {
  std::memcpy(s_regs, cpu->gpr, sizeof s_regs);
  s_hi = cpu->hi;
  s_lo = cpu->lo;
}

void reset_detector() {
  s_tracked_pc = 0;
  s_has_snapshot = false;
  s_streak = 0;
  s_quantum = 0;
  s_progress_reg = kNoPattern;
  s_delta = 0;
  s_memory_progress = 0;
  s_counter_addr = -1;
  s_edges = s_last_edges = 0;
}

void restart_tracking(uint32_t check_pc) {
  s_tracked_pc = check_pc;
  s_streak = 0;
  s_quantum = 0;
  s_has_snapshot = false;
  s_counter_addr = -1;
  s_edges = 0;
  renew_counts();
}

void clear_streak() {
  s_streak = 0;
  s_quantum = 0;
  s_progress_reg = kNoPattern;
  s_delta = 0;
  s_memory_progress = 0;
}

// A single aligned word store into guest RAM or the scratchpad.
bool counter_store_address(uint32_t address) {
  if (address == 0xFFFFFFFFu || (address & 3)) return false;
  const uint32_t p = address & 0x1FFFFFFFu;
  return (p & 0x1F800000u) == 0 || (p >= 0x1F800000u && p <= 0x1F8003FFu);
}

// Moves guest time over N passes when the streak allows it.
void try_skip(CPUState* cpu, uint32_t loop_pc) {
  if (s_streak < 4) return;
  if (s_last_edges != 0 && !s_memory_progress) return;
  const uint64_t quantum = s_quantum;
  // The next event the guest could observe, from the present (devices that
  // lag behind it answer from where they stand, and the distance is taken
  // from the clock).
  const uint64_t h = psx_idle_cycles_to_next_observable_event();
  if (quantum >= h) return;
  uint64_t n = s_last_edges != 0 ? (h - 1) / quantum : (h + quantum - 1) / quantum;
  if (s_progress_reg > 0) {
    const uint32_t value = cpu->gpr[s_progress_reg];
    const uint64_t limit = value < 2 ? 0 : value - 1;
    if (n > limit) n = limit;
  }
  if (s_memory_progress) {
    const uint64_t limit = s_counter_value < 2 ? 0 : s_counter_value - 1;
    if (n > limit) n = limit;
  }
  if (n == 0 || n * quantum > kMaxSkip) return;
  if (s_progress_reg > 0) cpu->gpr[s_progress_reg] -= static_cast<uint32_t>(n);
  if (s_memory_progress && s_host_writer)
    s_host_writer(static_cast<uint32_t>(s_counter_addr), s_counter_value - static_cast<uint32_t>(n));
  ++g_idle_skip_count;
  g_idle_skip_cycles += n * quantum;
  g_idle_skip_last_quantum = static_cast<uint32_t>(quantum);
  g_idle_skip_last_pc = loop_pc;
  psx_advance_cycles(static_cast<uint32_t>(n * quantum));
  s_streak = 0;
  take_registers(cpu);
  if (s_memory_progress)
    s_counter_value -= static_cast<uint32_t>(n);
  else
    s_counter_addr = -1;
  renew_counts();
}

}  // namespace

void psx_idle_skip_resync(uint64_t clock) {
  reset_detector();
  s_clock = clock;
  s_stores = g_guest_store_count;
  s_ios = g_mmio_access_count;
}

int psx_idle_skip_is_enabled() {
  if (g_idle_skip_enabled == 0) return 0;  // the common case, without asking netplay
  const PsxNetplayLink& net = *g_psx_links.netplay;
  if (net.psx_netplay_active() || net.psx_selfcheck_enabled()) return 0;
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx::env_first("PSX_IDLE_SKIP") == '1' ? 1 : 0;
  return g_idle_skip_enabled;
}

void psx_idle_skip_set_host_writer(void (*writer)(uint32_t, uint32_t)) { s_host_writer = writer; }

void psx_idle_skip_set_store_tracker(int* enable, uint32_t* last_address, uint32_t* last_value) {
  s_track_flag = enable ? enable : &s_dummy_track_flag;
  s_last_store_addr = last_address ? last_address : &s_no_store;
  s_last_store_val = last_value ? last_value : &s_no_store;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count) {
  s_site_count = 0;
  if (!sites || count < 0) return;
  for (int i = 0; i < count && s_site_count < kMaxSites; ++i) s_sites[s_site_count++] = sites[i];
}

void psx_idle_skip_set_audited_only(int on) {
  reset_detector();
  s_audited_only = on ? 1 : 0;
  if (s_audited_only) *s_track_flag = 0;
}

void psx_idle_note_check(CPUState* cpu, uint32_t check_pc) {
  const PsxExecLink& x = *g_psx_links.exec;
  if (*x.g_ls_replay_active || g_idle_note_suppress) return;
  if (!psx_idle_skip_is_enabled()) {
    if (s_audited_only) *s_track_flag = 0;
    return;
  }
  if (s_audited_only && !is_site(check_pc)) {
    if (s_tracked_pc != 0 || s_has_snapshot) reset_detector();
    return;
  }
  if (check_pc == 0) {
    s_tracked_pc = 0;
    s_streak = 0;
    s_has_snapshot = false;
    s_edges = 0;
    return;
  }
  if (psx_get_in_exception() || g_psx_call_bail || *x.g_precise_mode || *x.g_ls_mode != 0) {
    reset_detector();
    return;
  }

  const bool same = check_pc == s_tracked_pc;
  const uint32_t loop_pc = (s_tracked_pc != 0 && !same) ? s_tracked_pc : check_pc;
  const uint64_t stores = g_guest_store_count - s_stores;
  const bool io = g_mmio_access_count != s_ios;
  bool have_candidate = false;
  uint32_t cand_addr = 0, cand_value = 0;
  if (extension_on() && s_host_writer && real_tracker()) {
    *s_track_flag = 1;
    if (is_site(loop_pc)) {
      if (!same && s_tracked_pc != 0) {
        // Another check point inside the same pass.
        if (s_edges < kMaxEdges && !io) {
          ++s_edges;
          return;
        }
      } else if (stores == 1 && counter_store_address(*s_last_store_addr)) {
        have_candidate = true;
        cand_addr = *s_last_store_addr & 0x1FFFFFFFu;
        cand_value = *s_last_store_val;
      } else if (stores != 0) {
        restart_tracking(check_pc);
        return;
      }
    } else if (stores != 0) {
      restart_tracking(check_pc);
      return;
    }
  } else {
    *s_track_flag = 0;
    if (stores != 0) {
      restart_tracking(check_pc);
      return;
    }
  }

  if (!same) {
    restart_tracking(check_pc);
    return;
  }
  if (!s_has_snapshot) {
    if (io) {
      restart_tracking(check_pc);
      return;
    }
    take_registers(cpu);
    s_has_snapshot = true;
    s_counter_addr = have_candidate ? static_cast<int64_t>(cand_addr) : -1;
    s_counter_value = cand_value;
    s_streak = 0;
    s_last_edges = s_edges;
    s_quantum = 0;
    s_edges = 0;
    renew_counts();
    return;
  }
  if (io) {
    // A register access inside the loop: its result may change; follow it
    // afresh.
    restart_tracking(check_pc);
    return;
  }

  // One complete pass: what changed.
  bool usable = cpu->hi == s_hi && cpu->lo == s_lo;
  int progress = kNoCounterReg, changed = 0;
  for (int r = 1; r < 32 && usable; ++r) {
    if (cpu->gpr[r] == s_regs[r]) continue;
    if (++changed > 1 || cpu->gpr[r] != s_regs[r] - 1u) usable = false;
    progress = r;
  }
  int memory_progress = 0;
  if (usable) {
    const bool expected = s_counter_addr >= 0;
    if (have_candidate != expected) {
      usable = false;
    } else if (have_candidate) {
      usable = static_cast<int64_t>(cand_addr) == s_counter_addr && cand_value == s_counter_value - 1u &&
               cand_value > 1 && (progress == kNoCounterReg || cpu->gpr[progress] == cand_value);
      memory_progress = usable ? 1 : 0;
    }
  }
  const uint64_t clock = psx_get_cycle_count();
  const uint32_t quantum = static_cast<uint32_t>(clock - s_clock);
  if (!usable || quantum < 1 || quantum > kMaxQuantum) {
    clear_streak();
  } else {
    const int delta = progress == kNoCounterReg ? 0 : -1;
    if (s_streak == 0 || quantum != s_quantum || progress != s_progress_reg || delta != s_delta ||
        memory_progress != s_memory_progress || s_edges != s_last_edges) {
      s_streak = 1;
      s_quantum = quantum;
      s_progress_reg = progress;
      s_delta = delta;
      s_memory_progress = memory_progress;
    } else if (s_streak < kMaxStreak) {
      ++s_streak;
    }
  }
  s_counter_addr = have_candidate ? static_cast<int64_t>(cand_addr) : -1;
  s_counter_value = cand_value;
  s_last_edges = s_edges;
  take_registers(cpu);
  s_clock = clock;
  s_stores = g_guest_store_count;
  s_ios = g_mmio_access_count;
  s_edges = 0;

  try_skip(cpu, loop_pc);
}

void psx_idle_skip_state(PsxIdleSkipState* out) {
  if (!out) return;
  *out = PsxIdleSkipState{s_tracked_pc, s_has_snapshot ? 1 : 0, s_streak, s_quantum, s_progress_reg,
                          s_memory_progress, s_edges, s_last_edges};
}
