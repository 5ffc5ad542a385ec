// The dynamic-resolution governors (see dynres_governor.h).
#include "host/present/dynres_governor.h"

#include <algorithm>
#include <cstring>

namespace {

// Lies so far in the past that any age computed from it exceeds the time limits it is compared
// with.
constexpr double kNever = -1e9;
// Frame budgets are summed as floating-point values, and 30 frames of 1/60 s may land a hair short
// of 0.5. The margin closes the window on the intended frame.
constexpr double kEps = 1e-9;

// What both governors start from: zeroed, their parameters (the defaults
// when none are given), levels clamped to 1..32 with the start between
// floor and ceiling, no up step yet and every level's block at its first
// length.
template <class S, class P>
void init_common(S* s, const P* p, void (*defaults)(P*), int floor, int ceiling, int start) {
  // Requires plain data types, and must come first because it wipes everything set before it.
  std::memset(s, 0, sizeof *s);
  if (p)
    s->p = *p;
  else
    defaults(&s->p);
  // The ceiling is clamped first because the floor is then limited by it: a floor of 40 and a
  // ceiling of 50 both become 32.
  ceiling = std::clamp(ceiling, 1, 32);
  floor = std::clamp(floor, 1, ceiling);
  s->min_level = floor;
  s->max_level = ceiling;
  s->level = std::clamp(start, floor, ceiling);
  s->scaled_share = s->p.scaled_share;
  for (int i = 0; i < kDynresLevels; ++i) {
    s->up_time[i] = kNever;
    s->up_blocked_until[i] = 0.0;
    s->block_time[i] = s->p.block_s;
  }
}

// Cost is split into a share that grows with the pixel count, thus with the square of the scale,
// and a fixed rest. From 4x to 3x at load 1.0 with a share of 0.8, the ratio is 9/16 and the
// result 0.8 * 0.5625 + 0.2 = 0.65.
double predict(double share, int from, int to, double load) {
  if (from <= 0 || to <= 0) return load;
  const double r = static_cast<double>(to) * to / (static_cast<double>(from) * from);
  return load * (r * share + (1.0 - share));
}

double learn_share(double share, double rate, double load, double load_before, int from, int to) {
  const double r = static_cast<double>(to) * to / (static_cast<double>(from) * from) - 1.0;
  if (r == 0.0) return share;
  // The limits keep one noisy window from teaching that resolution costs nothing or everything.
  const double s = std::clamp((load / load_before - 1.0) / r, 0.1, 0.95);
  return share + rate * (s - share);
}

// ---- Resolution governor ----

void clear_window(DynresState* s) {
  // Counts discarded windows, not frames: while a hold lasts the window stays empty, so later
  // frames add nothing.
  if (s->win_frames > 0) ++s->held_windows;
  s->win_budget = s->win_busy = s->win_elapsed = 0.0;
  s->win_frames = s->win_late = 0;
  // Negative means no previous window, so the two-window busy test cannot pair loads from both
  // sides of a pause.
  s->prev_load = -1.0;
  s->headroom_s = 0.0;
  s->up_armed = 0;
  // The check of the last step is given up, since loads from before and after an interruption do
  // not compare.
  s->pending = 0;
}

void record_check(DynresState* s, int from, int to, int down, double before) {
  s->pending = 1;
  s->step_from = from;
  s->step_to = to;
  s->windows_since = 0;
  s->step_was_down = down;
  s->load_before = before;
  s->predicted_after = predict(s->scaled_share, from, to, before);
}

// ---- Render-thread governor ----

void rt_clear_window(DynrtState* s) {
  // As in clear_window, with the run of over-budget windows ended too. The strike and the armed
  // descent survive.
  if (s->win_frames > 0) ++s->held_windows;
  s->win_budget = s->win_elapsed = s->win_cost = s->win_bp = s->win_fg = 0.0;
  s->win_frames = s->win_records = 0;
  s->over_count = 0;
  s->headroom_s = 0.0;
  s->pending = 0;
}

void rt_record_check(DynrtState* s, int from, int to, int down) {
  s->pending = 1;
  s->step_from = from;
  s->step_to = to;
  s->windows_since = 0;
  s->step_was_down = down;
  s->load_before = s->load;
  // The queue share is kept beside the load because a down step can succeed by emptying the queue
  // while the cost per frame hardly falls.
  s->bp_before = s->bp_share;
  s->predicted_after = predict(s->scaled_share, from, to, s->load);
}

void rt_disarm(DynrtState* s) {
  s->descent_armed = 0;
  s->descended = 0;
  s->descent_deadline = 0.0;
}

// A down step from the current level's view: relapses block re-entry for
// growing times.
template <class S>
void note_relapse(S* s, double now) {
  // Reads the level being left, so the call must come before the level changes.
  const int lv = s->level;
  if (now - s->up_time[lv] < s->p.relapse_s) {
    s->up_blocked_until[lv] = now + s->block_time[lv];
    // Each relapse doubles the next block up to the maximum: 20 s, 40 s, 80 s and so on.
    s->block_time[lv] = std::min(s->p.block_max_s, 2.0 * s->block_time[lv]);
    ++s->relapses;
  }
  // Forgotten after use, so one climb can count as one relapse at most.
  s->up_time[lv] = kNever;
}

template <class S>
void reset_block_when_old(S* s, double now) {
  const int lv = s->level;
  // A level held long enough after its climb gets the short block back. A level that was not
  // reached by an up step has kNever here and is reset at once.
  if (now - s->up_time[lv] >= s->p.block_reset_s) {
    s->block_time[lv] = s->p.block_s;
    s->up_time[lv] = kNever;
  }
}

}  // namespace

void dynres_default_params(DynresParams* p) {
  if (!p) return;
  *p = DynresParams{0.5, 1.1, 4.0, 1.0, 0.9,  2,   0.92, 0.8, 2.0, 6,   0.3,  1.0, 30,
                    480, 300, 0.75, 3.0, 3.0, 5.0, 10,   10,  160, 60,  0.6, 0.3, 0.004};
}

void dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start) {
  init_common(s, p, dynres_default_params, floor, ceiling, start);
  s->step_cost_s = s->p.step_cost_s;
  s->prev_load = -1.0;
  s->last_not_bound_t = kNever;
  s->backoff = s->p.backoff_s;
  s->reason = "start";
}

double dynres_predict(const DynresState* s, int from, int to, double load) {
  return predict(s->scaled_share, from, to, load);
}

double dynres_up_blocked_s(const DynresState* s, int level, double now) {
  if (level < 0 || level >= kDynresLevels) return 0.0;
  return std::max(0.0, s->up_blocked_until[level] - now);
}

void dynres_note_step_cost(DynresState* s, double seconds) {
  // Moves 30 percent towards the new measurement: from 4 ms, a step of 14 ms gives 7 ms. Zero and
  // negative times are ignored.
  if (seconds > 0.0) s->step_cost_s += 0.3 * (seconds - s->step_cost_s);
}

void dynres_hold(DynresState* s, double now, double seconds) {
  // A hold can be extended but not shortened, and a negative length counts as zero.
  s->hold_until = std::max(s->hold_until, now + std::max(0.0, seconds));
  clear_window(s);
}

// A forced level makes dynres_sample return early until it is released. Releasing keeps the level
// and starts with an empty window. Forcing also drops a waiting undo, which would otherwise move
// the level after the release.
int dynres_force(DynresState* s, int level) {
  if (level <= 0) {
    s->forced = 0;
    s->reason = "force released";
  } else {
    s->pending = 0;
    s->undo_level = 0;
    s->forced = s->level = std::clamp(level, s->min_level, s->max_level);
    s->reason = "forced";
  }
  clear_window(s);
  return s->level;
}

// Takes one frame and returns the level to use. Frames add up to a window, and a closed window
// makes at most one decision, in this order: check the last step, carry out a due undo, then judge
// busy or headroom. Up steps are armed here and taken on a later frame.
int dynres_sample(DynresState* s, const DynresSample* in, double now) {
  const DynresParams& p = s->p;
  if (s->forced || !in || in->budget_s <= 0.0) return s->level;
  if (in->discontinuity || now < s->hold_until) {
    clear_window(s);
    return s->level;
  }
  // One extremely long frame is a stall, not load. It starts a hold instead of entering the
  // window.
  if (in->elapsed_s > p.gap_factor * in->budget_s) {
    s->hold_until = std::max(s->hold_until, now + p.gap_hold_s);
    clear_window(s);
    s->reason = "gap";
    return s->level;
  }
  const double busy = std::max(0.0, in->busy_s);
  // An armed up step goes in a frame with room for its own cost.
  if (s->up_armed && in->budget_s - busy >= s->step_cost_s && s->level < s->max_level) {
    record_check(s, s->level, s->level + 1, 0, s->load);
    ++s->level;
    s->up_time[s->level] = now;
    ++s->ups;
    s->prev_load = -1.0;
    s->reason = "headroom";
    s->last_was_up = 1;
    s->headroom_s = 0.0;
    s->up_armed = 0;
    s->last_change_t = s->last_decision_t = now;
    return s->level;
  }
  s->win_budget += in->budget_s;
  s->win_busy += busy;
  s->win_elapsed += in->elapsed_s;
  ++s->win_frames;
  if (in->elapsed_s > in->budget_s * p.late_factor) ++s->win_late;
  // Windows are measured in budget time, not elapsed time, so slow frames do not shorten the
  // number of frames judged.
  if (s->win_budget + kEps < p.window_s) return s->level;
  // Kept because the sums are cleared below and the headroom time still needs it.
  const double window_budget = s->win_budget;
  s->load = s->win_busy / s->win_budget;
  s->late = s->win_late;
  s->vblank_hz = s->win_elapsed > 0.0 ? s->win_frames / s->win_elapsed : 0.0;
  s->valid = 1;
  ++s->windows;
  s->win_budget = s->win_busy = s->win_elapsed = 0.0;
  s->win_frames = s->win_late = 0;
  // The check of the last step, on the second window after it.
  if (s->pending) {
    // The first window may hold frames from before the step, so it is skipped.
    if (++s->windows_since < 2) return s->level;
    const double predicted_drop = s->load_before - s->predicted_after;
    const double real_drop = s->load_before - s->load;
    // If the load was 1.0 and 0.65 was predicted, a ratio of 0.3 demands a drop of at least 0.105.
    // Less means resolution is not the bottleneck: the step is undone after a delay and down steps
    // are blocked, for twice as long each time.
    if (s->step_was_down && predicted_drop > 0.0 && real_drop < p.not_bound_ratio * predicted_drop) {
      // Must precede the use of the backoff below. A long time without such a failure brings back
      // the shortest one.
      if (now - s->last_not_bound_t > p.backoff_reset_s) s->backoff = p.backoff_s;
      s->undo_level = s->step_from;
      s->undo_at = now + p.undo_delay_s;
      s->not_bound_until = now + s->backoff;
      s->backoff = std::min(p.backoff_max_s, 2.0 * s->backoff);
      s->last_not_bound_t = now;
      s->reason = "down step did not lower the load (not resolution-bound)";
      s->last_decision_t = now;
    } else if (s->load_before > 0.05 && s->step_from != s->step_to) {
      s->scaled_share = learn_share(s->scaled_share, p.share_rate, s->load, s->load_before, s->step_from, s->step_to);
    }
    s->pending = 0;
    return s->level;
  }
  if (s->undo_level && now >= s->undo_at) {
    const int target = std::clamp(s->undo_level, s->min_level, s->max_level);
    // Cleared even if the target equals the present level, since a waiting undo suspends the
    // decisions below.
    s->undo_level = 0;
    if (target != s->level) {
      s->level = target;
      ++s->undos;
      s->prev_load = -1.0;
      s->reason = "undo";
      s->last_was_up = 1;
      s->up_armed = 0;
      s->last_change_t = s->last_decision_t = now;
      return s->level;
    }
  }
  reset_block_when_old(s, now);
  const double prev = s->prev_load;
  s->prev_load = s->load;
  // An undo still waiting for its time takes the decisions of this window.
  if (s->undo_level) return s->level;
  // Either one window that is loaded and has enough late frames, or two in a row above the second
  // limit, which needs no late frames.
  const bool busy_window = (s->load >= p.busy_load && s->late >= p.busy_late_min) ||
                           (s->load > p.busy2_load && prev > p.busy2_load);
  if (!busy_window) {
    // Also keeps level + 1 within the range used by the prediction and the block table.
    if (s->level >= s->max_level) {
      s->up_armed = 0;
      return s->level;
    }
    // Going from 3x to 4x at load 0.5 with a share of 0.8 predicts 0.5 * (0.8 * 16/9 + 0.2), about
    // 0.81, to compare with the limit. One late frame or a poor prediction restarts the headroom
    // time.
    if (s->late == 0 && dynres_predict(s, s->level, s->level + 1, s->load) <= p.up_load)
      s->headroom_s += window_budget;
    else
      s->headroom_s = 0.0;
    s->up_armed = s->headroom_s + kEps >= p.up_headroom_s &&
                  now - s->last_change_t >= (s->last_was_up ? p.up_after_up_s : p.up_after_down_s) &&
                  now >= s->up_blocked_until[s->level + 1];
    return s->level;
  }
  s->up_armed = 0;
  if (s->level > s->min_level && now >= s->not_bound_until &&
      (now - s->last_down_t >= p.down_interval_s || s->late >= p.down_fast_late)) {
    int target = s->min_level;
    // Finds the highest lower level whose predicted load fits, so one step can skip levels. At 4x
    // with load 1.2, a share of 0.8 and a target of 0.7, 3x predicts 0.78 and fails, 2x predicts
    // 0.48 and is taken. If none fits, the floor is used.
    for (int i = s->level - 1; i >= s->min_level; --i)
      if (dynres_predict(s, s->level, i, s->load) <= p.down_target_load) {
        target = i;
        break;
      }
    // Relapse and check both need the old level, so they come before the assignment.
    note_relapse(s, now);
    record_check(s, s->level, target, 1, s->load);
    ++s->downs;
    s->level = target;
    s->prev_load = -1.0;
    s->last_was_up = 0;
    s->reason = s->late < p.busy_late_min ? "busy for two windows" : "busy with late frames";
    s->last_change_t = s->last_down_t = s->last_decision_t = now;
  }
  return s->level;
}

// ---- Render-thread cost governor ----

void dynrt_default_params(DynrtParams* p) {
  if (!p) return;
  *p = DynrtParams{0.25, 0.15, 2,   1.0, 0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20,  320,
                   300,  2.0,  10,  10,  160, 60,  0.8,  0.3,  4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start) {
  init_common(s, p, dynrt_default_params, floor, ceiling, start);
  s->last_not_bound_t = kNever;
  s->backoff = s->p.backoff_s;
  s->reason = "start";
  // Set-up counts as an entry too, so a start that is far over budget can drop several levels at
  // once.
  if (s->p.descent_arm_s > 0.0) s->descent_armed = 1;
}

double dynrt_predict(const DynrtState* s, int from, int to, double load) {
  return predict(s->scaled_share, from, to, load);
}

double dynrt_up_blocked_s(const DynrtState* s, int level, double now) {
  if (level < 0 || level >= kDynresLevels) return 0.0;
  return std::max(0.0, s->up_blocked_until[level] - now);
}

void dynrt_hold(DynrtState* s, double now, double seconds) {
  s->hold_until = std::max(s->hold_until, now + std::max(0.0, seconds));
  rt_clear_window(s);
}

int dynrt_force(DynrtState* s, int level) {
  if (level <= 0) {
    s->forced = 0;
    s->reason = "force released";
  } else {
    s->forced = s->level = std::clamp(level, s->min_level, s->max_level);
    s->reason = "forced";
  }
  rt_clear_window(s);
  return s->level;
}

// Re-arming clears the deadline, so a full period begins again. A period of zero or less turns the
// feature off.
void dynrt_arm_descent(DynrtState* s) {
  if (s->p.descent_arm_s <= 0.0) return;
  s->descent_armed = 1;
  s->descended = 0;
  s->descent_deadline = 0.0;
}

// Scales the load by area alone and ignores the learned share. At 8x with load 2.0 and a limit of
// 0.8, 6x gives 1.125 and 5x about 0.78, so 5 is returned. The floor needs no test, being the
// fallback.
int dynrt_descent_target(const DynrtState* s, int level, double load) {
  if (level <= s->min_level) return level;
  for (int i = level - 1; i > s->min_level; --i)
    if (static_cast<double>(i) * i / (static_cast<double>(level) * level) * load <= s->p.fast_descent_load) return i;
  return s->min_level;
}

// Judges the render thread's cost per measured frame instead of the main thread's busy time. A
// step is taken in the call that closes a window, without the arming that dynres_sample uses.
int dynrt_sample(DynrtState* s, const DynrtSample* in, double now) {
  const DynrtParams& p = s->p;
  if (s->forced || !in || in->budget_s <= 0.0) return s->level;
  if (in->discontinuity || now < s->hold_until) {
    rt_clear_window(s);
    return s->level;
  }
  // Time blocked on the render thread is taken off before the stall test, because a full queue is
  // the very load this governor must react to.
  const double waited = in->bp_s > 0.0 ? in->bp_s : 0.0;
  if (in->elapsed_s - waited > p.gap_factor * in->budget_s) {
    s->hold_until = std::max(s->hold_until, now + p.gap_hold_s);
    rt_clear_window(s);
    s->reason = "gap";
    return s->level;
  }
  s->win_budget += in->budget_s;
  s->win_elapsed += in->elapsed_s;
  ++s->win_frames;
  if (in->records > 0 && in->cost_s >= 0.0) {
    s->win_records += in->records;
    s->win_cost += in->cost_s;
    // Capped at the frame's cost, so the load without generated frames cannot turn negative.
    s->win_fg += std::min(in->cost_s, std::max(0.0, in->fg_s));
  }
  if (in->bp_s > 0.0) s->win_bp += in->bp_s;
  if (s->win_budget + kEps < p.window_s) return s->level;
  ++s->windows;
  // Copied out and cleared before any decision, so each return below leaves a fresh window behind.
  const double budget = s->win_budget, elapsed = s->win_elapsed, cost = s->win_cost, bp = s->win_bp,
               fg = s->win_fg;
  const int frames = s->win_frames, records = s->win_records;
  s->win_budget = s->win_elapsed = s->win_cost = s->win_bp = s->win_fg = 0.0;
  s->win_frames = s->win_records = 0;
  // Too few measurements to trust a mean: with a minimum of 0.25, 30 frames need 8 records. The
  // counts and the pending check are dropped as well.
  if (records < 1 || records < p.min_measured * frames) {
    ++s->thin_windows;
    s->over_count = 0;
    s->headroom_s = 0.0;
    s->pending = 0;
    return s->level;
  }
  const double mean_budget = budget / frames;
  const double mean_cost = cost / records;
  const double mean_interval = elapsed / frames;
  // A mean cost of 12 ms against a mean budget of 16 ms gives 0.75. Dividing by records rather
  // than frames keeps unmeasured frames from lowering it.
  s->load = mean_cost / mean_budget;
  s->load_without_fg = ((cost - fg) / records) / mean_budget;
  s->bp_share = elapsed > 0.0 ? bp / elapsed : 0.0;
  s->guest_hz = elapsed > 0.0 ? frames / elapsed : 0.0;
  s->valid = 1;
  // Zero means the period has not begun. It starts at the first window with enough measurements.
  if (s->descent_armed) {
    if (s->descent_deadline == 0.0)
      s->descent_deadline = now + p.descent_arm_s;
    else if (now > s->descent_deadline)
      rt_disarm(s);
  }
  // The guest itself is slow when the queue is nearly idle, frames come later than their budget
  // and the render cost is well inside that interval. A lower scale would not help then.
  s->guest_bound = s->bp_share < p.queue_idle_share && mean_interval > p.guest_interval_ratio * mean_budget &&
                   mean_cost < mean_interval * p.guest_cost_ratio;
  if (s->guest_bound) ++s->guest_bound_windows;
  if (s->pending) {
    if (++s->windows_since < 2) {
      reset_block_when_old(s, now);
      return s->level;
    }
    s->pending = 0;
    const double predicted_drop = s->load_before - s->predicted_after;
    const double real_drop = s->load_before - s->load;
    // A queue that went from full to idle proves the step worked, even if the cost fell less than
    // predicted.
    const bool ring_freed = s->bp_before >= p.queue_full_share && s->bp_share < p.queue_idle_share;
    if (s->step_was_down && predicted_drop > 0.0 && real_drop < p.not_bound_ratio * predicted_drop && !ring_freed) {
      if (s->strike) {
        rt_disarm(s);
        if (now - s->last_not_bound_t > p.backoff_reset_s) s->backoff = p.backoff_s;
        // Returns to the higher starting level of the two failed steps: 5x to 4x and then 4x to 3x
        // ends at 5x.
        const int target = std::clamp(std::max(s->step_from, s->strike_level), s->min_level, s->max_level);
        if (target != s->level) {
          s->level = target;
          ++s->undos;
        }
        s->not_bound_until = now + s->backoff;
        s->backoff = std::min(p.backoff_max_s, 2.0 * s->backoff);
        s->last_not_bound_t = now;
        s->strike = 0;
        s->over_count = 0;
        s->headroom_s = 0.0;
        s->reason = "two down steps did not lower the cost: undone, down steps blocked";
        s->last_change_t = s->last_decision_t = now;
        return s->level;
      }
      // The first failure is just remembered, and this window goes on to the rules below, so a
      // further down step can follow at once.
      s->strike = 1;
      s->strike_level = s->step_from;
      s->strike_t = now;
      s->reason = "down step removed less than predicted (one strike)";
      s->last_decision_t = now;
    } else {
      s->strike = 0;
      if (s->load_before > 0.05 && s->step_from != s->step_to)
        s->scaled_share = learn_share(s->scaled_share, p.share_rate, s->load, s->load_before, s->step_from, s->step_to);
    }
  }
  if (s->strike && now - s->strike_t > p.strike_expiry_s) s->strike = 0;
  reset_block_when_old(s, now);
  const bool full = s->bp_share >= p.queue_full_share;
  // Down steps are ruled out, but control still reaches the up rule, as spare render time can pay
  // for a higher scale.
  if (s->guest_bound) {
    s->over = s->over_count = 0;
    if (s->descended) rt_disarm(s);
    s->reason = "guest-bound (no step)";
    s->last_decision_t = now;
  } else if (s->load >= 1.0 - p.busy_margin || full) {
    s->over = 1;
    ++s->over_count;
    s->headroom_s = 0.0;
    if (s->level <= s->min_level) {
      s->reason = "over budget at the floor";
      return s->level;
    }
    // The run of over-budget windows keeps counting during the block, so a step can follow as soon
    // as it ends.
    if (now < s->not_bound_until) return s->level;
    const char* reason = nullptr;
    if (full)
      reason = "queue full (render thread behind)";
    else if (s->load >= p.over_interval_load)
      reason = "render cost over the interval";
    else if (s->over_count >= p.over_windows)
      reason = "render cost over budget";
    // A load between the two limits must last for several windows before it counts.
    if (!reason) return s->level;
    int target = s->level - 1;
    // A full queue alone is no ground for the fast descent, since the area estimate needs a load
    // that is itself too high.
    if (s->descent_armed && (s->load >= p.over_interval_load || s->over_count >= p.over_windows)) {
      target = dynrt_descent_target(s, s->level, s->load);
      if (target < s->level - 1) {
        ++s->fast_downs;
        reason = "fast descent (predicted from area)";
      }
      // Marks the descent as used. The first window that is no longer over budget then disarms it.
      s->descended = 1;
    }
    target = std::max(target, s->min_level);
    // Both calls read the state from before the step, so the level is assigned after them.
    rt_record_check(s, s->level, target, 1);
    note_relapse(s, now);
    s->level = target;
    ++s->downs;
    s->over_count = 0;
    s->reason = reason;
    s->last_change_t = s->last_down_t = s->last_decision_t = now;
    return s->level;
  } else {
    s->over = s->over_count = 0;
    if (s->descended) rt_disarm(s);
  }
  // The up rule (for guest-bound windows too).
  if (s->level >= s->max_level) {
    s->headroom_s = 0.0;
    return s->level;
  }
  if (full) return s->level;
  // An idle queue is required along with the prediction, since waiting on the render thread shows
  // that it has no room to spare.
  if (s->bp_share < p.queue_idle_share && dynrt_predict(s, s->level, s->level + 1, s->load) <= p.up_load)
    s->headroom_s += budget;
  else
    s->headroom_s = 0.0;
  if (s->headroom_s + kEps >= p.up_headroom_s && now - s->last_change_t >= p.up_interval_s &&
      now >= s->up_blocked_until[s->level + 1]) {
    // A climb ends the entry phase, so later down steps go one level at a time until something
    // arms the descent again.
    rt_disarm(s);
    rt_record_check(s, s->level, s->level + 1, 0);
    ++s->level;
    // Lets note_relapse recognise a quick fall from this level and block its re-entry.
    s->up_time[s->level] = now;
    ++s->ups;
    s->headroom_s = 0.0;
    s->reason = "headroom";
    s->last_change_t = s->last_decision_t = now;
  }
  return s->level;
}
