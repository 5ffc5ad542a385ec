/*
 * Decides how many generated frames fit between two real ones, when each is due, and when to hold
 * back. A cost estimate feeds the plan, while the breaker and the ceiling limit it after trouble.
 * State lives in structures the caller owns, which need their init call before use. The primitive
 * list and the hash stand apart from the timing.
 */
#include "render/gl/fg_pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kNever = -1e30;

// Refreshes per interval, with a 1.5% tolerance so that a 59.94 Hz game
// on a 60 Hz display still spans one slot.
int slot_count(double interval, double refresh) {
  // The share of the interval one refresh covers. A 24 Hz game on a 60 Hz display gives 0.4, so
  // three refreshes are needed; the result is capped at 64.
  const double r = 1.0 / (interval * refresh);
  for (int i = 1; i <= 63; ++i)
    if (i * r >= 0.985) return i;
  return 64;
}

}  // namespace

int fg_slots(double interval, double refresh) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(interval > 0.0) || !(refresh > 0.0)) return 0;
  return slot_count(interval, refresh);
}

// The slot rate that divides the interval evenly: 24 Hz on a 60 Hz display has 3 slots, so 72 Hz.
double fg_plan_hz(double interval, double refresh) {
  if (!(interval > 0.0) || !(refresh > 0.0)) return refresh;
  return slot_count(interval, refresh) / interval;
}

int fg_plan(int max_frames, double interval, double slot_hz, double reserved, double frame_cost, double fraction) {
  if (!(interval > 0.0) || !(slot_hz > 0.0) || max_frames <= 0) return 0;
  const int slots = static_cast<int>(std::floor(interval * slot_hz + 0.5));
  // One slot belongs to the real frame, so fewer than two leave no room.
  if (slots < 2) return 0;
  double budget = interval * fraction;
  if (reserved > 0.0) budget -= reserved;
  if (!(budget > 0.0)) return 0;
  // With no known cost, a single trial frame is allowed if at least a third of the unreserved
  // budget is left.
  if (!(frame_cost > 0.0)) return budget >= interval * fraction / 3.0 ? 1 : 0;
  int n = std::min(slots - 1, max_frames);
  // For example, 1/30 s at 120 Hz is 4 slots; half the interval is 16.7 ms, and at 6 ms a frame 2
  // fit. The clamp below keeps a tiny cost from overflowing the int.
  const double kd = std::floor(budget / frame_cost);
  const int k = kd > 1e9 ? 1000000000 : static_cast<int>(kd);
  if (k < n) n = std::max(k, 0);
  return n;
}

double fg_step_s(int frames, double interval, double refresh) {
  if (refresh > 0.0) return 1.0 / refresh;
  if (frames > 0 && interval > 0.0) return interval / (frames + 1);
  return std::max(interval, 0.0);
}

// The phase one step ahead of now. A step of 8 in an interval of 32 gives 0.25 at the start; from
// 0.985 on it returns 0, as that moment belongs to the next real frame.
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t interval) {
  if (interval == 0) return 0.0;
  const double p = (static_cast<double>(elapsed) + static_cast<double>(step)) / static_cast<double>(interval);
  return p < 0.985 ? p : 0.0;
}

// Slight lateness keeps the rhythm, larger lateness restarts it: with step 16 and due 100, now 105
// gives 116 but now 110 gives 126.
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step) {
  if (due != 0 && due <= now && now - due < step / 2) return due + step;
  return now + step;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
  b->until = b->last_until = kNever;
  b->cooldown = 0.0;
  b->trips = 0;
  b->reason = nullptr;
  b->base = base;
  b->max = max;
  b->window = window;
}

void fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
  ++b->trips;
  b->reason = reason;
  if (b->until > now) return;  // already holding: the hold is not extended
  // A trip within the window after the last hold ended doubles the hold, up to the maximum; base 2
  // and maximum 16 give 2, 4, 8, 16, 16.
  if (b->cooldown > 0.0 && now - b->last_until <= b->window)
    b->cooldown = std::min(b->cooldown * 2.0, b->max);
  else
    b->cooldown = b->base;
  b->until = b->last_until = now + b->cooldown;
}

// Open means the hold is over and work may go on; 0 means still holding.
int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->until ? 1 : 0; }

// Clears everything, cap_outliers included, so that switch must be set afterwards. A negative
// over_since means not over budget.
void fg_cost_init(FgCost* c, double backoff, double backoff_max) {
  *c = FgCost{};
  c->over_since = -1.0;
  c->backoff = c->backoff_base = backoff;
  c->backoff_max = backoff_max;
}

void fg_cost_cold(FgCost* c, int n) {
  if (c->cold_left < n) c->cold_left = n;
}

void fg_cost_add(FgCost* c, double sample, double budget) {
  if (!(sample > 0.0)) return;
  if (c->cold_left > 0) {
    --c->cold_left;
    ++c->cold_discarded;
    return;
  }
  ++c->samples;
  if (c->probing) {
    // A probe's sample replaces the average and decides the next back-off.
    c->probing = 0;
    c->ema = sample;
    c->backoff = budget > 0.0 && sample > budget ? std::min(c->backoff_max, 2.0 * c->backoff) : c->backoff_base;
  } else if (c->ema > 0.0) {
    // With the cap on, an average of 2 and a sample of 20 count as 8, moving the average to 3.2
    // instead of 5.6.
    const double s = c->cap_outliers && sample > 4.0 * c->ema ? 4.0 * c->ema : sample;
    c->ema = 0.8 * c->ema + 0.2 * s;
  } else {
    c->ema = sample;
  }
  if (budget <= 0.0 || budget >= c->ema) c->over_since = -1.0;
}

double fg_cost_estimate(FgCost* c, double now, double budget) {
  if (!(c->ema > 0.0)) return 0.0;
  if (c->probing) {
    // Waits for the probe's sample for one back-off period, then gives the probe up and restarts
    // the over-budget timer.
    if (now - c->probe_at < c->backoff) return c->ema;
    c->probing = 0;
    c->over_since = now;
  }
  if (budget > 0.0 && c->ema > budget) {
    if (c->over_since < 0.0) {
      c->over_since = now;
      return c->ema;
    }
    if (now - c->over_since >= c->backoff) {
      ++c->probes;
      c->probing = 1;
      c->over_since = c->probe_at = now;
      // Zero reads as an unknown cost in fg_plan, which may then allow one frame to measure
      // afresh.
      return 0.0;
    }
    return c->ema;
  }
  c->over_since = -1.0;
  return c->ema;
}

void fg_ceiling_init(FgCeiling* c, int max, double interval) {
  c->cur = c->max = max;
  c->last_step = kNever;
  c->interval = interval;
}

void fg_ceiling_trip(FgCeiling* c, int frames, double now) {
  if (frames <= 0) return;
  // The new limit is one below the count that failed, but at least 1.
  const int m = std::max(frames, 2) - 1;
  if (c->cur > m) c->cur = m;
  c->last_step = now;
}

int fg_ceiling_get(FgCeiling* c, double now) {
  while (c->cur < c->max && now - c->last_step >= c->interval) {
    ++c->cur;
    if (c->last_step < -1e29)
      c->last_step = now;
    else
      c->last_step += c->interval;
  }
  return c->cur;
}

int fg_pace_note(FgPace* p, double now, double period, double late) {
  if (!(period > 0.0)) return 0;
  if (!p->started) {
    p->started = 1;
    p->expected = now + period;
    return 0;
  }
  if (now > p->expected + late) {
    p->expected = now + period;
    return 1;
  }
  // Small delays add up, because the expected time moves by a fixed period: with period 16 and
  // tolerance 4, frames 17 apart are reported at the fifth. Being early earns at most one period
  // of credit.
  const double base = now < p->expected - period ? now : p->expected;
  p->expected = base + period;
  return 0;
}

// Stores a copy. Growth may move the array, so pointers to items do not outlast an add; on failure
// the list is unchanged.
int fg_prims_add(FgPrimList* l, const FgPrim* prim) {
  if (l->count == l->cap) {
    const uint64_t want = l->cap == 0 ? 1024u : 2ull * l->count;
    if (want > UINT32_MAX) return 0;
    auto* grown = static_cast<FgPrim*>(std::realloc(l->items, static_cast<size_t>(want) * sizeof(FgPrim)));
    if (!grown) return 0;
    l->items = grown;
    l->cap = static_cast<uint32_t>(want);
  }
  l->items[l->count++] = *prim;
  return 1;
}

void fg_prims_reset(FgPrimList* l) { l->count = 0; }

void fg_prims_free(FgPrimList* l) {
  std::free(l->items);
  l->items = nullptr;
  l->count = l->cap = 0;
}

// Takes each word's bytes lowest first, so the result does not depend on byte order. Passing an
// earlier hash as the seed extends it.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n) {
  uint32_t h = seed;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      h ^= (words[i] >> (8 * b)) & 0xFFu;
      h *= 16777619u;
    }
  return h;
}
