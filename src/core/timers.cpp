#include "core/timers.h"

#include <algorithm>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers_source.h"

uint64_t g_timer_irq_fired[3] = {};

namespace {

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kEnd = 0x1F80112Fu;
constexpr uint32_t kNone = 0xFFFFFFFFu;

constexpr uint32_t kSyncEnable = 1u << 0;
constexpr uint32_t kResetAtTarget = 1u << 3;
constexpr uint32_t kIrqAtTarget = 1u << 4;
constexpr uint32_t kIrqAtWrap = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggle = 1u << 7;
constexpr uint32_t kAltClock01 = 1u << 8;
constexpr uint32_t kDiv8Clock2 = 1u << 9;
constexpr uint32_t kIrqRequest = 1u << 10;  // active low
constexpr uint32_t kReachedTarget = 1u << 11;
constexpr uint32_t kReachedWrap = 1u << 12;

struct Timer {
  uint16_t count;
  uint32_t mode;
  uint16_t target;
  int32_t toggle;
  int32_t fired;  // one-shot latch: fired since the last mode write
  uint8_t hold;   // timer 2: cycles the count still reads 0 after a reset
};

Timer timers[3];
uint32_t timer_frac[3];
// The reference profiles of counters 1 and 2 are chosen once, at timers_init;
// the device service asks on every step.
bool s_source_raster = false;
bool s_source_timer2 = false;

// The counters count lazily between their events: cycles the device service
// advanced them by are kept in s_lazy_cycles while that sum stays below
// s_lazy_room, the cycles until the first counter reaches its target, its
// wrap or the end of a hold (0: count at once). Until then every count is a
// plain addition, so counting the sum later gives the same counts, and the
// interrupt distances are the stored ones less the sum. Everything that
// reads or changes the counters counts the cycles first (count_lazy_cycles).
uint64_t s_lazy_cycles = 0;
uint64_t s_lazy_room = 0;
// The interrupt distance over all three lines, as of the last settle (valid
// while the room is: nothing but plain counting happened since).
uint32_t s_irq_distance = 0xFFFFFFFFu;
constexpr uint32_t timer_irq[3] = {4, 5, 6};

uint32_t hblank_divisor() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1; }

// Synchronisation mode 0 or 3 with synchronisation on stops timer 2.
bool timer2_stopped() {
  const uint32_t m = timers[2].mode;
  if (!(m & kSyncEnable)) return false;
  const uint32_t sync = (m >> 1) & 3;
  return sync == 0 || sync == 3;
}

void timer_fire_irq(uint32_t i) {
  Timer& t = timers[i];
  if (!(t.mode & kRepeat) && t.fired) return;
  ++g_timer_irq_fired[i];
  t.fired = 1;
  if (t.mode & kToggle) {
    t.toggle ^= 1;
    if (t.toggle) {
      t.mode &= ~kIrqRequest;
      psx_irq_raise(timer_irq[i], i);
    } else {
      t.mode |= kIrqRequest;
    }
  } else {
    t.mode &= ~kIrqRequest;
    psx_irq_raise(timer_irq[i], i);
    t.mode |= kIrqRequest;
  }
  g_psx_links.debug->event_ring_record_aux(10, 24 + i, t.count);
}

[[gnu::noinline]] void timer_advance_counts_stepwise(uint32_t i, uint64_t n) {
  Timer& t = timers[i];
  while (n > 0) {
    if (t.hold) {
      t.count = 0;
      const uint64_t d = std::min<uint64_t>(t.hold, n);
      t.hold = static_cast<uint8_t>(t.hold - d);
      n -= d;
      continue;
    }
    uint32_t to_target = (static_cast<uint32_t>(t.target) - t.count) & 0xFFFFu;
    if (to_target == 0) to_target = 0x10000u;
    const uint32_t to_wrap = 0x10000u - t.count;
    const uint64_t step = std::min<uint64_t>(n, to_wrap);
    const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(to_target, step));
    const uint32_t reached = t.count + m;
    t.count = static_cast<uint16_t>(reached & 0xFFFFu);
    n -= m;
    if (to_target <= step) {
      t.mode |= kReachedTarget;
      if (t.mode & kIrqAtTarget) timer_fire_irq(i);
      if (t.mode & kResetAtTarget) {
        if (i == 2 && !(t.mode & kDiv8Clock2) && t.target != 0)
          t.hold = 2;  // the count shows the target now, then 0 for two cycles
        else
          t.count = 0;
      }
    }
    if (reached == 0x10000u) {
      t.mode |= kReachedWrap;
      if (t.mode & kIrqAtWrap) timer_fire_irq(i);
    }
  }
}

inline void timer_advance_counts(uint32_t i, uint64_t n) {
  Timer& t = timers[i];
  // Most advances reach neither the target nor the wrap.
  if (!t.hold) {
    const uint32_t to_target = (static_cast<uint32_t>(t.target) - t.count) & 0xFFFFu;
    if (n < 0x10000u - t.count && (to_target == 0 || n < to_target)) {
      t.count = static_cast<uint16_t>(t.count + n);
      return;
    }
  }
  timer_advance_counts_stepwise(i, n);
}

// Cycles into ticks through a prescaler: r = n + remainder; the remainder
// keeps r mod d, and r / d ticks are counted once r reaches d.
uint64_t prescale(uint32_t i, uint32_t n, uint32_t d) {
  const uint64_t r = static_cast<uint64_t>(n) + timer_frac[i];
  if (r < d) {
    timer_frac[i] = static_cast<uint32_t>(r);
    return 0;
  }
  timer_frac[i] = static_cast<uint32_t>(r % d);
  return r >= d ? r / d : 0;
}

uint32_t clock_divisor(uint32_t i) {
  const uint32_t m = timers[i].mode;
  switch (i) {
    case 0: return (m & kAltClock01) ? 5 : 1;
    case 1: return (m & kAltClock01) ? hblank_divisor() : 1;
    default: return ((m >> 8) & 3) >= 2 ? 8 : 1;
  }
}

// Whether counter i can still raise an interrupt.
inline bool irq_armed(const Timer& t) {
  return (t.mode & (kIrqAtTarget | kIrqAtWrap)) && !(t.fired && !(t.mode & kRepeat));
}

uint32_t counter_cycles_to_irq(uint32_t i) {
  const Timer& t = timers[i];
  if (!irq_armed(t)) return kNone;
  uint32_t to_target = (static_cast<uint32_t>(t.target) - t.count) & 0xFFFFu;
  if (to_target == 0) to_target = 0x10000u;
  uint64_t distance = kNone;
  if (t.mode & kIrqAtTarget) distance = t.hold ? static_cast<uint64_t>(t.target) + t.hold : to_target;
  if (t.mode & kIrqAtWrap) {
    const uint32_t to_wrap = 0x10000u - t.count;
    if (!(t.mode & kResetAtTarget) || (t.hold == 0 && to_target >= to_wrap))
      distance = std::min<uint64_t>(distance, to_wrap);
    else if (distance == kNone)
      return kNone;
  }
  const uint64_t cycles = distance * clock_divisor(i);
  if (timer_frac[i] >= cycles) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(cycles - timer_frac[i], kNone));
}

void count_cycles(uint32_t n);
uint32_t irq_distance(uint32_t mask);
void settle();
void count_lazy_cycles();

uint32_t pack_mode(const Timer& t) {
  return (t.mode & 0x1FFFu) | (t.fired ? 1u << 16 : 0) | ((t.hold & 3u) << 17);
}

void unpack_mode(Timer& t, uint32_t word) {
  t.mode = word & 0x1FFFu;
  t.fired = (word >> 16) & 1;
  t.hold = static_cast<uint8_t>((word >> 17) & 3);
}

}  // namespace

void timers_init() {
  timers_source_init();
  s_source_raster = timers_source_raster_enabled() != 0;
  s_source_timer2 = timers_source_timer2_enabled() != 0;
  for (uint32_t i = 0; i < 3; ++i) {
    timers[i] = Timer{};
    timer_frac[i] = 0;
  }
  s_lazy_cycles = 0;
  settle();
}

uint32_t timers_read(uint32_t address) {
  if (address < kBase || address > kEnd) return 0;
  const uint32_t counter = (address - kBase) >> 4;
  const uint32_t reg = address & 0xF;
  if (s_source_timer2) {
    timers_source_flush();
    if (counter == 2 || (counter == 1 && s_source_raster))
      return timers_source_read(counter, reg);
  } else if (counter == 1 && s_source_raster) {
    return timers_source_read(counter, reg);
  }
  count_lazy_cycles();
  Timer& t = timers[counter];
  switch (reg) {
    case 0: return t.count;
    case 4: {
      const uint32_t v = t.mode;
      t.mode &= ~(kReachedTarget | kReachedWrap);
      return v;
    }
    case 8: return t.target;
    default: return 0;
  }
}

void timers_write(uint32_t address, uint32_t value) {
  if (address < kBase || address > kEnd) return;
  const uint32_t counter = (address - kBase) >> 4;
  const uint32_t reg = address & 0xF;
  if (s_source_timer2) {
    timers_source_flush();
    psx_next_service_cycle = 0;
    if (counter == 2 || (counter == 1 && s_source_raster) ||
        (counter == 0 && reg == 4 && (value & (kIrqAtTarget | kIrqAtWrap)))) {
      timers_source_write(counter, reg, value);
      return;
    }
  } else if (counter == 1 && s_source_raster) {
    timers_source_write(counter, reg, value);
    return;
  }
  count_lazy_cycles();
  Timer& t = timers[counter];
  switch (reg) {
    case 0:
      t.count = static_cast<uint16_t>(value);
      t.hold = 0;
      break;
    case 4:
      t.mode = (value & 0x3FFu) | kIrqRequest;
      t.count = 0;
      t.toggle = 0;
      t.fired = 0;
      t.hold = 0;
      timer_frac[counter] = 0;
      g_psx_links.debug->event_ring_record_aux(9, 24 + counter, t.target);
      break;
    case 8: t.target = static_cast<uint16_t>(value); break;
    default: break;
  }
  settle();
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
  // The device service asks for every line on every step: the answer kept at
  // the last settle, while the room holds.
  const uint32_t next =
      (mask == 0xFFFFFFFFu && s_lazy_room != 0) ? s_irq_distance : irq_distance(mask);
  // An armed counter's distance is above the room, so it covers the cycles
  // not counted yet.
  return next == kNone ? kNone : static_cast<uint32_t>(next - s_lazy_cycles);
}

void timers_advance(uint32_t n) {
  if (n == 0) return;
  const uint64_t total = s_lazy_cycles + n;
  if (total < s_lazy_room) {
    s_lazy_cycles = total;
    return;
  }
  const uint32_t lazy = static_cast<uint32_t>(s_lazy_cycles);
  s_lazy_cycles = 0;
  if (total <= 0xFFFFFFFFu) {
    count_cycles(static_cast<uint32_t>(total));
  } else {
    count_cycles(lazy);
    count_cycles(n);
  }
  settle();
}

namespace {

void count_cycles(uint32_t n) {
  if (n == 0) return;
  timer_advance_counts(0, (timers[0].mode & kAltClock01) ? prescale(0, n, 5) : n);
  if (!s_source_raster)
    timer_advance_counts(1, (timers[1].mode & kAltClock01) ? prescale(1, n, hblank_divisor()) : n);
  if (s_source_timer2) {
    timers_source_timer2_advance(n);
  } else if (!timer2_stopped()) {
    if (timers[2].mode & kDiv8Clock2) {
      const uint64_t r = static_cast<uint64_t>(n) + timer_frac[2];
      timer_frac[2] = static_cast<uint32_t>(r & 7);
      if (r > 7) timer_advance_counts(2, r >> 3);
    } else {
      timer_advance_counts(2, n);
    }
  }
}

// Cycles counter i can count before it reaches its target, its wrap or the
// end of a hold (the hold itself counts at once).
uint64_t counter_room(uint32_t i) {
  const Timer& t = timers[i];
  if (t.hold) return 0;
  uint32_t to_target = (static_cast<uint32_t>(t.target) - t.count) & 0xFFFFu;
  if (to_target == 0) to_target = 0x10000u;
  const uint64_t ticks = std::min<uint32_t>(to_target, 0x10000u - t.count);
  const uint32_t d = clock_divisor(i);
  return d == 1 ? ticks : ticks * d - timer_frac[i];
}

uint32_t irq_distance(uint32_t mask) {
  uint32_t next = kNone;
  if ((mask & (1u << timer_irq[0])) && irq_armed(timers[0])) next = counter_cycles_to_irq(0);
  if ((mask & (1u << timer_irq[1])) && !s_source_raster && irq_armed(timers[1]))
    next = std::min(next, counter_cycles_to_irq(1));
  if (mask & (1u << timer_irq[2])) {
    if (s_source_timer2)
      next = std::min(next, timers_source_timer2_cycles_to_irq());
    else if (irq_armed(timers[2]) && !timer2_stopped())
      next = std::min(next, counter_cycles_to_irq(2));
  }
  return next;
}

void settle() {
  if (s_source_raster || s_source_timer2) {
    s_lazy_room = 0;
    return;
  }
  uint64_t room = std::min(counter_room(0), counter_room(1));
  if (!timer2_stopped()) room = std::min(room, counter_room(2));
  s_irq_distance = irq_distance(0xFFFFFFFFu);
  // Below every interrupt distance too, so each one shrinks by exactly the
  // cycles not counted yet.
  s_lazy_room = std::min<uint64_t>(room, s_irq_distance);
}

void count_lazy_cycles() {
  if (s_lazy_cycles == 0) return;
  const uint32_t lazy = static_cast<uint32_t>(s_lazy_cycles);
  s_lazy_cycles = 0;
  count_cycles(lazy);
  settle();
}

}  // namespace

void timers_count_lazy_cycles() {
  count_lazy_cycles();
  // Until the next advance settles it again: what changes next (the
  // horizontal-blank period) moves the room.
  s_lazy_room = 0;
}

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3],
                         uint32_t toggles[3], uint32_t fracs[3]) {
  count_lazy_cycles();
  for (uint32_t i = 0; i < 3; ++i) {
    counts[i] = timers[i].count;
    modes[i] = pack_mode(timers[i]);
    targets[i] = timers[i].target;
    toggles[i] = static_cast<uint32_t>(timers[i].toggle);
    fracs[i] = timer_frac[i];
  }
  // Under a reference profile its model holds the counter (the wire section
  // carries its whole state); the slot shows what that model counts.
  if (s_source_raster || s_source_timer2) timers_source_snapshot_view(counts, modes, targets, toggles, fracs);
}

void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3],
                         const uint16_t targets[3], const uint32_t toggles[3],
                         const uint32_t fracs[3]) {
  for (uint32_t i = 0; i < 3; ++i) {
    timers[i].count = counts[i];
    unpack_mode(timers[i], modes[i]);
    timers[i].target = targets[i];
    timers[i].toggle = static_cast<int32_t>(toggles[i]);
    timer_frac[i] = fracs[i];
  }
  // Cycles not counted yet would only have moved the counts overwritten here.
  s_lazy_cycles = 0;
  settle();
}

std::size_t timers_snapshot_bytes() { return kTimersSnapshotBytes; }

bool timers_snapshot_write(PstWriter& w) {
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  for (uint16_t v : counts) pst_w_u16(w, v);
  for (uint32_t v : modes) pst_w_u32(w, v);
  for (uint16_t v : targets) pst_w_u16(w, v);
  for (uint32_t v : toggles) pst_w_u32(w, v);
  for (uint32_t v : fracs) pst_w_u32(w, v);
  return !w.failed;
}

int timers_snapshot_validate(const void* data, std::size_t size) {
  return (data && size == kTimersSnapshotBytes) ? 1 : 0;
}

int timers_snapshot_read(const void* data, std::size_t size) {
  if (!timers_snapshot_validate(data, size)) return 0;
  PstReader r = pst_reader(data, size);
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  for (uint16_t& v : counts) pst_r_u16(r, &v);
  for (uint32_t& v : modes) pst_r_u32(r, &v);
  for (uint16_t& v : targets) pst_r_u16(r, &v);
  for (uint32_t& v : toggles) pst_r_u32(r, &v);
  for (uint32_t& v : fracs) pst_r_u32(r, &v);
  if (r.failed) return 0;
  timers_set_snapshot(counts, modes, targets, toggles, fracs);
  return 1;
}

void timers_get_debug(uint32_t index, uint32_t* count, uint32_t* target, uint32_t* mode,
                      uint64_t* fired) {
  if (index > 2) return;
  count_lazy_cycles();
  if (count) *count = timers[index].count;
  if (target) *target = timers[index].target;
  if (mode) *mode = timers[index].mode;
  if (fired) *fired = g_timer_irq_fired[index];
}

void timers_tick(uint32_t n) {
  count_lazy_cycles();
  s_lazy_room = 0;  // settled by the next advance
  if (timers[1].mode & kAltClock01) timer_advance_counts(1, g_psx_lines_per_frame);
  if (n == 0) return;
  if (!(timers[0].mode & kAltClock01)) timer_advance_counts(0, n);
  if (!(timers[1].mode & kAltClock01)) timer_advance_counts(1, n);
  if (timer2_stopped()) return;
  if (timers[2].mode & kDiv8Clock2) {
    if (n > 7) timer_advance_counts(2, n / 8);
  } else {
    timer_advance_counts(2, n);
  }
}
