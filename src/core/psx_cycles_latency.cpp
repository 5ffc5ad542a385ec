/*
 * Models units that finish on their own: a set call stores the cycle at which the unit is free,
 * and a stall or read call charges the clock up to it. Latencies are scaled once, when stored, so
 * the waits go to the clock unscaled. The stored cycles are absolute, so the open batch is folded
 * before each comparison.
 */
#include "core/psx_cycles_latency.h"

#include "core/psx_cycles.h"

namespace {

constexpr uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                        10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

constexpr uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0,  0, 7,  0, 0,  0,  0,  0,  5, 0,  0,  0,   // 0x00
    7,  7,  7, 18, 12, 0, 43, 0, 0,  0,  7,  16, 10, 0, 13, 0,  // 0x10
    29, 0,  0, 0,  0,  0, 0,  0, 4,  7,  16, 0,  0,  4, 4,  0,  // 0x20
    22, 0,  0, 0,  0,  0, 0,  0, 0,  0,  0,  0,  0,  4, 4,  38  // 0x30
};

// The present cycle with the batch folded in (which may service devices).
uint64_t now() {
  psx_advance_cycles(0);
  return psx_cycle_count;
}

// Shares its carried fraction with the batched charges. At scale 2 a latency of 37 gives 18 and
// carries 0x8000, and the next 37 gives 19.
uint32_t scaled(uint32_t latency) {
  if (g_psx_gcs_recip_q16 == 0x10000u) return latency;
  const uint64_t t = static_cast<uint64_t>(latency) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
  return static_cast<uint32_t>(t >> 16);
}

void charge(uint64_t n) {
  while (n > 0) {
    const uint32_t step = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(n);
    psx_advance_cycles(step);
    n -= step;
  }
}

}  // namespace

uint32_t psx_mult_latency_s(int32_t x) {
  // Setting bit 10 keeps the zero count at 21 or less, inside the table, and defined for 0. Both
  // 2047 and -2048 index 21 (7 cycles), while 2048 indexes 20 (10 cycles).
  const uint32_t v = static_cast<uint32_t>(x ^ (x >> 31)) | 0x400u;
  return PSX_MULT_TAB24[__builtin_clz(v)];
}

uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }

uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
  const uint64_t t = now();
  cpu->muldiv_ready_cycle = t + scaled(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
  const uint64_t t = now();
  const uint64_t ready = cpu->muldiv_ready_cycle;
  if (t >= ready) return;
  if (ready == t + 1) {
    // A single remaining cycle is absorbed.
    cpu->muldiv_ready_cycle = t;
    return;
  }
  const uint64_t h = ready - t;
  // The wait also uses up the pending load's stall: 5 cycles leave 3 of 8, and a longer wait
  // leaves 0.
  uint8_t& shadow = cpu->load_stall[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32];
  shadow = h >= shadow ? 0 : static_cast<uint8_t>(shadow - h);
  charge(h);
}

void psx_gte_set(CPUState* cpu, uint32_t latency) {
  const uint64_t t = now();
  if (t < cpu->gte_ready_cycle) charge(cpu->gte_ready_cycle - t);
  // The clock is read again because the wait above may have moved it past t.
  cpu->gte_ready_cycle = psx_cycle_count + scaled(latency);
}

void psx_gte_stall(CPUState* cpu) {
  const uint64_t t = now();
  if (t < cpu->gte_ready_cycle) charge(cpu->gte_ready_cycle - t);
}

void psx_gte_read(CPUState* cpu, uint8_t target) {
  const uint64_t t = now();
  if (t < cpu->gte_ready_cycle) {
    const uint64_t left = cpu->gte_ready_cycle - t;
    cpu->load_latency = static_cast<uint32_t>(left);
    charge(left);
  } else {
    cpu->load_latency = 0;
  }
  cpu->load_reg = target;
}
