#include "core/psx_cycles.h"

#include <algorithm>

#include "base/env_switch.h"
#include "core/interrupts.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_idle_skip.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int g_event_step_conservative = 0;
int g_psx_guest_time_frozen = 0;
int g_psx_render_pass_active = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
uint32_t psx_cycle_sample_period = 0;
int g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
constexpr uint64_t kMaxDeadline = 0x4000;
constexpr uint64_t kWatchdogPeriod = 0x10000;
constexpr uint64_t kPcSamplePeriod = 0x100000;

uint64_t s_devices_synced_cycle = 0;
// The deadline was set from the devices' own answers while they stood at the
// clock, and no register access has happened since: until the deadline no
// device has an event, so bringing them to any earlier cycle is one step.
// Anything else that moves a device's next event earlier zeroes the deadline.
bool s_deadline_from_quiet_devices = false;
uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
void (*s_freeze_overrun)() = nullptr;
int s_uncharged_active = 0;
int s_uncharged_thawed = 0;
int s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint64_t s_next_cycle_sample = 0;
uint32_t s_net_pump_throttle = 0;

bool shadow_replay_active() { return *g_psx_links.exec->g_ls_replay_active != 0; }

bool deadline_reached() {
  return psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle;
}

// The earliest next event of the eight timed sources, every interrupt line
// counted; 0xFFFFFFFF when none has one.
uint32_t devices_next_event() {
  const PsxCoreLinks& l = g_psx_links;
  uint32_t next = interrupts_cycles_to_vblank();
  next = std::min(next, timers_cycles_to_irq(kNoEvent));
  next = std::min(next, l.cdrom->cdrom_cycles_to_irq(kNoEvent));
  next = std::min(next, l.source_gpu->source_gpu_runtime_cycles_to_event());
  next = std::min(next, l.gpu->gpu_queue_cycles_to_event());
  next = std::min(next, l.dma->dma_cycles_to_internal_event());
  next = std::min(next, l.sio->sio_cycles_to_irq(kNoEvent));
  next = std::min(next, psx_spu_sample_event_cycles_to_next());
  return next;
}

void advance_devices(uint32_t n) {
  const PsxCoreLinks& l = g_psx_links;
  l.sio->sio_advance(n);
  l.cdrom->cdrom_advance(n);
  l.source_gpu->source_gpu_runtime_advance();
  l.gpu->gpu_queue_service();
  l.dma->dma_advance(n);
  timers_advance(n);
  interrupts_advance_cycles(n);
  psx_spu_sample_event_service();
}

void run_scheduled_events() { interrupts_service_scheduled_events(); }

void set_deadline_from_devices() {
  s_deadline_from_quiet_devices = psx_cycle_count == s_devices_synced_cycle;
  uint64_t next = std::max<uint32_t>(devices_next_event(), 1);
  next = std::min(next, kMaxDeadline);
  if (psx_cycle_sample_period != 0 && s_next_cycle_sample > psx_cycle_count)
    next = std::min(next, s_next_cycle_sample - psx_cycle_count);
  psx_next_service_cycle = psx_cycle_count + next;
}

// Frozen time: devices stay where they are; only the deadline moves on. A
// scope past its limit either thaws (uncharged call) or reports its overrun
// once (render freeze).
void apply_frozen_rule() {
  psx_next_service_cycle = psx_cycle_count + kMaxDeadline;
  s_deadline_from_quiet_devices = false;
  if (s_freeze_limit == 0 || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
  if (s_uncharged_active) {
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    s_uncharged_thawed = 1;
    psx_next_service_cycle = 0;
  } else if (s_freeze_overrun) {
    void (*overrun)() = s_freeze_overrun;
    s_freeze_overrun = nullptr;
    overrun();
  }
}

void service_now() {
  if (g_plp_cycle_diag) ++g_plp_svc_calls;
  const uint64_t now = psx_cycle_count;
  psx_in_device_service = 1;

  if (now > s_devices_synced_cycle) {
    // Before the deadline the devices' earliest event lies beyond now (the
    // events run first can only fire an edge that was due, which puts the
    // deadline one cycle ahead): the walk below would take one step.
    const bool one_step =
        s_deadline_from_quiet_devices && psx_next_service_cycle != 0 && now < psx_next_service_cycle;
    psx_cycle_count = s_devices_synced_cycle;
    run_scheduled_events();
    if (one_step) {
      const uint32_t step = static_cast<uint32_t>(now - psx_cycle_count);
      psx_cycle_count = now;
      advance_devices(step);
      run_scheduled_events();
    }
    while (psx_cycle_count < now) {
      uint32_t next = std::max<uint32_t>(devices_next_event(), 1);
      uint32_t remaining = static_cast<uint32_t>(now - psx_cycle_count);
      uint32_t step = std::min(next, remaining);
      if (step == 0) step = 1;
      if (step == next && step > 1) {
        // Every device event lands on a one-cycle advance of its own.
        psx_cycle_count += step - 1;
        advance_devices(step - 1);
        psx_cycle_count += 1;
        advance_devices(1);
      } else {
        psx_cycle_count += step;
        advance_devices(step);
      }
      run_scheduled_events();
    }
    s_devices_synced_cycle = now;
  }

  if (psx_cycle_sample_period != 0 && psx_cycle_sample_hook) {
    const uint64_t period = psx_cycle_sample_period;
    if (s_next_cycle_sample == 0 || s_next_cycle_sample > now + period) {
      s_next_cycle_sample = now + period;
    } else if (now >= s_next_cycle_sample) {
      const uint64_t elapsed = now - s_next_cycle_sample;
      const uint64_t k = elapsed / period + 1;
      s_next_cycle_sample += k * period;
      psx_cycle_sample_hook(now, static_cast<uint32_t>(std::min<uint64_t>(k, 0xFFFFFFFFu)),
                            static_cast<uint32_t>(elapsed % period), s_next_cycle_sample);
    }
  }

  set_deadline_from_devices();
  psx_in_device_service = 0;

  if (now >= s_next_watchdog) {
    s_next_watchdog = now + kWatchdogPeriod;
    g_psx_links.debug->starvation_watchdog_check();
    if (g_psx_links.netplay->psx_netplay_active()) g_psx_links.netplay->psx_netplay_pump();
  }
  if (now >= s_next_pc_sample) {
    s_next_pc_sample = now + kPcSamplePeriod;
    g_psx_links.debug->starvation_ring_pc_sample();
  }
}

// The deadline test after cycles were added to the clock.
void service_if_due() {
  if (!psx_in_device_service && deadline_reached()) psx_devices_service_to_now();
}

// Empties the batch into the charge of n cycles: when both fit in 32 bits the
// charge grows by the batch, otherwise the batch goes to the clock first.
uint32_t fold_batch_into(uint32_t n) {
  if (g_psx_cyc_batch == 0) return n;
  const uint32_t batch = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (static_cast<uint64_t>(batch) + n <= 0xFFFFFFFFu) return batch + n;
  psx_cycle_count += batch;
  service_if_due();
  return n;
}

void net_pump_throttle(uint32_t n) {
  s_net_pump_throttle += n;
  if (s_net_pump_throttle > 0xFFFF) {
    s_net_pump_throttle = 0;
    if (g_psx_links.netplay->psx_netplay_active()) g_psx_links.netplay->psx_netplay_pump();
  }
}

// Conservative stepping: devices move one cycle at a time. If the switch goes
// off meanwhile, the rest moves in steps that end exactly at each vblank.
void step_conservatively(uint32_t n) {
  // Charges made by a device while it is being stepped are plain additions,
  // as during a service.
  const int outer = psx_in_device_service;
  psx_in_device_service = 1;
  run_scheduled_events();
  uint32_t rest = n;
  while (g_event_step_conservative && rest > 1) {
    psx_cycle_count += 1;
    advance_devices(1);
    run_scheduled_events();
    --rest;
  }
  if (!g_event_step_conservative) {
    for (;;) {
      uint32_t to_vblank = interrupts_cycles_to_vblank();
      if (to_vblank == 0 || to_vblank >= rest) break;
      psx_cycle_count += to_vblank;
      advance_devices(to_vblank);
      run_scheduled_events();
      rest -= to_vblank;
    }
  }
  psx_cycle_count += rest;
  advance_devices(rest);
  run_scheduled_events();
  psx_in_device_service = outer;
  psx_next_service_cycle = 0;
  s_devices_synced_cycle = psx_cycle_count;
}

void restore_from_save(const PsxCycleFreezeSave& save, bool clock_too) {
  if (clock_too) {
    psx_cycle_count = save.cycle_count;
    psx_next_service_cycle = save.next_service_cycle;
    s_deadline_from_quiet_devices = false;
  }
  g_psx_cyc_batch = save.batch;
  g_psx_cyc_batch_limit = save.batch_limit;
  psx_in_device_service = static_cast<int>(save.in_device_service);
}

void fill_save(PsxCycleFreezeSave* save) {
  save->cycle_count = psx_cycle_count;
  save->next_service_cycle = psx_next_service_cycle;
  save->batch = g_psx_cyc_batch;
  save->batch_limit = g_psx_cyc_batch_limit;
  save->in_device_service = static_cast<uint32_t>(psx_in_device_service);
  psx_guest_cycle_scale_snapshot(&save->gcs_frac, &save->gcs_gate_open, &save->gcs_ram_gate_open);
}

void enter_frozen_scope(uint64_t limit) {
  s_freeze_start = psx_cycle_count;
  psx_next_service_cycle = psx_cycle_count + kMaxDeadline;
  s_deadline_from_quiet_devices = false;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_in_device_service = 0;
  s_freeze_limit = limit;
  g_psx_guest_time_frozen = 1;
}

}  // namespace

void psx_devices_service_to_now() {
  if (psx_in_device_service) return;
  if (g_psx_guest_time_frozen) {
    apply_frozen_rule();
    return;
  }
  service_now();
}

void psx_advance_cycles_full(uint32_t n) {
  n = fold_batch_into(n);
  if (n == 0) return;
  if (shadow_replay_active() || g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  service_if_due();
}

void psx_cyc_charge_full(uint32_t n) {
  if (n == 0) return;
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    const uint64_t t = static_cast<uint64_t>(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
    n = static_cast<uint32_t>(t >> 16);
    if (n == 0) return;
    if (!g_psx_gcs_batch) {
      psx_advance_cycles(n);
      return;
    }
  }
  if (shadow_replay_active() || g_event_step_conservative) {
    psx_advance_cycles_slow(fold_batch_into(n));
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  const uint32_t batch = g_psx_cyc_batch;
  if (batch == 0) {
    const uint32_t limit =
        psx_cycle_count >= psx_next_service_cycle
            ? 1
            : static_cast<uint32_t>(std::min<uint64_t>(psx_next_service_cycle - psx_cycle_count, 64));
    if (n < limit) {
      g_psx_cyc_batch = n;
      g_psx_cyc_batch_limit = limit;
      return;
    }
    psx_cycle_count += n;
    service_if_due();
    return;
  }
  const uint64_t sum = static_cast<uint64_t>(batch) + n;
  if (sum <= 0xFFFFFFFFu && sum < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = static_cast<uint32_t>(sum);
    return;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (sum > 0xFFFFFFFFu) {
    psx_cycle_count += batch;
    service_if_due();
    psx_cycle_count += n;
  } else {
    psx_cycle_count += sum;
  }
  service_if_due();
}

void psx_advance_cycles_slow(uint32_t n) {
  if (shadow_replay_active()) {
    // A replayed span only moves the clock inside a cycle-replay scope.
    if (s_cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (deadline_reached()) apply_frozen_rule();
    return;
  }
  if (g_event_step_conservative && !psx_in_device_service) {
    step_conservatively(n);
  } else {
    psx_cycle_count += n;
    service_if_due();
  }
  net_pump_throttle(n);
}

void psx_devices_mmio_accessed() { s_deadline_from_quiet_devices = false; }

void psx_devices_mmio_sync() {
  if (g_psx_cyc_batch != 0) {
    const uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (shadow_replay_active() || g_event_step_conservative) {
      psx_advance_cycles_slow(batch);
    } else {
      psx_cycle_count += batch;
      service_if_due();
    }
  }
  if (g_psx_guest_time_frozen) {
    apply_frozen_rule();
    // An uncharged scope that thawed here owes the devices the time it ran.
    if (!g_psx_guest_time_frozen && !psx_in_device_service &&
        psx_cycle_count != s_devices_synced_cycle)
      service_now();
    return;
  }
  if (psx_cycle_count != s_devices_synced_cycle) {
    if (!psx_in_device_service) service_now();
    return;
  }
  // The access that follows may move a device's next event.
  set_deadline_from_devices();
}

uint32_t psx_idle_cycles_to_next_observable_event() {
  const PsxCoreLinks& l = g_psx_links;
  const uint32_t mask = i_mask;
  uint32_t next = interrupts_cycles_to_vblank();
  next = std::min(next, timers_cycles_to_irq(mask));
  next = std::min(next, l.cdrom->cdrom_cycles_to_irq(mask));
  next = std::min(next, l.dma->dma_cycles_to_deliverable_irq(mask));
  next = std::min(next, l.sio->sio_cycles_to_irq(mask));
  if (mask & (1u << 9)) next = std::min(next, psx_spu_sample_event_cycles_to_next());
  return std::max<uint32_t>(next, 1);
}

void psx_event_step_conservative_env_init() {
  g_event_step_conservative = psx::env_first("PSX_EVENT_STEP_CONSERVATIVE") == '1' ? 1 : 0;
}

void psx_cycles_reset_for_boot() {
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  psx_next_service_cycle = 0;
  s_deadline_from_quiet_devices = false;
  psx_in_device_service = 0;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore() {
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  s_devices_synced_cycle = psx_cycle_count;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  psx_idle_skip_resync(psx_cycle_count);
  g_psx_links.exec->dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_watchdog_fire() { g_psx_links.debug->starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire() { g_psx_links.debug->starvation_ring_pc_sample(); }

uint64_t psx_devices_synced_cycle() { return s_devices_synced_cycle; }

// ---- Guest time scopes ----------------------------------------------------

int psx_cycle_replay_begin(uint64_t count) {
  if (!shadow_replay_active() || s_cycle_replay_active) return 0;
  s_cycle_replay_live = psx_cycle_count;
  psx_cycle_count = count;
  s_cycle_replay_active = 1;
  return 1;
}

uint64_t psx_cycle_replay_end() {
  const uint64_t replayed = psx_cycle_count;
  if (s_cycle_replay_active) {
    psx_cycle_count = s_cycle_replay_live;
    s_cycle_replay_active = 0;
  }
  return replayed;
}

int psx_cycle_freeze_begin(PsxCycleFreezeSave* save, uint64_t limit, void (*overrun)()) {
  if (!save || g_psx_guest_time_frozen) return 0;
  fill_save(save);
  enter_frozen_scope(limit);
  s_freeze_overrun = overrun;
  g_psx_render_pass_active = 1;
  return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeSave* save) {
  g_psx_render_pass_active = 0;
  g_psx_guest_time_frozen = 0;
  s_freeze_overrun = nullptr;
  s_freeze_limit = 0;
  if (!save) return;
  // Guest time spent inside the freeze is discarded.
  restore_from_save(*save, true);
  psx_guest_cycle_scale_restore(save->gcs_frac, save->gcs_gate_open, save->gcs_ram_gate_open);
}

int psx_cycle_uncharged_begin(PsxCycleFreezeSave* save, uint64_t limit) {
  if (!save || g_psx_guest_time_frozen) return 0;
  fill_save(save);
  enter_frozen_scope(limit);
  s_freeze_overrun = nullptr;
  s_uncharged_active = 1;
  s_uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted() {
  if (!s_uncharged_active) return 0;
  return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(PsxCycleFreezeSave* save) {
  const bool thawed = s_uncharged_thawed != 0;
  g_psx_guest_time_frozen = 0;
  s_uncharged_active = 0;
  s_uncharged_thawed = 0;
  s_freeze_limit = 0;
  if (!save) return 0;
  restore_from_save(*save, !thawed);
  return thawed ? 0 : 1;
}
