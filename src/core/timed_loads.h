#pragma once
// Timed guest loads: a load's issue cycle, its latency and overlap with the
// following instructions, I/O wait states and DMA bus holds, then the read
// through the memory bus. Compiled code and the interpreter call them for
// loads that leave the interpreter's inline RAM path.
//
// `dest` is the destination register (0-31), `src_mask` has bit r set for
// every general register the load reads (its base register).
//
// The overlap model: a load's whole latency is charged when it executes. The
// instructions after it may then issue for free while the loaded value is
// not needed yet: each consumes one unit of `load_stall` of the register
// named by `stall_check_reg` instead of a cycle. An instruction that reads
// the loaded register ends the overlap. A load's countdown is committed into
// `load_stall` at the next issue boundary, or by the next timed load.

#include <cstdint>

#include "core/psx_abi.h"
#include "core/psx_cycles.h"

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask);
// A word load of I_STAT, I_MASK or a DMA register (a register poll) on the
// default model when it can only move the clock (reaching no deadline,
// bringing no device along) and the load state, and count, trace and log its
// read: made, exactly as psx_cyc_load_word_slow would make it, the value in
// *value, and 1. Otherwise 0 and nothing changed. The interpreter keeps what
// it knows of the machine across such a poll.
int psx_cyc_register_poll_quiet(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask,
                                uint32_t* value);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask);
// Charges a word load's timing without reading.
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dest,
                                   uint32_t src_mask);
// A word read for a GTE data register (LWC2); the GTE write is the caller's.
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);
// 1 when a word, half-word or byte load from the RAM window is, right now,
// exactly the default model's RAM step with nothing charged beyond it (load
// timing on, the reference model off, no bus hold, no poll-proof cycles, no
// load/store shadow or replay, no shard recording, no RAM read watch, the
// clock unscaled and not stepped cycle by cycle, no device service running):
// the issue step and rotation of issue_and_rotate, 5 cycles (7 when no load
// was pending) and the RAM's bytes. Only host code changes the answer.
int psx_timed_loads_ram_inline_ok();
// 1 unless PSX_LOAD_DELAY begins with "0" (read once).
int psx_load_delay_enabled();

// The load timing switch: -1 until first read, then 0 or 1. Shared with the
// interpreter, which times its inline RAM loads by it.
extern int g_psx_load_delay;
// The bus wait (cycles a load waits while a DMA transfer holds the bus) the
// last timed load was charged, until the read that follows takes it: the
// load/store recorder keeps it with the read.
extern uint32_t g_psx_load_bus_wait;
// psx_load_delay_enabled without the call once the switch has been read.
inline bool psx_load_delay_on() {
  return g_psx_load_delay >= 0 ? g_psx_load_delay != 0 : psx_load_delay_enabled() != 0;
}

// The finer model used while the cycle-exact reference GPU timing model owns
// timing: `width` 4, 2 or 1; a timing-only load reads nothing (0); an LWC2
// load has no general destination. Reads whose exact cycle the guest can
// observe bring every device to that cycle first.
uint32_t source_bus_load(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask,
                         uint32_t width, int timing_only, int lwc2);

// Reads the switches PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF again
// on their next use (the program reads them once; tests change them).
void psx_timed_loads_settings_reset();

// The RAM step of the timed loads for a word or half-word load from the RAM
// window with no DMA holding the bus and no poll-proof cycles: issue,
// dependency on the base register, rotation of the pending load, then the
// latency (5, plus 2 when no load was pending) as one scaled charge. The
// interpreter's inline path and the VSync-query acceleration time their RAM
// loads with the same rule.
// The rotation and latency half of that step, shared with the interpreter's
// inline loads (which decide themselves whether cycles are charged): the
// pending load becomes the previous one, `dest` the pending one, and the
// latency is 5, plus 2 when no load was pending. `scr` is the stall-check
// register the issue step used.
[[gnu::always_inline]] inline void psx_timed_load_rotate(CPUState* cpu, uint32_t scr, uint32_t dest,
                                                         bool charge) {
  if (cpu->load_reg == dest) cpu->load_reg = 0;
  const uint32_t t = cpu->load_reg <= 32 ? cpu->load_reg : 32;
  cpu->load_stall[t] = static_cast<uint8_t>(cpu->load_latency);
  cpu->last_load_reg = static_cast<uint8_t>(t);
  cpu->load_reg = 32;
  cpu->load_stall[(t & 31) | scr] = 0;
  cpu->stall_check_reg = 0;
  cpu->load_latency = 5;
  if (charge) psx_cyc_charge(t == 32 ? 7 : 5);
  cpu->load_reg = static_cast<uint8_t>(dest);
}

[[gnu::always_inline]] inline void psx_timed_load_ram_inline(CPUState* cpu, uint32_t base, uint32_t dest) {
  const uint32_t scr = cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32;
  uint8_t& shadow = cpu->load_stall[scr];
  if (shadow)
    --shadow;
  else
    psx_cyc_charge(1);
  if (base != 0 && base < 32) cpu->load_stall[base] = 0;
  psx_timed_load_rotate(cpu, scr, dest, true);
}
