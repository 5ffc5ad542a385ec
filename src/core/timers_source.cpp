// The reference-profile root counters 1 and 2.
//
// Timer 1 counts between raster events: system cycles while its mode selects
// the system clock and its gate is open, one tick per horizontal-blank pulse
// while it selects the horizontal blank. Timer 2 keeps the cycles it was
// advanced by and applies them at a flush in closed form; its deadline (at
// most 1024 cycles) keeps every target, wrap and interrupt at a flush of its
// own. Both apply a number of ticks the same way (advance_count).
#include "core/timers_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "base/snapshot_cursor.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"

namespace {

constexpr uint32_t kSyncEnable = 1u << 0;
constexpr uint32_t kResetAtTarget = 1u << 3;
constexpr uint32_t kIrqAtTarget = 1u << 4;
constexpr uint32_t kIrqAtWrap = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kHblankClock = 1u << 8;
constexpr uint32_t kDiv8Clock = 1u << 9;
constexpr uint32_t kReachedTarget = 1u << 11;
constexpr uint32_t kReachedWrap = 1u << 12;
constexpr uint32_t kMaxDeadline = 1024;
constexpr uint32_t kTimer2Line = 6;

constexpr const char* kModelName = "refcore-2.2.2";
constexpr const char* kRasterModel = "refcore-2.2.2-ntsc-raster";

struct SourceTimer1 {
  uint32_t mode;
  uint32_t count;
  uint32_t target;
  int32_t gate;  // 1 counting, 0 paused, -1 waiting for the first vertical blank
  uint32_t level;  // last vertical-blank level
};

struct SourceTimer2 {
  uint32_t count;
  uint32_t mode;
  uint32_t target;
  uint32_t phase;  // prescaler phase, 0-7
  uint32_t latch;  // one-shot latch: an interrupt fired since the last mode write
  uint32_t running;
};

bool s_timer1_on = false;
bool s_timer2_on = false;
SourceTimer1 source_timer1{};
uint64_t source_timer1_cycle = 0;
SourceTimer2 source_timer2{};
uint32_t source_timer2_elapsed = 0;
uint32_t source_timer2_deadline = kMaxDeadline;

[[noreturn]] void stop(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  psx_exit(4);
}

bool equals(const char* value, const char* want) { return value && std::strcmp(value, want) == 0; }

// The result of counting `ticks` ticks from a count: the new count and mode,
// and whether the target or the wrap was passed on the way.
struct Counted {
  uint32_t count;
  uint32_t mode;
  bool at_target;
  bool at_wrap;
};

// Closed-form counting: reaching the target (from below, or again after a
// wrap) sets bit 11 and, with reset at target, leaves the count at the total
// modulo the target; a count standing at the target with reset at target
// wraps the same way; passing 0xFFFF (without a reset at a target on the way)
// sets bit 12; the count keeps 16 bits.
Counted advance_count(uint32_t count, uint32_t mode, uint32_t target, uint64_t ticks) {
  Counted r{count, mode, false, false};
  const uint64_t n = static_cast<uint64_t>(count) + ticks;
  if (ticks > 0 && ((count < target && n >= target) || n >= 0x10000ull + target)) {
    r.at_target = true;
    r.mode |= kReachedTarget;
  }
  const bool reset = (mode & kResetAtTarget) && (r.at_target || count == target);
  if (reset && target != 0) {
    r.count = static_cast<uint32_t>(n % target);
    return r;
  }
  if (n > 0xFFFF) {
    r.at_wrap = true;
    r.mode |= kReachedWrap;
  }
  r.count = reset ? 0 : static_cast<uint32_t>(n & 0xFFFF);
  return r;
}

// A mode read: bit 12 clears, bit 11 clears unless the count stands at the
// target.
uint32_t read_mode(uint32_t* mode, uint32_t count, uint32_t target) {
  const uint32_t value = *mode;
  *mode &= ~kReachedWrap;
  if (count != target) *mode &= ~kReachedTarget;
  return value;
}

// ---- Reference timer 1 --------------------------------------------------------

void timer1_sync(uint64_t cycle) {
  if (cycle < source_timer1_cycle || cycle - source_timer1_cycle > 0xFFFFFFFFull)
    stop("[timer1-source-clock] invalid ordered clock interval\n");
  const uint64_t d = cycle - source_timer1_cycle;
  source_timer1_cycle = cycle;
  SourceTimer1& t = source_timer1;
  if (d == 0 || (t.mode & kHblankClock) || t.gate <= 0) return;
  const Counted c = advance_count(t.count, t.mode, t.target, d);
  t.count = c.count;
  t.mode = c.mode;
}

// The gate a mode gives at a vertical-blank level.
int32_t timer1_gate_for_mode(uint32_t mode, uint32_t level) {
  if (!(mode & kSyncEnable)) return 1;
  switch ((mode >> 1) & 3) {
    case 0: return level ? 0 : 1;
    case 1: return 1;
    case 2: return level ? 1 : 0;
    default: return -1;
  }
}

void timer1_level_change(uint32_t level) {
  SourceTimer1& t = source_timer1;
  const uint32_t before = t.level;
  t.level = level ? 1 : 0;
  if (!(t.mode & kSyncEnable) || before == t.level) return;
  const bool falls = before == 1 && t.level == 0;
  const bool rises = before == 0 && t.level == 1;
  switch ((t.mode >> 1) & 3) {
    case 0:
      t.gate = t.level ? 0 : 1;
      break;
    case 1:
    case 2:
      if (falls) {
        t.count = 0;
        if (t.target == 0) t.mode |= kReachedTarget;
      }
      t.gate = ((t.mode >> 1) & 3) == 1 ? 1 : (t.level ? 1 : 0);
      break;
    default:
      if (t.gate == -1 && rises) t.gate = 0;
      else if (t.gate == 0 && falls) t.gate = 1;
      break;
  }
}

// After a count or target write: a count standing at the target sets bit 11
// and, with reset at target, returns to 0.
void count_target_check(uint32_t* count, uint32_t* mode, uint32_t target) {
  if (*count != target) return;
  *mode |= kReachedTarget;
  if (*mode & kResetAtTarget) *count = 0;
}

// ---- Reference timer 2 --------------------------------------------------------

// What a flush of `elapsed` cycles gives, and whether it raises the interrupt.
struct Timer2Flush {
  SourceTimer2 t;
  bool irq;
};

Timer2Flush timer2_flushed(const SourceTimer2& in, uint32_t elapsed) {
  Timer2Flush f{in, false};
  SourceTimer2& t = f.t;
  if ((t.mode & kHblankClock) || !t.running || elapsed == 0) return f;
  const uint32_t old_phase = t.phase;
  t.phase = (t.phase + elapsed) & 7;
  uint64_t ticks = (t.mode & kDiv8Clock) ? (static_cast<uint64_t>(elapsed) + old_phase) >> 3 : elapsed;
  if (t.mode & kSyncEnable) ticks = 0;
  if ((t.mode & kRepeat) && ticks > 0 && !((t.mode & kResetAtTarget) && t.count == t.target))
    t.latch = 0;
  if (ticks == 0) return f;
  const Counted c = advance_count(t.count, t.mode, t.target, ticks);
  t.count = c.count;
  t.mode = c.mode;
  const bool may_fire = !t.latch || (t.mode & kRepeat);
  if (may_fire && ((c.at_target && (t.mode & kIrqAtTarget)) || (c.at_wrap && (t.mode & kIrqAtWrap)))) {
    f.irq = true;
    // A repeating counter stays armed; a one-shot fires once.
    if (!(t.mode & kRepeat)) t.latch = 1;
  }
  return f;
}

// Cycles until the timer could next need a flush of its own: the next target
// or wrap that raises the interrupt, in cycles, at most 1024.
uint32_t timer2_deadline(const SourceTimer2& t) {
  const uint32_t irq_bits = t.mode & (kResetAtTarget | kIrqAtTarget | kIrqAtWrap);
  if (irq_bits == (kResetAtTarget | kIrqAtWrap) && t.count == t.target) return 1;
  if (!t.running || (t.mode & kSyncEnable) || !(t.mode & (kIrqAtTarget | kIrqAtWrap)))
    return kMaxDeadline;
  const bool to_target = (t.mode & kIrqAtTarget) || irq_bits == (kResetAtTarget | kIrqAtWrap);
  uint64_t ticks;
  if (to_target)
    ticks = t.count < t.target ? t.target - t.count : 0x10000ull - t.count + t.target;
  else
    ticks = 0x10000ull - t.count;
  uint64_t cycles = (t.mode & kDiv8Clock) ? ticks * 8 - t.phase : ticks;
  if (cycles == 0) cycles = 1;
  return cycles > kMaxDeadline ? kMaxDeadline : static_cast<uint32_t>(cycles);
}

void timer2_flush() {
  const Timer2Flush f = timer2_flushed(source_timer2, source_timer2_elapsed);
  source_timer2 = f.t;
  source_timer2_elapsed = 0;
  source_timer2_deadline = timer2_deadline(source_timer2);
  if (f.irq) psx_irq_raise(kTimer2Line, 2);
}

void timer2_write(uint32_t reg, uint32_t value) {
  SourceTimer2& t = source_timer2;
  switch (reg) {
    case 0:
      t.count = value & 0xFFFF;
      t.latch = 0;
      if (t.count == t.target) {
        t.mode |= kReachedTarget;
        if (t.mode & kResetAtTarget) t.count = 0;
        if ((t.mode & kIrqAtTarget) && !t.latch) {
          if (!(t.mode & kRepeat)) t.latch = 1;
          psx_irq_raise(kTimer2Line, 2);
        }
      }
      break;
    case 4:
      t.latch = 0;
      t.running = 1;
      t.mode = (t.mode & 0x1800) | (value & 0x3FF);
      t.count = 0;
      if (t.target == 0) count_target_check(&t.count, &t.mode, t.target);
      break;
    case 8:
      t.target = value & 0xFFFF;
      count_target_check(&t.count, &t.mode, t.target);
      break;
    default:
      break;
  }
  source_timer2_deadline = timer2_deadline(t);
}

void timer1_write(uint32_t reg, uint32_t value) {
  SourceTimer1& t = source_timer1;
  switch (reg) {
    case 0:
      t.count = value & 0xFFFF;
      count_target_check(&t.count, &t.mode, t.target);
      break;
    case 4: {
      if (value & (kIrqAtTarget | kIrqAtWrap)) {
        char line[96];
        std::snprintf(line, sizeof line, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n",
                      value & 0xFFFF);
        stop(line);
      }
      t.mode = (t.mode & 0x1800) | (value & 0x3FF);
      t.count = 0;
      t.gate = timer1_gate_for_mode(t.mode, t.level);
      count_target_check(&t.count, &t.mode, t.target);
      break;
    }
    case 8:
      t.target = value & 0xFFFF;
      count_target_check(&t.count, &t.mode, t.target);
      break;
    default:
      break;
  }
}

// ---- The wire -------------------------------------------------------------------

struct Wire {
  SourceTimer1 t1;
  uint64_t t1_cycle;
  SourceTimer2 t2;
  uint32_t elapsed, deadline;
};

void emit_wire(PstWriter& w, const Wire& s) {
  pst_w_u32(w, s.t1.mode);
  pst_w_u32(w, s.t1.count);
  pst_w_u32(w, s.t1.target);
  pst_w_u32(w, static_cast<uint32_t>(s.t1.gate));
  pst_w_u32(w, s.t1.level);
  pst_w_u64(w, s.t1_cycle);
  for (uint32_t v : {s.t2.count, s.t2.mode, s.t2.target, s.t2.phase, s.t2.latch, s.t2.running,
                     s.elapsed, s.deadline})
    pst_w_u32(w, v);
}

bool parse_wire(PstReader& r, Wire* s) {
  uint32_t gate = 0;
  bool ok = pst_r_u32(r, &s->t1.mode) && pst_r_u32(r, &s->t1.count) && pst_r_u32(r, &s->t1.target) &&
            pst_r_u32(r, &gate) && pst_r_u32(r, &s->t1.level) && pst_r_u64(r, &s->t1_cycle);
  for (uint32_t* p : {&s->t2.count, &s->t2.mode, &s->t2.target, &s->t2.phase, &s->t2.latch,
                      &s->t2.running, &s->elapsed, &s->deadline})
    ok = ok && pst_r_u32(r, p);
  s->t1.gate = static_cast<int32_t>(gate);
  return ok;
}

// Every field one the models can hold: 13-bit modes without the interrupt
// modes of timer 1, 16-bit counts and targets, a gate of -1, 0 or 1, a
// prescaler phase below 8, flags of 0 or 1, and elapsed cycles below a
// deadline of 1 to 1024.
bool wire_plausible(const Wire& s) {
  const SourceTimer1& a = s.t1;
  const SourceTimer2& b = s.t2;
  return a.mode <= 0x1FFF && !(a.mode & (kIrqAtTarget | kIrqAtWrap)) && a.count <= 0xFFFF &&
         a.target <= 0xFFFF && a.gate >= -1 && a.gate <= 1 && a.level <= 1 && b.count <= 0xFFFF &&
         b.mode <= 0x1FFF && b.target <= 0xFFFF && b.phase <= 7 && b.latch <= 1 &&
         b.running <= 1 && s.deadline >= 1 && s.deadline <= kMaxDeadline &&
         s.elapsed < s.deadline;
}

}  // namespace

void timers_source_init() {
  source_timer1 = SourceTimer1{};
  source_timer1.level = 1;
  source_timer1_cycle = 0;
  source_timer2 = SourceTimer2{};
  source_timer2_elapsed = 0;
  source_timer2_deadline = kMaxDeadline;
  s_timer1_on = s_timer2_on = false;

  const char* t1 = psx::env_get("PSX_TIMER1_MODEL");
  if (t1 && *t1) {
    if (!equals(t1, kModelName) || !equals(psx::env_get("PSX_INPUT_ROUTE_FIELD_MODEL"), kRasterModel) ||
        !psx::env_get("PSX_INPUT_ROUTE_FILE"))
      stop("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
    s_timer1_on = true;
    std::fputs("[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and "
               "restore unsupported; timer2 has a separate option\n",
               stderr);
  }
  const char* t2 = psx::env_get("PSX_TIMER2_MODEL");
  if (t2 && *t2) {
    if (!equals(t2, kModelName) || !s_timer1_on)
      stop("[timer2-source-clock] requires named model and source timer1 profile\n");
    s_timer2_on = true;
    std::fputs("[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and "
               "restore unsupported\n",
               stderr);
  }
  std::fflush(stderr);
}

int timers_source_raster_enabled() { return s_timer1_on ? 1 : 0; }
int timers_source_timer2_enabled() { return s_timer2_on ? 1 : 0; }
int timers_source_active() { return (s_timer1_on || s_timer2_on) ? 1 : 0; }

void timers_source_raster_event(void*, uint64_t cycle, int type, int level) {
  if (!s_timer1_on) return;
  timer1_sync(cycle);
  SourceTimer1& t = source_timer1;
  if (type == 1) {
    if ((t.mode & kHblankClock) && t.gate > 0) {
      const Counted c = advance_count(t.count, t.mode, t.target, 1);
      t.count = c.count;
      t.mode = c.mode;
    }
  } else if (type == 2) {
    timer1_level_change(static_cast<uint32_t>(level));
  }
}

int timers_source_timer1_steps_add() {
  if (!s_timer1_on) return 1;
  const SourceTimer1& t = source_timer1;
  return (t.mode & kHblankClock) || !(t.mode & kResetAtTarget) || t.target == 0 || t.count < t.target
             ? 1
             : 0;
}

void timers_source_raster_finish(uint64_t cycle) {
  if (s_timer1_on) timer1_sync(cycle);
}

void source_timer2_flush() {
  if (s_timer2_on) timer2_flush();
}

void timers_source_flush() { source_timer2_flush(); }

uint32_t timers_source_read(uint32_t counter, uint32_t reg) {
  if (counter == 1 && s_timer1_on) {
    SourceTimer1& t = source_timer1;
    switch (reg) {
      case 0: return t.count;
      case 4: return read_mode(&t.mode, t.count, t.target);
      case 8: return t.target;
      default: return 0;
    }
  }
  if (counter == 2 && s_timer2_on) {
    SourceTimer2& t = source_timer2;
    switch (reg) {
      case 0: return t.count;
      case 4: return read_mode(&t.mode, t.count, t.target);
      case 8: return t.target;
      default: return 0;
    }
  }
  return 0;
}

void timers_source_write(uint32_t counter, uint32_t reg, uint32_t value) {
  if (counter == 0) {
    if (s_timer2_on && reg == 4 && (value & (kIrqAtTarget | kIrqAtWrap)))
      stop("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile\n");
    return;
  }
  if (counter == 1 && s_timer1_on) {
    timer1_write(reg, value);
    return;
  }
  if (counter == 2 && s_timer2_on) {
    timer2_flush();
    timer2_write(reg, value);
    psx_next_service_cycle = 0;
  }
}

void timers_source_timer2_advance(uint32_t n) {
  if (!s_timer2_on || n == 0) return;
  if (n > source_timer2_deadline - source_timer2_elapsed)
    stop("[timer2-source-clock] scheduler crossed timer deadline\n");
  source_timer2_elapsed += n;
  if (source_timer2_elapsed == source_timer2_deadline) timer2_flush();
}

uint32_t timers_source_timer2_cycles_to_irq() {
  if (!s_timer2_on) return 0xFFFFFFFFu;
  return source_timer2_deadline - source_timer2_elapsed;
}

void timers_source_snapshot_view(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3],
                                 uint32_t toggles[3], uint32_t fracs[3]) {
  if (s_timer1_on) {
    counts[1] = static_cast<uint16_t>(source_timer1.count);
    modes[1] = source_timer1.mode & 0x1FFF;
    targets[1] = static_cast<uint16_t>(source_timer1.target);
    toggles[1] = 0;
    fracs[1] = 0;
  }
  if (s_timer2_on) {
    const SourceTimer2 t = timer2_flushed(source_timer2, source_timer2_elapsed).t;
    counts[2] = static_cast<uint16_t>(t.count);
    modes[2] = t.mode & 0x1FFF;
    targets[2] = static_cast<uint16_t>(source_timer2.target);
    toggles[2] = 0;
    fracs[2] = t.phase;
  }
}

std::size_t timers_source_wire_bytes() { return kTimersSourceWireBytes; }

void timers_source_wire_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, kTimersSourceWireBytes);
  emit_wire(w, Wire{source_timer1, source_timer1_cycle, source_timer2, source_timer2_elapsed,
                    source_timer2_deadline});
}

namespace {

bool read_wire(const void* buf, std::size_t size, Wire* s) {
  if (!timers_source_active() || !buf || size != kTimersSourceWireBytes) return false;
  PstReader r = pst_reader(buf, size);
  return parse_wire(r, s) && pst_r_remaining(r) == 0 && wire_plausible(*s);
}

}  // namespace

int timers_source_wire_validate(const void* buf, std::size_t size) {
  Wire s{};
  return read_wire(buf, size, &s) ? 1 : 0;
}

uint64_t timers_source_wire_synced_cycle(const void* buf, std::size_t size) {
  Wire s{};
  return read_wire(buf, size, &s) ? s.t1_cycle : 0;
}

int timers_source_wire_read(const void* buf, std::size_t size) {
  Wire s{};
  if (!read_wire(buf, size, &s)) return 0;
  source_timer1 = s.t1;
  source_timer1_cycle = s.t1_cycle;
  source_timer2 = s.t2;
  source_timer2_elapsed = s.elapsed;
  source_timer2_deadline = s.deadline;
  psx_next_service_cycle = 0;
  return 1;
}

uint32_t timers_source_hblank_counter_read(uint32_t address) {
  if (!s_timer1_on || address < 0x1F801110u || address > 0x1F801113u) return 0;
  return (source_timer1.mode >> 8) & 1;
}

int timers_source_perturb(const char* name) {
  if (!name || std::strcmp(name, "timer2_counter") != 0) return 0;
  source_timer2.count ^= 1;
  return 1;
}
