/*
 * Supplies the rules and bookkeeping for extra render passes that run guest code and are then
 * rolled back. During a pass, loads and stores are sorted into allowed and refused, and a
 * forbidden device read aborts the pass. Planning picks the points in a time window to render,
 * within a budget the cost model helps to judge, and the selectors map a display time back to the
 * rendered phases. The journal saves VRAM before writes outside the pass rectangle so that
 * rollback can restore it. The pass state is global, while the journal and cost model belong to
 * the caller.
 */
#include "widescreen/render_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/traps.h"

RenderPassRuntime g_render_pass = {};

void render_pass_request_abort() {
  // Disarming makes the request one-shot: the bail word is raised once per arming, and a request
  // outside an armed pass does nothing.
  if (!g_render_pass.abort_armed) return;
  g_render_pass.abort_armed = 0;
  g_render_pass.abort_requested = 1;
  // Interpreter, compiled code and the span runner all stop at the call
  // bail-out and return; the rollback restores the bail word.
  g_psx_call_bail = 1;
}

// ---- Bus side ----------------------------------------------------------------

namespace {

bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

void put_bytes(uint8_t* dst, uint32_t value, uint32_t width) {
  // Little-endian, as the guest stores it: 0x11223344 with width 2 writes 44, then 33.
  for (uint32_t i = 0; i < width; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Steps 7 and 8 of the classification: -1 allowed, else the dropped class.
int device_class(uint32_t p, uint32_t value, uint32_t width) {
  if (p == 0x1F801810u) return width == 4 ? -1 : 4;
  // GPU control port: only a full-word command 0x04 or 0x10 passes; others would change display
  // state that the pass must leave alone.
  if (p == 0x1F801814u) {
    const uint32_t cmd = value >> 24;
    return width == 4 && (cmd == 0x04u || cmd == 0x10u) ? -1 : 4;
  }
  if (in(p, 0x1F801810u, 0x1F80181Fu)) return 4;
  if (in(p, 0x1F801070u, 0x1F801077u)) return -1;
  // These DMA channels and the shared DMA control registers must be tested before the whole DMA
  // range below: 0x1F8010A0 is allowed, while 0x1F801080 falls through to class 3.
  if (in(p, 0x1F8010A0u, 0x1F8010AFu) || in(p, 0x1F8010E0u, 0x1F8010F7u)) return -1;
  if (in(p, 0x1F801C00u, 0x1F801FFFu)) return 0;
  if (in(p, 0x1F801800u, 0x1F801803u)) return 1;
  if (in(p, 0x1F801100u, 0x1F80112Fu)) return 2;
  if (in(p, 0x1F801080u, 0x1F8010FFu)) return 3;
  return 5;
}

}  // namespace

int render_pass_mmio_read_allowed(uint32_t address, int width) {
  if (!g_psx_render_pass_active) return 1;
  // Dropping the top three bits folds the cached and uncached mirrors onto one physical address.
  const uint32_t p = address & 0x1FFFFFFFu;
  const bool refused = in(p, 0x1F801040u, 0x1F80105Fu) || in(p, 0x1F801800u, 0x1F801803u) ||
                       in(p, 0x1F801820u, 0x1F801827u) || in(p, 0x1F801C00u, 0x1F801FFFu);
  if (!refused) return 1;
  RenderPassRuntime& rp = g_render_pass;
  // The pass is already unwinding: the guest stops at its next check, and
  // reads on the way there are refused without counting again.
  if (rp.abort_requested) return 0;
  ++rp.stats.device_reads;
  rp.stats.last_device_read = address;
  rp.stats.last_device_read_width = static_cast<uint32_t>(width);
  rp.device_read_fault = 1;
  if (rp.device_read_messages < 4 && rp.pass_cpu) {
    ++rp.device_read_messages;
    std::fprintf(stderr,
                 "kestralon: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X "
                 "last_store=0x%08X\n",
                 address, rp.pass_cpu->pc, g_debug_current_func_addr, rp.pass_cpu->gpr[31], g_debug_last_store_pc);
  }
  // The reason has to be set before the attempt is copied, or the saved failure would lack it.
  rp.attempt.reason = "device_read";
  rp.stats.last_failure = rp.attempt;
  render_pass_request_abort();
  return 0;
}

int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value,
                         uint32_t width) {
  // Returns -1 when the store was accepted, otherwise the class under which it was dropped.
  if (address > 0xBFFFFFFFu) return 5;
  if (!ctx) return 5;
  // With the cache isolated, stores do not reach memory, so this one is swallowed and still counts
  // as accepted.
  if (ctx->isolated) return -1;
  uint32_t p = address & 0x1FFFFFFFu;
  // RAM repeats through the low 8 MB. The mask needs a power-of-two size: with 2 MB, 0x00200010
  // becomes 0x10.
  if ((p & 0x1F800000u) == 0) p &= ctx->ram_size - 1u;
  if (p < ctx->ram_size) {
    // A store running past the end of RAM is cut short, not wrapped: four bytes at the last two
    // addresses write two.
    const uint32_t n = std::min(width, ctx->ram_size - p);
    put_bytes(ctx->ram + p, value, n);
    return -1;
  }
  if (p >= 0x1F800000u && p < 0x1F800000u + ctx->scratchpad_size) {
    const uint32_t off = p - 0x1F800000u;
    put_bytes(ctx->scratchpad + off, value, std::min(width, ctx->scratchpad_size - off));
    return -1;
  }
  if (p < 0x1F801000u || p > 0x1F803FFFu) return 5;
  const int cls = device_class(p, value, width);
  // The handler gets the guest's original address, not the masked one.
  if (cls < 0 && ctx->io_write) ctx->io_write(address, value, static_cast<int>(width));
  return cls;
}

int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p < 0x1F801000u || p > 0x1F803FFFu) return 5;
  return device_class(p, value, width);
}

// ---- Planning ----------------------------------------------------------------

uint32_t render_pass_plan_phases(const RenderPassPlanWindow* w, uint32_t* phases, uint32_t* wanted) {
  // Cleared first, so a plan refused by the checks below reports zero wanted phases.
  if (wanted) *wanted = 0;
  if (!w || !phases || w->max_count == 0) return 0;
  if (!std::isfinite(w->window_length) || !(w->window_length > 0) || !std::isfinite(w->step) || !(w->step > 0))
    return 0;
  if (!std::isfinite(w->origin) || !std::isfinite(w->window_start)) return 0;
  const double start = w->window_start, len = w->window_length, end = start + len;
  double origin = w->origin;
  // Moves the origin to the first grid point strictly after the window start. With origin 0, step
  // 10 and start 25 it becomes 30; with start 20 it is also 30.
  if (origin <= start) origin += (std::floor((start - origin) / w->step) + 1.0) * w->step;
  if (end <= origin) return 0;
  double cand[64];
  uint32_t n = 0;
  for (double t = origin; t < end && n < 64; t += w->step) {
    const double f = (t - start) / len;
    if (f >= 1.0) break;
    // Points in the first 1/64 of the window are dropped as too close to its start.
    if (f < 1.0 / 64.0) continue;
    cand[n++] = f;
  }
  if (n == 0) return 0;
  if (wanted) *wanted = n;
  // The caller's array needs room for max_count entries, though no more than 16 are written.
  uint32_t count = std::min({w->max_count, n, 16u});
  // A negative budget means no limit. A budget of 10 at cost 3 allows three phases; with no known
  // cost, a positive budget allows one.
  if (w->budget >= 0) {
    uint32_t allowed = 0;
    if (w->cost > 0) {
      const double a = std::floor(w->budget / w->cost);
      allowed = a <= 0 ? 0u : (a >= 64 ? 64u : static_cast<uint32_t>(a));
    } else {
      allowed = w->budget > 0 ? 1u : 0u;
    }
    count = std::min(count, allowed);
  }
  if (count == 0) return 0;
  auto q16 = [](double f) {
    // Phases are 16-bit fractions of the window, 0.5 being 32768. The clamp keeps them off both
    // ends, 0 and 65536.
    const double q = std::floor(f * 65536.0 + 0.5);
    return static_cast<uint32_t>(std::clamp(q, 1.0, 65535.0));
  };
  if (count == n) {
    for (uint32_t i = 0; i < n; ++i) phases[i] = q16(cand[i]);
    return n;
  }
  uint32_t written = 0;
  int64_t prev = -1;
  for (uint32_t k = 0; k < count; ++k) {
    // Takes the middle of each of count equal slices, so the kept phases stay evenly spread: five
    // candidates cut to two keep indexes 1 and 3.
    const int64_t idx =
        std::min<int64_t>(static_cast<int64_t>(std::floor((k + 0.5) * n / count)), static_cast<int64_t>(n) - 1);
    if (idx == prev) continue;
    prev = idx;
    phases[written++] = q16(cand[idx]);
  }
  return written;
}

namespace {

// Finds the two phases around time x, given in window lengths, and the blend weight of the upper
// one. The phases must ascend. Times at or before the first phase, or past the last, use that
// phase alone. With phases 16384 and 49152, x = 0.375 is 24576 and gives indexes 0 and 1 with
// weight 0.25.
int select_impl(const uint32_t* phases, uint32_t count, bool limit, int hold, uint32_t* lower, uint32_t* upper,
                float* weight, double x) {
  if (!phases || count == 0 || std::isnan(x) || (limit && x > 4.0)) return 0;
  uint32_t lo = 0, hi = 0;
  float wt = 0.0f;
  const double X = x * 65536.0;
  if (!(X <= phases[0])) {
    uint32_t i = 0;
    while (i < count && !(phases[i] > X)) ++i;
    if (i == count) {
      lo = hi = count - 1;
    } else {
      // X lies beyond phases[0] here, so i is at least 1 and i - 1 is valid.
      const double a = phases[i - 1], c = phases[i];
      if (a < c) {
        const double t = (X - a) / (c - a);
        // Within 1/256 of a phase the blend would hardly show, so that phase is used alone.
        if (t <= 1.0 / 256.0) {
          lo = hi = i - 1;
        } else if (t >= 255.0 / 256.0) {
          lo = hi = i;
        } else {
          lo = i - 1;
          hi = i;
          wt = static_cast<float>(t);
        }
      } else {
        lo = hi = i - 1;
      }
    }
  }
  // Holding shows the lower phase unblended until the next one is reached.
  if (hold) {
    hi = lo;
    wt = 0.0f;
  }
  if (lower) *lower = lo;
  if (upper) *upper = hi;
  if (weight) *weight = wt;
  return 1;
}

}  // namespace

int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, int hold, uint32_t* lower,
                                uint32_t* upper, float* weight, double x) {
  return select_impl(phases, count, true, hold, lower, upper, weight, x);
}
int render_pass_gen_select(const uint32_t* phases, uint32_t count, uint32_t* lower, uint32_t* upper,
                           float* weight, double x) {
  return select_impl(phases, count, true, 0, lower, upper, weight, x);
}
int render_pass_select(const uint32_t* phases, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight,
                       double x) {
  return select_impl(phases, count, false, 0, lower, upper, weight, x);
}

// Returns the used slot with the smallest stamp, the lowest index on a tie, or -1 when none is
// used. The mask limits it to 32 slots.
int render_pass_generation_oldest(uint32_t used_mask, const uint64_t* stamps, uint32_t count) {
  if (!stamps) return -1;
  int best = -1;
  for (uint32_t i = 0; i < std::min(count, 32u); ++i)
    if ((used_mask >> i) & 1u)
      if (best < 0 || stamps[i] < stamps[best]) best = static_cast<int>(i);
  return best;
}

// Prefers a free slot, then the oldest one, but never the current slot, whose picture may still be
// in use. Without stamps the first other slot is taken; -1 means there is no other.
int render_pass_generation_write(int current, uint32_t used_mask, const uint64_t* stamps, uint32_t count) {
  const uint32_t n = std::min(count, 32u);
  for (uint32_t i = 0; i < n; ++i)
    if (static_cast<int>(i) != current && !((used_mask >> i) & 1u)) return static_cast<int>(i);
  int best = -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (static_cast<int>(i) == current) continue;
    if (!stamps) return static_cast<int>(i);
    if (best < 0 || stamps[i] < stamps[best]) best = static_cast<int>(i);
  }
  return best;
}

// The last three values must agree in either case. Without a flip the first two must also match;
// with one, at least one of them must differ, as it does when the game alternates between two
// buffers.
int render_pass_gen_flip_matches(int flip, const int32_t stored[5], const int32_t current[5]) {
  if (!stored || !current) return 0;
  if (stored[2] != current[2] || stored[3] != current[3] || stored[4] != current[4]) return 0;
  const bool same_origin = stored[0] == current[0] && stored[1] == current[1];
  return flip == 0 ? same_origin : !same_origin;
}

// ---- Cost model and budget ---------------------------------------------------

double render_pass_ema(double old_value, double new_value) {
  if (!(new_value >= 0) || !std::isfinite(new_value)) return old_value;
  // The first positive value is taken whole, and later ones count a quarter: 100 followed by 200
  // gives 125.
  return old_value > 0 ? 0.75 * old_value + 0.25 * new_value : new_value;
}

double render_pass_cost_add(RenderPassCostModel* m, int disturbed, double cost) {
  if (!m) return 0.0;
  if (!std::isfinite(cost) || cost < 0) return m->estimate;
  // Disturbed measurements are skipped, but after eight in a row the ninth is taken, so constant
  // disturbance cannot freeze the estimate.
  if (disturbed && m->skipped_streak < 8) {
    ++m->skipped_streak;
    return m->estimate;
  }
  m->skipped_streak = 0;
  m->plans_since_sample = 0;
  if (m->sample_count < 3) {
    m->samples[m->sample_count++] = cost;
    if (m->sample_count == 3) {
      double s[3] = {m->samples[0], m->samples[1], m->samples[2]};
      std::sort(s, s + 3);
      // The median of the three warm-up samples keeps one outlier out: 2, 9 and 3 give 3.
      m->estimate = s[1];
      if (m->estimate_at_rewarm > 0) {
        // If the new warm-up came out at least a quarter cheaper, the interval returns to the
        // default. Otherwise it grows through 60, 120, 240 and 480 to 960 plans, so fruitless
        // warm-ups become rarer.
        if (m->estimate <= 0.75 * m->estimate_at_rewarm)
          m->rewarm_interval = 0;
        else if (m->rewarm_interval == 0)
          m->rewarm_interval = 60;
        else if (m->rewarm_interval < 480)
          m->rewarm_interval *= 2;
        else
          m->rewarm_interval = 960;
        m->estimate_at_rewarm = 0;
      }
    }
    return m->estimate;
  }
  m->estimate = m->estimate > 0 ? 0.75 * m->estimate + 0.25 * cost : cost;
  return m->estimate;
}

double render_pass_cost_estimate(const RenderPassCostModel* m) {
  // Zero stands for unknown until three samples are in; as a plan's cost, it allows a single phase
  // while budget remains.
  return m && m->sample_count > 2 ? m->estimate : 0.0;
}

// Counts plans made since the last accepted sample and returns 1 when it starts a new warm-up,
// remembering the old estimate for comparison. An interval of 0 means 30 plans.
int render_pass_cost_note_plan(RenderPassCostModel* m) {
  if (!m || m->sample_count < 3) return 0;
  ++m->plans_since_sample;
  const uint32_t interval = m->rewarm_interval ? m->rewarm_interval : 30;
  if (m->plans_since_sample < interval) return 0;
  m->sample_count = 0;
  m->skipped_streak = 0;
  m->plans_since_sample = 0;
  m->estimate_at_rewarm = m->estimate;
  return 1;
}

double render_pass_budget(double spare, double prior, double window_length, double fraction) {
  if (!(window_length > 0) || !(fraction > 0)) return 0.0;
  // Negative inputs count as zero. With prior 4, spare 2, fraction 0.5 and a window of 16, the
  // budget is 3.
  return std::min(window_length, (std::max(prior, 0.0) + std::max(spare, 0.0)) * std::min(1.0, fraction));
}

// ---- VRAM writes outside the pass rectangle ---------------------------------

namespace {
bool inside(int x, int y, int w, int h, int rx, int ry, int rw, int rh) {
  return x >= rx && y >= ry && x + w <= rx + rw && y + h <= ry + rh;
}
}  // namespace

// Clips the rectangle in place and returns 0 when nothing needs saving, 1 when the caller must
// journal it before writing, and 2 when the write cannot be covered.
int render_pass_vram_policy(const RenderPassJournal* j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_allowed, int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h) return 0;
  if (*w <= 0 || *h <= 0) return 0;
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  if (*x + *w > vram_w) *w = vram_w - *x;
  if (*y + *h > vram_h) *h = vram_h - *y;
  if (*w <= 0 || *h <= 0) return 0;
  if (inside(*x, *y, *w, *h, px, py, pw, ph)) return 0;
  if (!journal_allowed || !j) return 2;
  // Pixels inside an earlier entry are already saved; saving them again would only record what the
  // pass has drawn.
  for (int i = 0; i < j->count; ++i)
    if (inside(*x, *y, *w, *h, j->x[i], j->y[i], j->w[i], j->h[i])) return 0;
  if (j->count >= kRenderPassJournalEntries) return 2;
  // The last free entry takes all of VRAM, so every later write falls inside it. The caller must
  // journal the changed rectangle, not its own.
  if (j->count == kRenderPassJournalEntries - 1) {
    *x = 0;
    *y = 0;
    *w = vram_w;
    *h = vram_h;
  }
  return 1;
}

// Must run before the write it protects, with a rectangle already clipped to VRAM. Stride and
// capacity count pixels, not bytes.
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
  if (!j || !vram || w <= 0 || h <= 0 || j->count >= kRenderPassJournalEntries) return -1;
  const int i = j->count;
  const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // Buffers outlive a rollback and only grow, so later passes can reuse them.
  if (j->capacity[i] < need) {
    auto* grown = static_cast<uint16_t*>(std::realloc(j->buffer[i], need * sizeof(uint16_t)));
    if (!grown) return -1;
    j->buffer[i] = grown;
    j->capacity[i] = need;
  }
  for (int r = 0; r < h; ++r)
    std::memcpy(j->buffer[i] + static_cast<std::size_t>(r) * w, vram + static_cast<std::size_t>(y + r) * stride + x,
                static_cast<std::size_t>(w) * sizeof(uint16_t));
  j->x[i] = x;
  j->y[i] = y;
  j->w[i] = w;
  j->h[i] = h;
  // Raised last, so a failed allocation leaves the journal's entries as they were.
  j->count = i + 1;
  return i;
}

// Entries may overlap, and a later one can hold pixels the pass had already drawn. Restoring from
// last to first lets the oldest copy win. Without VRAM the entries are simply dropped.
void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride) {
  if (!j) return;
  if (vram)
    for (int i = j->count - 1; i >= 0; --i)
      for (int r = 0; r < j->h[i]; ++r)
        std::memcpy(vram + static_cast<std::size_t>(j->y[i] + r) * stride + j->x[i],
                    j->buffer[i] + static_cast<std::size_t>(r) * j->w[i],
                    static_cast<std::size_t>(j->w[i]) * sizeof(uint16_t));
  j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
  if (!j) return;
  for (int i = 0; i < kRenderPassJournalEntries; ++i) {
    std::free(j->buffer[i]);
    j->buffer[i] = nullptr;
    j->capacity[i] = 0;
  }
  j->count = 0;
}

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t cycles_per_vblank) {
  // The order check comes first because the unsigned difference would wrap for a pair stamped in
  // the future. A pair stays fresh for 24 vertical blanks, inclusive.
  return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24 * cycles_per_vblank ? 1 : 0;
}
