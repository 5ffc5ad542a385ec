// The interpreter's fast path, shared by its units: the loop watch, which
// records a pass of a loop that only waits and repeats it (see
// dirty_ram_fast_watch.cpp). Private to the fast path's units.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "exec/dirty_ram_fast_quiet.h"
#include "exec/overlay_loader.h"

namespace dirty_fast {

// What the recorded pass read.
extern PsxIoReadLog s_pass_reads;
// The overlay loader's decisions over the recorded pass (with the loader
// active every transfer of the pass is offered to it).
extern OverlayPassDecisions s_pass_decisions;

namespace {

// Starts or stops recording what a pass reads and what the loader decides.
inline void pass_logs(bool on) {
  psx_io_read_log(on ? &s_pass_reads : nullptr);
  overlay_loader_pass_log(on ? &s_pass_decisions : nullptr);
}

}  // namespace

// The CPU's state where a recorded pass began, to compare with where it ended.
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

struct LoopWatch : WatchGate {
  // (head/from: the loop's head and the transfer that closes a pass; wait:
  // arrivals to let pass before arming again.)
  uint32_t backoff = 0;
  // At arming (the start of the recorded pass).
  uint64_t clock = 0, deadline = 0, device_gen = 0, insns_run = 0, check_room = 0;
  uint32_t n = 0, epoch = 0;
  // The cycles of the watched loop's last recorded pass (0: none yet).
  uint64_t pass_cycles = 0;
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

  // Arms the watch at the start of a pass to record.
  int arm(const CPUState* cpu, uint32_t count, uint32_t ep);
  // Leaves the loop it recorded, to look at it again after a longer wait.
  void back_off();
  // Whether the service deadline leaves room for a recorded pass and one
  // repeated after it (a pass as long as the last one recorded).
  bool room_to_repeat() const;
  // The watch moves to the loop closed by f at t: what was learnt of the
  // loop it leaves is kept, what is known of the new one taken back (a loop
  // not seen before is looked at from its second arrival).
  void move_to(uint32_t t, uint32_t f);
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
  int arrive(bool impure, bool muldiv, CPUState* cpu, uint32_t t, uint32_t f, uint32_t count, uint32_t ep);
};

}  // namespace dirty_fast
