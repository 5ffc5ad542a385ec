#pragma once
// The dynamic-resolution governors: the resolution governor (dynres_*),
// which judges the main thread's busy time per frame budget, and the
// render-thread cost governor (dynrt_*), which takes over while the OpenGL
// render thread runs and judges that thread's cost per frame. Both measure
// in windows of summed frame budgets, step down quickly when busy (picking
// the level from a learnt model of how the load scales with pixel count),
// step up only after seconds of headroom, check after each step that the
// load moved as predicted, undo or back off when it did not, and block a
// level for growing times when it keeps failing. Pure functions of their
// samples and the time they are given.

#include <cstdint>

constexpr int kDynresLevels = 33;  // levels 1..32 (index 0 unused)

struct DynresParams {
  double window_s;
  double late_factor;
  double gap_factor;
  double gap_hold_s;
  double busy_load;
  int32_t busy_late_min;
  double busy2_load;
  double down_target_load;
  double down_interval_s;
  int32_t down_fast_late;
  double not_bound_ratio;
  double undo_delay_s;
  double backoff_s;
  double backoff_max_s;
  double backoff_reset_s;
  double up_load;
  double up_headroom_s;
  double up_after_up_s;
  double up_after_down_s;
  double relapse_s;
  double block_s;
  double block_max_s;
  double block_reset_s;
  double scaled_share;
  double share_rate;
  double step_cost_s;
};

struct DynresState {
  DynresParams p;
  int32_t min_level, max_level, level, forced;
  double scaled_share;
  double win_budget, win_busy, win_elapsed;
  int32_t win_frames, win_late;
  double load, vblank_hz;
  int32_t late, valid;
  double prev_load;
  double hold_until;
  double headroom_s;
  int32_t up_armed;
  double last_change_t, last_down_t;
  int32_t last_was_up;
  double up_time[kDynresLevels];
  double up_blocked_until[kDynresLevels];
  double block_time[kDynresLevels];
  double not_bound_until, backoff, last_not_bound_t;
  int32_t pending, step_from, step_to, windows_since, step_was_down;
  double load_before, predicted_after;
  int32_t undo_level;
  double undo_at;
  double step_cost_s;
  uint64_t downs, ups, undos, relapses, windows, held_windows;
  const char* reason;
  double last_decision_t;
};

struct DynresSample {
  double budget_s;
  double elapsed_s;
  double busy_s;
  int32_t discontinuity;
};

void dynres_default_params(DynresParams* p);
void dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start);
int dynres_sample(DynresState* s, const DynresSample* sample, double now);
void dynres_hold(DynresState* s, double now, double seconds);
int dynres_force(DynresState* s, int level);
double dynres_predict(const DynresState* s, int from, int to, double load);
double dynres_up_blocked_s(const DynresState* s, int level, double now);
void dynres_note_step_cost(DynresState* s, double seconds);

struct DynrtParams {
  double window_s;
  double busy_margin;
  int32_t over_windows;
  double over_interval_load;
  double queue_full_share;
  double queue_idle_share;
  double guest_interval_ratio;
  double guest_cost_ratio;
  double up_load;
  double up_headroom_s;
  double up_interval_s;
  double not_bound_ratio;
  double backoff_s;
  double backoff_max_s;
  double backoff_reset_s;
  double strike_expiry_s;
  double relapse_s;
  double block_s;
  double block_max_s;
  double block_reset_s;
  double scaled_share;
  double share_rate;
  double gap_factor;
  double gap_hold_s;
  double min_measured;
  double descent_arm_s;
  double fast_descent_load;
};

struct DynrtState {
  DynrtParams p;
  int32_t min_level, max_level, level, forced;
  double scaled_share;
  double win_budget, win_elapsed, win_cost, win_bp, win_fg;
  int32_t win_frames, win_records;
  double load, bp_share, guest_hz, load_without_fg;
  int32_t valid, guest_bound, over, over_count;
  double hold_until, headroom_s, last_change_t, last_down_t;
  double up_time[kDynresLevels];
  double up_blocked_until[kDynresLevels];
  double block_time[kDynresLevels];
  double not_bound_until, backoff, last_not_bound_t;
  int32_t pending, step_from, step_to, windows_since, step_was_down;
  double load_before, predicted_after, bp_before;
  int32_t strike, strike_level;
  double strike_t;
  int32_t descent_armed, descended;
  double descent_deadline;
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
  const char* reason;
  double last_decision_t;
};

struct DynrtSample {
  double budget_s;
  double elapsed_s;
  int32_t records;  // render-thread frames completed since the last sample
  double cost_s;    // their cost, generated frames' estimate included
  double bp_s;      // time the main thread was blocked on the ring
  int32_t discontinuity;
  double fg_s;      // the generated frames' part of cost_s
};

void dynrt_default_params(DynrtParams* p);
void dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start);
int dynrt_sample(DynrtState* s, const DynrtSample* sample, double now);
void dynrt_hold(DynrtState* s, double now, double seconds);
int dynrt_force(DynrtState* s, int level);
void dynrt_arm_descent(DynrtState* s);
int dynrt_descent_target(const DynrtState* s, int level, double load);
double dynrt_predict(const DynrtState* s, int from, int to, double load);
double dynrt_up_blocked_s(const DynrtState* s, int level, double now);
