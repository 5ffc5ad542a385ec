#pragma once
// The guest clock and the device service.
//
// `psx_cycle_count` (CPU cycles) is the machine's only time base. Guest code
// charges the cycles it spends; when a charge reaches `psx_next_service_cycle`
// every timed device is brought up to the present in event-sized steps and the
// next deadline is taken from the devices' answers (at most 0x4000 ahead, so
// the periodic checks and the netplay pump are reached even when no device
// has an event). Cheap charges are gathered in a small batch that never hides
// a deadline crossing.
//
// The scopes at the bottom suspend guest time for a while: a render freeze
// (render passes re-running the game's drawing), an uncharged scope (a mod's
// call into a guest function) and a cycle-replay scope (the overlay shadow
// diff replaying a recorded span).

#include <cstdint>

#include "core/psx_links.h"

extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;  // 0 forces a service at the next charge
// Device services run so far (each may raise interrupts): compiled code that
// checks interrupts only where they may have become pending compares it.
extern uint64_t g_psx_service_count;
extern int psx_in_device_service;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern int g_event_step_conservative;
extern int g_psx_guest_time_frozen;
// 1 inside a render-transaction freeze; read by the bus, the renderers and the
// widescreen code.
extern int g_psx_render_pass_active;

// The guest cycle profiler's sample hook: (now, periods elapsed, remainder
// within the period, next due cycle). A period of 0 is off.
using PsxCycleSampleHook = void (*)(uint64_t now, uint32_t periods, uint32_t remainder,
                                    uint64_t next_due);
extern PsxCycleSampleHook psx_cycle_sample_hook;
extern uint32_t psx_cycle_sample_period;

// Post-load probe: when set, every service counts itself.
extern int g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
// The out-of-line direct charges while the diagnostics are on: calls, cycles
// and the largest single charge.
extern uint64_t g_plp_adv_calls;
extern uint64_t g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

// Guest cycle scale (see psx_cycles_scale.h): the reciprocal in Q16
// (0x10000 = scale 1), the carried fraction and the batch profile switch.
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;
extern int g_psx_gcs_batch;

// A charge of n cycles under a guest cycle scale other than 1: the scaled
// count, the carried fraction moved on.
inline uint32_t psx_gcs_scaled(uint32_t n) {
  const uint64_t t = static_cast<uint64_t>(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
  g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFFu);
  return static_cast<uint32_t>(t >> 16);
}

// Brings every device to the present and sets the next deadline. Frozen time
// only moves the deadline; during a service it does nothing.
void psx_devices_service_to_now();

// The first cycle, at or after the service deadline, at which a guest that
// reads no RAM the MDEC's output writes, only registers that hold their
// value between device events and none of the MDEC's registers or a DMA
// channel's address or count, and writes nothing, could see a device event
// (dma_cycles_to_seen_event): past the deadline only where the DMA unit's
// own event sets it, and at most 0x4000 cycles past it, so that every
// deadline a service would set meanwhile is a device event's. [*lo, *hi)
// is set to the RAM words (indices) the MDEC's output still writes ([0, 0)
// when none). The deadline itself otherwise.
uint64_t psx_seen_event_deadline(uint32_t* lo, uint32_t* hi);

// Direct charge: folds the batch, adds n, services when the deadline is 0 or
// reached. n = 0 with an empty batch does nothing. A charge that reaches no
// deadline (no replay, no conservative stepping) is taken here; everything
// else goes through psx_advance_cycles_full.
void psx_advance_cycles_full(uint32_t n);
inline void psx_advance_cycles(uint32_t n) {
  const uint64_t sum = static_cast<uint64_t>(g_psx_cyc_batch) + n;
  if (sum <= 0xFFFFFFFFu && psx_next_service_cycle != 0 &&
      psx_cycle_count + sum < psx_next_service_cycle && !g_event_step_conservative &&
      *g_psx_links.exec->g_ls_replay_active == 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += sum;
    return;
  }
  psx_advance_cycles_full(n);
}

// Scaled, batched charge of n > 0 cycles. A charge that fits the open batch
// (scale 1, no replay, no conservative stepping, no service running) is taken
// here; everything else goes through psx_cyc_charge_full.
void psx_cyc_charge_full(uint32_t n);
[[gnu::always_inline]] inline void psx_cyc_charge(uint32_t n) {
  const uint32_t batch = g_psx_cyc_batch;
  if (batch != 0) {
    if (static_cast<uint64_t>(batch) + n < g_psx_cyc_batch_limit && g_psx_gcs_recip_q16 == 0x10000u &&
        !psx_in_device_service && !g_event_step_conservative &&
        *g_psx_links.exec->g_ls_replay_active == 0) {
      g_psx_cyc_batch = batch + n;
      return;
    }
  } else if (n != 0 && g_psx_gcs_recip_q16 == 0x10000u && !psx_in_device_service &&
             !g_event_step_conservative && *g_psx_links.exec->g_ls_replay_active == 0 &&
             psx_cycle_count < psx_next_service_cycle) {
    // An empty batch opens with the room left before the deadline (at most
    // 64 cycles), as the full charge would open it.
    const uint64_t room = psx_next_service_cycle - psx_cycle_count;
    const uint32_t limit = room < 64 ? static_cast<uint32_t>(room) : 64u;
    if (n < limit) {
      g_psx_cyc_batch = n;
      g_psx_cyc_batch_limit = limit;
      return;
    }
  }
  psx_cyc_charge_full(n);
}

// The charge path while a load/store shadow replay is active or conservative
// stepping is on.
void psx_advance_cycles_slow(uint32_t n);

// The timed devices of the service as bits of a set, in service order.
inline constexpr uint32_t kPsxDevSio = 1u << 0;
inline constexpr uint32_t kPsxDevCdrom = 1u << 1;
inline constexpr uint32_t kPsxDevSourceGpu = 1u << 2;
inline constexpr uint32_t kPsxDevGpuQueue = 1u << 3;
inline constexpr uint32_t kPsxDevDma = 1u << 4;
inline constexpr uint32_t kPsxDevTimers = 1u << 5;
inline constexpr uint32_t kPsxDevVideo = 1u << 6;
inline constexpr uint32_t kPsxDevSpuSample = 1u << 7;
inline constexpr uint32_t kPsxDevAll = 0xFFu;
// DMA and the devices its transfers reach (the CD-ROM's sector buffer, the
// GPU and its queue): they move together.
inline constexpr uint32_t kPsxDevMedia = kPsxDevCdrom | kPsxDevSourceGpu | kPsxDevGpuQueue | kPsxDevDma;

// Before an I/O register access: folds the batch. Between two deadlines (no
// device event before the present) it brings only the devices in `touch` to
// the present and keeps the deadline from the devices' known events; the
// others catch up at the next service. Otherwise every device is serviced up
// to the present and asked for its next event. psx_devices_mmio_sync() is
// the same for every device.
void psx_devices_mmio_sync_for(uint32_t touch);
void psx_devices_mmio_sync();
// An access that reaches no device, made `before` cycles from the clock (the
// open batch among them), when the clock takes plain charges: when its
// synchronisation is the lazy one (psx_devices_mmio_sync_for(0) between two
// deadlines, with nothing to catch up) and `after` more cycles stay below the
// deadline it sets, the clock is moved to the access (the batch folded) and
// synchronised as that call would, and true. Otherwise false, nothing changed.
bool psx_devices_quiet_access(uint64_t before, uint32_t after);
// After an I/O register access that may have moved the next event of the
// devices in `moved` (they stand at the clock): they are asked again now.
// `sio_progress`: the access reached the serial port's registers, which may
// have moved a byte (its progress watch looks at the next synchronisation).
void psx_devices_mmio_accessed(uint32_t moved = kPsxDevAll, bool sio_progress = true);
// The cycle a device (one kPsxDev* bit) stands at.
uint64_t psx_device_synced_cycle(uint32_t device);
// Cycles from the present to a device's next event, from its `query` asked
// with `mask` while the device (and the clock) stands where it was last
// brought: 0 when the event is due, 0xFFFFFFFF for none.
uint32_t psx_device_cycles_to(uint32_t device, uint32_t (*query)(uint32_t mask), uint32_t mask);

// The present guest time including charges not yet folded into the clock.
inline uint64_t psx_get_cycle_count() { return psx_cycle_count + g_psx_cyc_batch; }

// Cycles until the next event the guest could observe (at least 1).
uint32_t psx_idle_cycles_to_next_observable_event();

void psx_event_step_conservative_env_init();
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();

// The cycle up to which every device has been advanced (the earliest of the
// devices' cycles).
uint64_t psx_devices_synced_cycle();

// What a caller of a freeze or uncharged scope keeps for its end.
struct PsxCycleFreezeSave {
  uint64_t cycle_count;
  uint64_t next_service_cycle;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t in_device_service;
  uint32_t gcs_frac;           // low 16 bits used
  uint32_t gcs_gate_open;
  uint32_t gcs_ram_gate_open;
};

int psx_cycle_replay_begin(uint64_t count);
uint64_t psx_cycle_replay_end();
int psx_cycle_freeze_begin(PsxCycleFreezeSave* save, uint64_t limit, void (*overrun)());
void psx_cycle_freeze_end(PsxCycleFreezeSave* save);
int psx_cycle_uncharged_begin(PsxCycleFreezeSave* save, uint64_t limit);
uint64_t psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(PsxCycleFreezeSave* save);
