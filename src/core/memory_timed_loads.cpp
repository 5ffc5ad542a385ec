// Timed guest loads (see timed_loads.h): the default model, and the finer
// model of the reference GPU timing profile.
//
// A load is charged in three parts: the issue cycle (or a free slot in the
// shadow of an earlier load), the latency before the read, and for I/O a
// tail after it, because a device is read two cycles before the end of the
// load. The part before the read goes into the clock first, so the device
// sees the access at the cycle the console's bus would present it.
#include <cstdlib>

#include "base/env_switch.h"
#include "core/data_shards.h"
#include "core/io_poll_read.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"

int g_psx_load_delay = -1;
uint32_t g_psx_load_bus_wait = 0;

namespace {

// The switches of one model, read on first use.
struct LoadSettings {
  bool read = false;
  bool mmio_wait = true;
  uint32_t poll_proof = 0;
};
LoadSettings s_default;
LoadSettings s_reference;

uint32_t poll_proof_from_env() {
  const long long v = psx::env_int("PSX_POLL_PROOF", 0);
  return v > 0 ? static_cast<uint32_t>(v > 0xFFFF ? 0xFFFF : v) : 0;
}

const LoadSettings& default_settings() {
  if (!s_default.read) {
    s_default.mmio_wait = psx::env_first("PSX_MMIO_WAIT") != '0';
    s_default.poll_proof = poll_proof_from_env();
    s_default.read = true;
  }
  return s_default;
}

// The reference model reads PSX_MMIO_WAIT as a number: 0, an empty or a
// non-numeric value switch the wait states off; unset keeps them on.
const LoadSettings& reference_settings() {
  if (!s_reference.read) {
    s_reference.mmio_wait = psx::env_get("PSX_MMIO_WAIT") == nullptr || psx::env_int("PSX_MMIO_WAIT", 0) != 0;
    s_reference.poll_proof = poll_proof_from_env();
    s_reference.read = true;
  }
  return s_reference;
}

inline uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }
inline bool in_ram_window(uint32_t address) { return (address & 0x1F800000u) == 0; }
inline bool in_scratchpad(uint32_t p) { return p >= 0x1F800000u && p <= 0x1F8003FFu; }
inline bool in_io(uint32_t p) { return p >= 0x1F801000u && p <= 0x1F802FFFu; }
inline bool in_cdrom(uint32_t p) { return p >= 0x1F801800u && p <= 0x1F80180Fu; }
inline bool in_spu(uint32_t p) { return p >= 0x1F801C00u && p <= 0x1F801FFFu; }

// The registers that answer with one wait cycle: GPU and MDEC ports, memory
// control, serial port, interrupt controller, DMA and root counters.
bool one_wait_register(uint32_t p) {
  return (p >= 0x1F801810u && p <= 0x1F801817u) || (p >= 0x1F801820u && p <= 0x1F801827u) ||
         (p >= 0x1F801000u && p <= 0x1F801023u) || (p >= 0x1F801040u && p <= 0x1F80105Fu) ||
         (p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F801080u && p <= 0x1F80113Fu);
}

// I/O wait states of the default model for a load of `width` bytes.
uint32_t io_wait(uint32_t p, uint32_t width) {
  if (in_spu(p)) return width == 4 ? 36 : 16;
  if (in_cdrom(p)) return width == 4 ? 24 : (width == 2 ? 12 : 6);
  return one_wait_register(p) ? 1 : 0;
}

inline bool reference_active() { return g_psx_links.source_gpu->source_gpu_runtime_active() != 0; }
inline bool shadow_replay_active() { return *g_psx_links.exec->g_ls_replay_active != 0; }

// The wait a load is charged while a DMA transfer holds the bus. A replay
// charges the wait the recorded read was charged: the DMA does not move
// while a replay runs.
inline uint32_t bus_penalty() {
  const uint32_t live = g_psx_links.dma->dma_cpu_read_penalty();
  if (shadow_replay_active()) return g_psx_links.exec->ls_replay_bus_wait(live);
  g_psx_load_bus_wait = live;
  return live;
}

// The scaling step of the batched charge, then a direct charge of the
// scaled amount (nothing when it scales to 0).
void scaled_direct_charge(uint32_t n) {
  if (n == 0) return;
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    n = psx_gcs_scaled(n);
    if (n == 0) return;
  }
  psx_advance_cycles(n);
}

inline void direct_charge(uint32_t n) {
  if (n) psx_advance_cycles(n);
}

inline uint32_t reg_index(uint32_t r) { return r <= 32 ? r : 32; }

// The dependency and rotation steps after the issue cycle (k0 the register
// whose overlap the issue used).
inline void rotate_after_issue(CPUState* cpu, uint32_t k0, uint32_t dest, uint32_t src_mask) {
  for (uint32_t m = src_mask & ~1u; m; m &= m - 1) cpu->load_stall[__builtin_ctz(m)] = 0;
  const uint32_t p = reg_index(cpu->load_reg);
  uint32_t k;
  if ((dest & 31) != p) {
    cpu->load_stall[p] = static_cast<uint8_t>(cpu->load_latency);
    cpu->last_load_reg = static_cast<uint8_t>(p);
    k = k0 | (p & 31);
  } else {
    // The pending load is overwritten before its value was used.
    cpu->load_stall[0] = static_cast<uint8_t>(cpu->load_latency);
    cpu->last_load_reg = 0;
    k = k0;
  }
  cpu->load_reg = 32;
  cpu->load_stall[reg_index(k)] = 0;
  cpu->stall_check_reg = 0;
}

// The issue, dependency and rotation steps shared by every non-LWC2 load.
void issue_and_rotate(CPUState* cpu, uint32_t dest, uint32_t src_mask) {
  const uint32_t k0 = reg_index(cpu->stall_check_reg);
  if (cpu->load_stall[k0])
    --cpu->load_stall[k0];
  else
    psx_cyc_charge(1);
  rotate_after_issue(cpu, k0, dest, src_mask);
}

// 2 when no load was pending before this one (bit 5 of last_load_reg).
inline uint32_t back_to_back_bonus(const CPUState* cpu) { return (cpu->last_load_reg & 0x20u) ? 2u : 0u; }

uint32_t plain_read(uint32_t address, uint32_t width) {
  if (width == 4) return psx_read_word(address);
  if (width == 2) return psx_read_half(address);
  return psx_read_byte(address);
}

// Whether a RAM-window read may go straight to RAM: nothing observes or
// replaces the access (no load/store shadow, replay, DMA, data-shard
// recording or RAM read watch).
bool direct_ram_read_ok(uint32_t address) {
  const PsxExecLink& x = *g_psx_links.exec;
  return address < 0xC0000000u && in_ram_window(address) && *x.g_ls_mode == 0 &&
         *x.g_ls_replay_active == 0 && *g_psx_links.dma->g_dma_exec_depth <= 0 && g_ds_recording == 0 &&
         *g_psx_links.debug->g_ram_read_watch_active == 0;
}

// The default model's word, half-word and byte loads.
uint32_t timed_load(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask, uint32_t width) {
  if (reference_active()) return source_bus_load(cpu, address, dest, src_mask, width, 0, 0);
  if (!psx_load_delay_enabled()) return plain_read(address, width);
  const LoadSettings& s = default_settings();
  issue_and_rotate(cpu, dest, src_mask);
  const uint32_t p = phys(address);
  if (in_scratchpad(p)) {
    cpu->load_latency = 0;
    cpu->load_reg = static_cast<uint8_t>(dest);
    return plain_read(address, width);
  }
  const uint32_t penalty = bus_penalty();
  const bool ram = in_ram_window(address);
  uint32_t t, o = 0;
  if (ram) {
    t = penalty + 5;
  } else if (in_io(p)) {
    t = penalty + (s.mmio_wait ? io_wait(p, width) : 0) + 2;
    o = 2;
  } else {
    t = penalty + 2;
  }
  cpu->load_latency = t;
  scaled_direct_charge(t + back_to_back_bonus(cpu) - o);
  cpu->load_reg = static_cast<uint8_t>(dest);
  if (ram && s.poll_proof && !shadow_replay_active()) scaled_direct_charge(s.poll_proof);
  uint32_t value;
  if (width == 1 && direct_ram_read_ok(address))
    value = g_psx_ram[address & g_psx_ram_mask];
  else if (!(o != 0 && width == 4 && psx_io_poll_word_read(address, &value)))
    value = plain_read(address, width);
  scaled_direct_charge(o);
  return value;
}

// The registers the guest polls, in a word load's reach of the timed loads
// (above the cached segments nothing is folded): the interrupt controller's
// I_STAT and I_MASK, and the DMA unit's words.
inline bool poll_word_register(uint32_t address) {
  return address < 0xC0000000u && psx_io_poll_word(address & 0x1FFFFFFFu);
}

// The guest's register polls (word loads of I_STAT or I_MASK, about twenty
// thousand a frame while a game waits for an interrupt, and of a DMA
// channel's registers while it waits for a transfer) taken whole when
// nothing but the clock, the load state and the read's own count, trace and
// log can come of them (see psx_cyc_register_poll_quiet); otherwise the
// general way.
[[gnu::noinline]] uint32_t register_poll_load(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask) {
  uint32_t value;
  if (psx_cyc_register_poll_quiet(cpu, address, dest, src_mask, &value)) return value;
  return timed_load(cpu, address, dest, src_mask, 4);
}

// Synchronised reads of the reference model: the guest can observe their
// exact cycle, so every device is brought to it first.
bool reference_synchronised(uint32_t address, uint32_t width, bool lwc2) {
  if (address >= 0xC0000000u) return false;
  const uint32_t p = phys(address);
  if (in_cdrom(p)) return true;
  if (lwc2) return false;
  return (p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F801080u && p <= 0x1F8010FFu) ||
         (width == 4 && p >= 0x1F801810u && p <= 0x1F801817u);
}

}  // namespace

int psx_load_delay_enabled() {
  if (g_psx_load_delay < 0) g_psx_load_delay = psx::env_first("PSX_LOAD_DELAY") == '0' ? 0 : 1;
  return g_psx_load_delay;
}

void psx_timed_loads_settings_reset() {
  g_psx_load_delay = -1;
  s_default = LoadSettings{};
  s_reference = LoadSettings{};
}

int psx_timed_loads_ram_inline_ok() {
  if (reference_active() || !psx_load_delay_on()) return 0;
  const LoadSettings& s = default_settings();
  // Address 0 stands for the RAM window: the test does not depend on where.
  return s.poll_proof == 0 && bus_penalty() == 0 && direct_ram_read_ok(0) && !shadow_replay_active() &&
         g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative && !psx_in_device_service;
}

// The issue cycle, the latency before the read and the batch the clock held
// go into the clock at once, which is what the batched issue charge, the
// direct charge and the synchronisation's fold of the batch do one after the
// other when none of them reaches the deadline and the clock is neither
// scaled nor stepped nor replayed nor in a device service; the
// synchronisation is the lazy one that brings no device along, and the tail
// of 2 cycles after the read reaches no deadline either. Everything is asked
// before anything is changed.
int psx_cyc_register_poll_quiet(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask,
                                uint32_t* value) {
  if (!poll_word_register(address) || reference_active() || !psx_load_delay_on() ||
      g_psx_gcs_recip_q16 != 0x10000u || g_event_step_conservative || psx_in_device_service ||
      shadow_replay_active() || !psx_io_poll_word_read_ok(address))
    return 0;
  const LoadSettings& s = default_settings();
  // I_STAT, I_MASK and the DMA registers answer with one wait cycle; the
  // tail of 2 cycles is charged after the read.
  const uint32_t t = bus_penalty() + (s.mmio_wait ? 1u : 0u) + 2;
  const uint32_t k0 = reg_index(cpu->stall_check_reg);
  const uint32_t issue = cpu->load_stall[k0] ? 0u : 1u;
  // The rotation makes the pending load the previous one: none pending (32)
  // is the back-to-back bonus.
  const uint32_t back_to_back = reg_index(cpu->load_reg) == 32 ? 2u : 0u;
  const uint64_t before = static_cast<uint64_t>(g_psx_cyc_batch) + issue + (t - 2) + back_to_back;
  // (Nothing at all to charge before the read leaves the batch as the
  // general way does.)
  if (!psx_devices_quiet_access(before, 2)) return 0;
  if (!issue) --cpu->load_stall[k0];
  rotate_after_issue(cpu, k0, dest, src_mask);
  cpu->load_latency = t;
  cpu->load_reg = static_cast<uint8_t>(dest);
  *value = psx_io_poll_word_read_synced(address);
  // The tail, as the direct charge takes one that reaches no deadline.
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += 2;
  return 1;
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask) {
  if (poll_word_register(address)) return register_poll_load(cpu, address, dest, src_mask);
  return timed_load(cpu, address, dest, src_mask, 4);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask) {
  return timed_load(cpu, address, dest, src_mask, 2);
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask) {
  return timed_load(cpu, address, dest, src_mask, 1);
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask) {
  if (reference_active()) {
    source_bus_load(cpu, address, dest, src_mask, 4, 1, 0);
    return;
  }
  if (!psx_load_delay_enabled()) return;
  const LoadSettings& s = default_settings();
  issue_and_rotate(cpu, dest, src_mask);
  const uint32_t p = phys(address);
  if (in_scratchpad(p)) {
    cpu->load_latency = 0;
    cpu->load_reg = static_cast<uint8_t>(dest);
    return;
  }
  const uint32_t penalty = bus_penalty();
  const bool ram = in_ram_window(address);
  uint32_t t;
  if (ram)
    t = penalty + 5;
  else if (in_io(p))
    t = penalty + (s.mmio_wait ? io_wait(p, 4) : 0) + 2;
  else
    t = penalty + 2;
  cpu->load_latency = t;
  scaled_direct_charge(t + back_to_back_bonus(cpu));
  cpu->load_reg = static_cast<uint8_t>(dest);
  if (ram && s.poll_proof && !shadow_replay_active()) scaled_direct_charge(s.poll_proof);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address) {
  if (reference_active()) return source_bus_load(cpu, address, 32, 0, 4, 0, 1);
  const LoadSettings& s = default_settings();
  // No issue charge and no rotation: the GTE load only ends an overlap.
  cpu->load_stall[reg_index(cpu->stall_check_reg)] = 0;
  cpu->stall_check_reg = 0;
  const uint32_t p = phys(address);
  if (in_scratchpad(p)) {
    cpu->load_reg = 32;
    cpu->load_latency = 0;
    return psx_read_word(address);
  }
  const bool ram = in_ram_window(address);
  const bool io = !ram && in_io(p);
  const uint32_t wait = ram ? 3 : (io ? (s.mmio_wait ? io_wait(p, 4) : 0) : 0);
  cpu->load_latency = bus_penalty() + wait + 1;
  scaled_direct_charge(cpu->load_latency + back_to_back_bonus(cpu) - (io ? 1 : 0));
  cpu->load_reg = 32;
  if (ram && s.poll_proof && !shadow_replay_active()) scaled_direct_charge(s.poll_proof);
  uint32_t value;
  const uint32_t index = address & g_psx_ram_mask;
  if (direct_ram_read_ok(address) && static_cast<uint64_t>(index) + 4 <= g_psx_ram_size) {
    value = static_cast<uint32_t>(g_psx_ram[index]) | static_cast<uint32_t>(g_psx_ram[index + 1]) << 8 |
            static_cast<uint32_t>(g_psx_ram[index + 2]) << 16 | static_cast<uint32_t>(g_psx_ram[index + 3]) << 24;
  } else {
    value = psx_read_word(address);
  }
  if (io) scaled_direct_charge(1);
  return value;
}

uint32_t source_bus_load(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask, uint32_t width,
                         int timing_only, int lwc2) {
  const LoadSettings& s = reference_settings();
  if (lwc2) {
    cpu->load_stall[reg_index(cpu->stall_check_reg)] = 0;
    cpu->stall_check_reg = 0;
  } else {
    if (!psx_load_delay_enabled()) return timing_only ? 0 : plain_read(address, width);
    issue_and_rotate(cpu, dest, src_mask);
  }
  const uint32_t p = phys(address);
  const bool ram = in_ram_window(address);
  uint32_t l = 0;
  if (in_scratchpad(p)) {
    cpu->load_latency = 0;
  } else {
    uint32_t o;
    if (ram)
      o = 7;
    else if (!s.mmio_wait)
      o = 4;
    else if (in_cdrom(p))
      o = 6 * width + 4;
    else if (in_spu(p))
      o = width == 4 ? 40 : 20;
    else if (one_wait_register(p))
      o = 5;
    else
      o = 4;
    const uint32_t lwc2_cut = lwc2 ? 1 : 0;
    const uint32_t big_l = bus_penalty() + o - lwc2_cut;
    cpu->load_latency = big_l - 2;
    const uint32_t charge_base = (cpu->last_load_reg & 0x20u) ? big_l : big_l - 2;
    l = in_io(p) ? 2 - lwc2_cut : 0;
    const bool sync = !timing_only && reference_synchronised(address, width, lwc2 != 0);
    if (sync) l = o - lwc2_cut - 2;
    direct_charge(charge_base > l ? charge_base - l : 0);
    if (sync) psx_devices_service_to_now();
  }
  cpu->load_reg = static_cast<uint8_t>(lwc2 ? 32 : dest);
  if (ram && s.poll_proof && !shadow_replay_active()) direct_charge(s.poll_proof);
  const uint32_t value = timing_only ? 0 : plain_read(address, width);
  direct_charge(l);
  return value;
}
