#include "core/psx_cycles.h"

#include <algorithm>

#include <cstdio>

#include "base/env_switch.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_icache.h"
#include "core/psx_idle_skip.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
uint64_t g_psx_service_count = 0;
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
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
constexpr uint64_t kMaxDeadline = 0x4000;
constexpr uint64_t kWatchdogPeriod = 0x10000;
constexpr uint64_t kPcSamplePeriod = 0x100000;

// The eight timed sources in service order (the order in which a step
// advances them): serial port, CD-ROM, reference GPU model, GP0 queue, DMA,
// root counters, vertical blank, SPU sample clock.
enum Device : int {
  kSio, kCdrom, kSourceGpu, kGpuQueue, kDma, kTimers, kVideo, kSpuSample, kDeviceCount
};
constexpr uint64_t kNever = ~0ull;

// Each device stands at its own cycle. Between two deadlines no device has an
// event, so a device that nobody touches need not move: an I/O access brings
// only the devices it reaches to the present, the others catch up at the next
// service (one step, which leaves them as the same steps one by one would,
// since a device's advance adds up between its events).
uint64_t s_device_at[kDeviceCount] = {};
// The latest cycle any device was brought to; the devices in s_lagging stand
// before it.
uint64_t s_last_sync = 0;
uint32_t s_lagging = 0;
// The absolute cycle of each device's next event, as it answered when it last
// stood at the clock after anything that could move it (kNever: none), and
// the earliest of them. Valid while s_events_known.
uint64_t s_device_event[kDeviceCount] = {};
uint64_t s_event_min = kNever;
bool s_events_known = false;
// The serial port was reached since its progress was last looked at.
bool s_sio_unseen = false;
// Devices may lag (off under the comparison profiles, the reference GPU model,
// conservative stepping and PSX_LAZY_DEVICES=0: there every access brings
// every device to the present).
bool s_lazy_ok = false;
// PSX_DEVICE_EVENT_CHECK=1 (decided with s_lazy_ok).
bool s_check_events = false;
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

// One device's answer: cycles from the cycle it stands at to its next event
// (every interrupt line counted), 0xFFFFFFFF for none.
uint32_t query_device(int k) {
  const PsxCoreLinks& l = g_psx_links;
  switch (k) {
    case kSio: return l.sio->sio_cycles_to_irq(kNoEvent);
    case kCdrom: return l.cdrom->cdrom_cycles_to_irq(kNoEvent);
    case kSourceGpu: return l.source_gpu->source_gpu_runtime_cycles_to_event();
    case kGpuQueue: return l.gpu->gpu_queue_cycles_to_event();
    case kDma: return l.dma->dma_cycles_to_internal_event();
    case kTimers: return timers_cycles_to_irq(kNoEvent);
    case kVideo: return interrupts_cycles_to_vblank();
    default: return psx_spu_sample_event_cycles_to_next();
  }
}

// Advances one device by n cycles; the ones without a count read the clock,
// which the caller has set to the cycle they advance to.
void advance_device(int k, uint32_t n) {
  const PsxCoreLinks& l = g_psx_links;
  switch (k) {
    case kSio: l.sio->sio_advance(n); break;
    case kCdrom: l.cdrom->cdrom_advance(n); break;
    case kSourceGpu: l.source_gpu->source_gpu_runtime_advance(); break;
    case kGpuQueue: l.gpu->gpu_queue_service(); break;
    case kDma: l.dma->dma_advance(n); break;
    case kTimers: timers_advance(n); break;
    case kVideo: interrupts_advance_cycles(n); break;
    default: psx_spu_sample_event_service(); break;
  }
}

// The order in which the service asks the devices.
constexpr int kQueryOrder[kDeviceCount] = {kVideo, kTimers, kCdrom, kSourceGpu,
                                           kGpuQueue, kDma, kSio, kSpuSample};

// Every device one step of n cycles, in service order, to the clock. (The
// service runs this twice at every event: spelled out, without the switch.)
void advance_devices(uint32_t n) {
  static_assert(kSio == 0 && kCdrom == 1 && kSourceGpu == 2 && kGpuQueue == 3 && kDma == 4 &&
                    kTimers == 5 && kVideo == 6 && kSpuSample == 7,
                "service order");
  g_psx_links.sio->sio_advance(n);
  g_psx_links.cdrom->cdrom_advance(n);
  g_psx_links.source_gpu->source_gpu_runtime_advance();
  g_psx_links.gpu->gpu_queue_service();
  g_psx_links.dma->dma_advance(n);
  timers_advance(n);
  interrupts_advance_cycles(n);
  psx_spu_sample_event_service();
  for (uint64_t& at : s_device_at) at = psx_cycle_count;
}

// Every device of `set` asked, in kQueryOrder; each answer goes to
// take(device, answer).
template <typename Take>
[[gnu::always_inline]] inline void ask_devices(uint32_t set, Take take) {
  static_assert(kQueryOrder[0] == kVideo && kQueryOrder[1] == kTimers && kQueryOrder[2] == kCdrom &&
                    kQueryOrder[3] == kSourceGpu && kQueryOrder[4] == kGpuQueue && kQueryOrder[5] == kDma &&
                    kQueryOrder[6] == kSio && kQueryOrder[7] == kSpuSample,
                "query order");
  const PsxCoreLinks& l = g_psx_links;
  if (set & kPsxDevVideo) take(kVideo, interrupts_cycles_to_vblank());
  if (set & kPsxDevTimers) take(kTimers, timers_cycles_to_irq(kNoEvent));
  if (set & kPsxDevCdrom) take(kCdrom, l.cdrom->cdrom_cycles_to_irq(kNoEvent));
  if (set & kPsxDevSourceGpu) take(kSourceGpu, l.source_gpu->source_gpu_runtime_cycles_to_event());
  if (set & kPsxDevGpuQueue) take(kGpuQueue, l.gpu->gpu_queue_cycles_to_event());
  if (set & kPsxDevDma) take(kDma, l.dma->dma_cycles_to_internal_event());
  if (set & kPsxDevSio) take(kSio, l.sio->sio_cycles_to_irq(kNoEvent));
  if (set & kPsxDevSpuSample) take(kSpuSample, psx_spu_sample_event_cycles_to_next());
}

// Every device's answer, asked in kQueryOrder, into answers[device].
[[gnu::always_inline]] inline void query_devices(uint32_t answers[kDeviceCount], uint32_t set = kPsxDevAll) {
  ask_devices(set, [answers](int k, uint32_t answer) { answers[k] = answer; });
}

// Brings the devices of `set` that stand before t up to t, in service order,
// each in one step (no device has an event before t). The clock reads t
// meanwhile.
void bring_devices_to(uint64_t t, uint32_t set) {
  const uint64_t clock = psx_cycle_count;
  psx_cycle_count = t;
  for (uint32_t bits = set & kPsxDevAll; bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    if (s_device_at[k] >= t) continue;
    uint64_t left = t - s_device_at[k];
    while (left > 0xFFFFFFFFu) {
      advance_device(k, 0xFFFFFFFFu);
      left -= 0xFFFFFFFFu;
    }
    advance_device(k, static_cast<uint32_t>(left));
    s_device_at[k] = t;
  }
  psx_cycle_count = clock;
  s_lagging &= ~set;
}

void run_scheduled_events() { interrupts_service_scheduled_events(); }

bool lazy_devices_switch() {
  static const bool on = psx::env_first("PSX_LAZY_DEVICES") != '0';
  return on;
}
bool check_events_switch() {
  static const bool on = psx::env_first("PSX_DEVICE_EVENT_CHECK") == '1';
  return on;
}

void note_event_min() {
  static_assert(kDeviceCount == 8, "eight known events");
  const uint64_t* e = s_device_event;
  s_event_min = std::min(std::min(std::min(e[0], e[1]), std::min(e[2], e[3])),
                         std::min(std::min(e[4], e[5]), std::min(e[6], e[7])));
}

uint64_t absolute_event(uint64_t at, uint32_t answer) {
  return answer == kNoEvent ? kNever : at + answer;
}

// The deadline from the known events at `now`: the earliest (at least one
// cycle ahead), at most 0x4000 ahead. The profiler's sample points do not
// bring it nearer: outside precise slices a pending interrupt is taken at the
// check a service makes, so a service of the profiler's own would move where
// the guest takes it (the profiler samples at the first service past each
// point, weighing the periods passed).
inline uint64_t deadline_from_known_events(uint64_t now) {
  uint64_t next = s_event_min > now ? s_event_min - now : 0;
  next = std::min<uint64_t>(std::max<uint64_t>(next, 1), kMaxDeadline);
  return now + next;
}
inline void set_deadline_from_known_events() { psx_next_service_cycle = deadline_from_known_events(psx_cycle_count); }

// Asks the devices of `renew` (all standing at the clock) for their next
// events, in query order, keeping the known events of the others, then sets
// the deadline.
void set_deadline_from_devices(uint32_t renew = kPsxDevAll) {
  const uint64_t now = psx_cycle_count;
  s_lazy_ok = lazy_devices_switch() && !g_event_step_conservative &&
              !interrupts_raster_comparison_active() && !interrupts_field_clock_active() &&
              !g_psx_links.source_gpu->source_gpu_runtime_active();
  // Without the lazy rule every device is asked.
  if (!s_lazy_ok) renew = kPsxDevAll;
  // Each answer goes straight to its device's known event, and the earliest
  // is taken over all of them (with every device asked, that is the nearest
  // answer: an absolute event grows with its answer, and "none" stays last).
  ask_devices(renew, [now](int k, uint32_t answer) { s_device_event[k] = absolute_event(now, answer); });
  note_event_min();
  s_events_known = true;
  s_check_events = check_events_switch();
  set_deadline_from_known_events();
}

// PSX_DEVICE_EVENT_CHECK=1: every device is asked again (at the cycle it
// stands at) whenever the known events are used, and a difference halts.
void check_known_events() {
  const uint64_t clock = psx_cycle_count;
  const uint32_t batch = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  for (int k = 0; k < kDeviceCount; ++k) {
    psx_cycle_count = s_device_at[k];
    const uint64_t e = absolute_event(s_device_at[k], query_device(k));
    if (e != s_device_event[k]) {
      psx_cycle_count = clock;
      g_psx_cyc_batch = batch;
      char line[160];
      std::snprintf(line, sizeof line,
                    "device service: device %d moved its next event to %llu (known %llu)", k,
                    static_cast<unsigned long long>(e),
                    static_cast<unsigned long long>(s_device_event[k]));
      psx_fatal_halt(line);
    }
  }
  psx_cycle_count = clock;
  g_psx_cyc_batch = batch;
}

// Frozen time: devices stay where they are; only the deadline moves on. A
// scope past its limit either thaws (uncharged call) or reports its overrun
// once (render freeze).
void apply_frozen_rule() {
  psx_next_service_cycle = psx_cycle_count + kMaxDeadline;
  s_events_known = false;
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
  ++g_psx_service_count;
  // The devices asked for their next events at the end.
  uint32_t renew = kPsxDevAll;

  if (now > s_last_sync) {
    // Devices that an access left behind first join the others at the last
    // synchronisation (no event lies before it).
    if (s_lagging) bring_devices_to(s_last_sync, s_lagging);
    // The known events still hold while the deadline they set stands (a
    // device whose event moved outside an access clears the deadline) and
    // every device stands at the last synchronisation, where they were asked.
    const bool known = s_events_known && psx_next_service_cycle != 0;
    // Before the deadline, with none of them before now, the walk below would
    // take one step.
    const bool one_step = known && now < psx_next_service_cycle && now < s_event_min;
    psx_cycle_count = s_last_sync;
    run_scheduled_events();
    if (one_step) {
      const uint32_t step = static_cast<uint32_t>(now - psx_cycle_count);
      psx_cycle_count = now;
      advance_devices(step);
      run_scheduled_events();
    }
    // The first round of the walk starts where the devices were last asked,
    // so its nearest answer is the earliest known event; the rounds after it
    // ask again.
    bool ask = !known;
    bool asked = false;
    if (known && s_check_events && psx_cycle_count < now) check_known_events();
    while (psx_cycle_count < now) {
      uint32_t next = kNoEvent;
      if (ask) {
        uint32_t answers[kDeviceCount];
        query_devices(answers);
        for (uint32_t a : answers) next = std::min(next, a);
        asked = true;
      } else if (s_event_min != kNever) {
        next = s_event_min > psx_cycle_count
                   ? static_cast<uint32_t>(std::min<uint64_t>(s_event_min - psx_cycle_count, kNoEvent - 1))
                   : 0;
      }
      ask = true;
      next = std::max<uint32_t>(next, 1);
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
    for (uint64_t& at : s_device_at) at = now;
    s_last_sync = now;
    s_sio_unseen = false;
    // Walked from the known events without asking again: at most the events
    // due by now were reached (the first round ends at the earliest one, or
    // at now before it). A device whose event was not reached only kept
    // time, so its known event stands, unless another device's event could
    // move it: the DMA unit and what its transfers reach (the drive's sector
    // buffer, the GPU, its queue and timing model) act on each other at
    // their events and are always asked again. The vertical blank, the root
    // counters, the serial port and the SPU sample clock answer from their
    // own state and the clock alone, which only their own events and
    // register accesses (after which the access asks them again) change.
    if (known && !asked && s_lazy_ok) {
      static_assert(kPsxDevAll == (kPsxDevMedia | kPsxDevSio | kPsxDevTimers | kPsxDevVideo | kPsxDevSpuSample),
                    "every device asked or tested");
      renew = kPsxDevMedia;
      if (s_device_event[kSio] <= now) renew |= kPsxDevSio;
      if (s_device_event[kTimers] <= now) renew |= kPsxDevTimers;
      if (s_device_event[kVideo] <= now) renew |= kPsxDevVideo;
      if (s_device_event[kSpuSample] <= now) renew |= kPsxDevSpuSample;
    }
  } else if (s_lagging) {
    bring_devices_to(now, s_lagging);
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

  set_deadline_from_devices(renew);
  psx_in_device_service = 0;
  g_psx_cpu_step_boundary_wake = 1;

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
  ++g_psx_service_count;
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
  s_last_sync = psx_cycle_count;
  s_lagging = 0;
  s_events_known = false;
}

void restore_from_save(const PsxCycleFreezeSave& save, bool clock_too) {
  if (clock_too) {
    psx_cycle_count = save.cycle_count;
    psx_next_service_cycle = save.next_service_cycle;
    s_events_known = false;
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
  s_events_known = false;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_in_device_service = 0;
  s_freeze_limit = limit;
  g_psx_guest_time_frozen = 1;
}

}  // namespace

uint64_t psx_seen_event_deadline(uint32_t* lo, uint32_t* hi) {
  *lo = *hi = 0;
  const uint64_t deadline = psx_next_service_cycle;
  // Only a deadline the DMA unit's own event sets is passed (never one the
  // 0x4000-cycle bound sets, nor another device's).
  if (g_psx_guest_time_frozen || psx_in_device_service || !s_lazy_ok || !s_events_known || deadline == 0 ||
      g_psx_cyc_batch != 0 || s_event_min != deadline || s_device_event[kDma] != deadline)
    return deadline;
  uint64_t seen = kNever;
  for (int k = 0; k < kDeviceCount; ++k)
    if (k != kDma) seen = std::min(seen, s_device_event[k]);
  // The DMA unit answers from the cycle it stands at.
  const uint64_t clock = psx_cycle_count;
  psx_cycle_count = s_device_at[kDma];
  const uint32_t answer = g_psx_links.dma->dma_cycles_to_seen_event(lo, hi);
  seen = std::min(seen, absolute_event(psx_cycle_count, answer));
  psx_cycle_count = clock;
  if (answer == 0) return deadline;
  seen = std::min(seen, deadline + kMaxDeadline);
  return std::max(seen, deadline);
}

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
  if (g_plp_cycle_diag) {
    ++g_plp_adv_calls;
    g_plp_adv_sum += n;
    if (n > g_plp_adv_max_chunk) g_plp_adv_max_chunk = n;
  }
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
    n = psx_gcs_scaled(n);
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

namespace {

// The synchronisation before an access, apart from the common case below:
// frozen time, a service running, every device brought along (no lagging),
// the deadline reached or the devices' events unknown.
[[gnu::noinline]] void mmio_sync_other(uint32_t touch) {
  if (g_psx_guest_time_frozen) {
    apply_frozen_rule();
    // An uncharged scope that thawed here owes the devices the time it ran.
    if (!g_psx_guest_time_frozen && !psx_in_device_service &&
        (psx_cycle_count != s_last_sync || s_lagging))
      service_now();
    return;
  }
  // During a service the devices are on their way; the service ends by asking
  // them for the next deadline.
  if (psx_in_device_service) return;
  const uint64_t now = psx_cycle_count;
  if (!s_lazy_ok) {
    // Every device to the present at every access. Standing where they were
    // last asked, with the deadline their answers set still in place (a
    // device whose event moved outside an access clears it), they would
    // answer the same.
    if (now != s_last_sync || s_lagging) {
      service_now();
    } else if (s_events_known && psx_next_service_cycle != 0) {
      if (s_check_events) check_known_events();
      set_deadline_from_known_events();
    } else {
      set_deadline_from_devices();
    }
    return;
  }
  if (now != s_last_sync) {
    service_now();
    return;
  }
  if (s_lagging & touch) bring_devices_to(now, touch);
  // Every device to the present and asked (the access that follows may move
  // a device's next event).
  if (s_lagging) bring_devices_to(now, s_lagging);
  set_deadline_from_devices();
}

[[gnu::noinline]] void fold_batch_other(uint32_t batch) {
  if (shadow_replay_active() || g_event_step_conservative) {
    psx_advance_cycles_slow(batch);
  } else {
    psx_cycle_count += batch;
    service_if_due();
  }
}

[[gnu::noinline]] void note_sio_progress_at_last_sync() {
  interrupts_note_sio_progress(s_last_sync);
  s_sio_unseen = false;
}

// Brings the devices of `touch` to the clock: one of them directly, several
// in service order.
inline void catch_up(uint32_t touch, uint64_t now) {
  if (touch == 0) return;
  if ((touch & (touch - 1)) == 0) {
    const int k = __builtin_ctz(touch);
    if (s_device_at[k] < now) {
      advance_device(k, static_cast<uint32_t>(now - s_device_at[k]));
      s_device_at[k] = now;
    }
    s_lagging &= ~touch;
    return;
  }
  bring_devices_to(now, touch);
}

}  // namespace

void psx_devices_mmio_accessed(uint32_t moved, bool sio_progress) {
  g_psx_cpu_step_boundary_wake = 1;
  if (sio_progress) s_sio_unseen = true;
  if (psx_in_device_service || !s_events_known || moved == 0) return;
  // The devices that may have a new next event stand at the clock (they were
  // brought there for the access); anything else is asked at the next
  // synchronisation.
  const uint64_t now = psx_cycle_count;
  if (now != s_last_sync || (s_lagging & moved)) {
    s_events_known = false;
    return;
  }
  if ((moved & (moved - 1)) == 0) {
    const int k = __builtin_ctz(moved);
    const uint64_t before = s_device_event[k];
    const uint64_t e = absolute_event(now, query_device(k));
    s_device_event[k] = e;
    if (e <= s_event_min)
      s_event_min = e;
    else if (before == s_event_min)
      note_event_min();
  } else {
    for (uint32_t bits = moved & kPsxDevAll; bits != 0; bits &= bits - 1) {
      const int k = __builtin_ctz(bits);
      s_device_event[k] = absolute_event(now, query_device(k));
    }
    note_event_min();
  }
  // The reference GPU model answers past its steps while they only keep time,
  // and the deadline passes them by. An access that gives them work again (a
  // command queued, a DMA machine or transfer started, reference timer 1
  // written to stand above a resetting target) brings its next step back
  // before the deadline: the deadline comes back with it, to where it stood
  // while every step was an event.
  if ((moved & kPsxDevSourceGpu) && psx_next_service_cycle != 0 &&
      s_device_event[kSourceGpu] < psx_next_service_cycle &&
      g_psx_links.source_gpu->source_gpu_runtime_active())
    psx_next_service_cycle = std::max(s_device_event[kSourceGpu], now + 1);
}

void psx_devices_mmio_sync() {
  // Called by a device after it moved its own next event (a raster range
  // written): without the lazy rule every device is asked again, as every
  // access did before the known events were kept there.
  if (!s_lazy_ok) s_events_known = false;
  psx_devices_mmio_sync_for(kPsxDevAll);
}

void psx_devices_mmio_sync_for(uint32_t touch) {
  g_psx_cpu_step_boundary_wake = 1;
  if (g_psx_cyc_batch != 0) {
    const uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    const uint64_t clock = psx_cycle_count + batch;
    if (*g_psx_links.exec->g_ls_replay_active == 0 && !g_event_step_conservative &&
        psx_next_service_cycle != 0 && clock < psx_next_service_cycle && !psx_in_device_service)
      psx_cycle_count = clock;
    else
      fold_batch_other(batch);
  }
  const uint64_t now = psx_cycle_count;
  // The common case: between two deadlines, with every device's next event
  // known and none before the present. The serial port's progress (made only
  // by its register accesses and at its events) is looked at where the
  // devices last stood, as a service would; only the devices the access
  // reaches are brought to the present.
  if (g_psx_guest_time_frozen || psx_in_device_service || !s_lazy_ok || !s_events_known ||
      psx_next_service_cycle == 0 || now >= psx_next_service_cycle || now >= s_event_min) {
    mmio_sync_other(touch);
    return;
  }
  if (now != s_last_sync) {
    if (s_sio_unseen) note_sio_progress_at_last_sync();
    s_lagging |= kPsxDevAll & ~touch;
    s_last_sync = now;
    catch_up(touch, now);
  } else if (s_lagging & touch) {
    catch_up(touch, now);
  }
  if (s_check_events) check_known_events();
  set_deadline_from_known_events();
}

bool psx_devices_quiet_access(uint64_t before, uint32_t after) {
  // (The conditions of the lazy path below, at the clock the access reads
  // at; the serial port's unseen progress takes the general way.)
  const uint64_t now = psx_cycle_count + before;
  if (g_psx_guest_time_frozen || psx_in_device_service || !s_lazy_ok || !s_events_known || s_sio_unseen ||
      psx_next_service_cycle == 0 || now >= psx_next_service_cycle || now >= s_event_min)
    return false;
  // (The known events only move at a service or an access that reaches a
  // device: the deadline found here is the one set below.)
  const uint64_t deadline = deadline_from_known_events(now);
  if (now + after >= deadline) return false;
  if (before != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count = now;
  }
  g_psx_cpu_step_boundary_wake = 1;
  if (now != s_last_sync) {
    s_lagging |= kPsxDevAll;
    s_last_sync = now;
  }
  if (s_check_events) check_known_events();
  psx_next_service_cycle = deadline;
  return true;
}

uint32_t psx_device_cycles_to(uint32_t device, uint32_t (*query)(uint32_t mask), uint32_t mask) {
  int k = 0;
  while (k < kDeviceCount && device != (1u << k)) ++k;
  if (k == kDeviceCount) return query(mask);
  // The device answers from the cycle it stands at, and so does the clock
  // while it is asked.
  const uint64_t clock = psx_cycle_count;
  const uint32_t batch = g_psx_cyc_batch;
  const uint64_t at = std::min(s_device_at[k], clock + batch);
  psx_cycle_count = at;
  g_psx_cyc_batch = 0;
  const uint32_t answer = query(mask);
  psx_cycle_count = clock;
  g_psx_cyc_batch = batch;
  if (answer == kNoEvent) return kNoEvent;
  const uint64_t event = at + answer, present = clock + batch;
  return event > present ? static_cast<uint32_t>(std::min<uint64_t>(event - present, kNoEvent - 1))
                         : 0;
}

uint32_t psx_idle_cycles_to_next_observable_event() {
  const PsxCoreLinks& l = g_psx_links;
  const uint32_t mask = i_mask;
  uint32_t next = psx_device_cycles_to(kPsxDevVideo, [](uint32_t) { return interrupts_cycles_to_vblank(); }, mask);
  next = std::min(next, psx_device_cycles_to(kPsxDevTimers, timers_cycles_to_irq, mask));
  next = std::min(next, psx_device_cycles_to(kPsxDevCdrom, l.cdrom->cdrom_cycles_to_irq, mask));
  next = std::min(next, psx_device_cycles_to(kPsxDevDma, l.dma->dma_cycles_to_deliverable_irq, mask));
  next = std::min(next, psx_device_cycles_to(kPsxDevSio, l.sio->sio_cycles_to_irq, mask));
  if (mask & (1u << 9))
    next = std::min(next, psx_device_cycles_to(kPsxDevSpuSample, [](uint32_t) { return psx_spu_sample_event_cycles_to_next(); }, mask));
  return std::max<uint32_t>(next, 1);
}

void psx_event_step_conservative_env_init() {
  g_event_step_conservative = psx::env_first("PSX_EVENT_STEP_CONSERVATIVE") == '1' ? 1 : 0;
}

void psx_cycles_reset_for_boot() {
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count = 0;
  for (uint64_t& at : s_device_at) at = 0;
  s_last_sync = 0;
  s_lagging = 0;
  psx_next_service_cycle = 0;
  s_events_known = false;
  s_sio_unseen = false;
  psx_in_device_service = 0;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore() {
  g_psx_cpu_step_boundary_wake = 1;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  for (uint64_t& at : s_device_at) at = psx_cycle_count;
  s_last_sync = psx_cycle_count;
  s_lagging = 0;
  s_events_known = false;
  s_sio_unseen = false;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  psx_idle_skip_resync(psx_cycle_count);
  g_psx_links.exec->dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_watchdog_fire() { g_psx_links.debug->starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire() { g_psx_links.debug->starvation_ring_pc_sample(); }

uint64_t psx_devices_synced_cycle() {
  uint64_t at = s_last_sync;
  for (uint64_t a : s_device_at) at = std::min(at, a);
  return at;
}

uint64_t psx_device_synced_cycle(uint32_t device) {
  for (int k = 0; k < kDeviceCount; ++k)
    if (device == (1u << k)) return s_device_at[k];
  return psx_devices_synced_cycle();
}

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
