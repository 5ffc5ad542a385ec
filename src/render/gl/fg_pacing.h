// Frame generation's small tools: display-slot arithmetic, the plan of how
// many frames fit the budget, the circuit breaker, the cost estimator, the
// slot ceiling, the pace note of late real frames, the growable primitive
// list of a captured frame and the FNV-1a hash that keys its primitives.
// None touches OpenGL or global state; times are passed in by the caller
// (seconds, or nanoseconds where named).
#pragma once

#include <cstdint>

// One finished primitive of a captured frame list, relative to the
// displayed area's origin.
struct FgPrim {
  int32_t index;   // record index in the list
  uint32_t key;    // attribute hash extended with the relative drawing area
  uint32_t view;   // hash of the relative drawing area alone
  float rect[4];   // drawing area x1, y1, x2, y2
  uint32_t src[3]; // geometry-engine source identities (0: none)
  float sx[3], sy[3];
  float pos[9];    // source view-space x, y, z per vertex
  float proj[3];   // projection distances
  float depth[3];  // precise depths (0: none)
};

struct FgPrimList {
  FgPrim* items;
  uint32_t count, cap;
};

struct FgBreaker {
  double until, cooldown, last_until, base, max, window;
  uint32_t trips;
  const char* reason;
};

struct FgCost {
  double ema;
  uint32_t samples, cold_discarded, probes;
  int32_t cold_left, probing;
  double over_since, probe_at, backoff, backoff_base, backoff_max;
  uint32_t cap_outliers;
};

struct FgCeiling {
  int32_t cur, max;
  double last_step, interval;
};

struct FgPace {
  double expected;
  int32_t started;
};

int fg_slots(double interval_s, double refresh_hz);
double fg_plan_hz(double interval_s, double refresh_hz);
int fg_plan(int max_frames, double interval_s, double slot_hz, double reserved_s, double frame_cost_s,
            double fraction);
double fg_step_s(int frames, double interval_s, double refresh_hz);
double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t interval_ns);
uint64_t fg_next_due(uint64_t due_ns, uint64_t now_ns, uint64_t step_ns);

void fg_breaker_init(FgBreaker* b, double base, double max, double window);
void fg_breaker_trip(FgBreaker* b, const char* reason, double now);
int fg_breaker_open(const FgBreaker* b, double now);

void fg_cost_init(FgCost* c, double backoff, double backoff_max);
void fg_cost_cold(FgCost* c, int n);
void fg_cost_add(FgCost* c, double sample_s, double budget_s);
double fg_cost_estimate(FgCost* c, double now, double budget_s);

void fg_ceiling_init(FgCeiling* c, int max, double interval);
void fg_ceiling_trip(FgCeiling* c, int frames, double now);
int fg_ceiling_get(FgCeiling* c, double now);

int fg_pace_note(FgPace* p, double now, double period, double late_tolerance);

int fg_prims_add(FgPrimList* l, const FgPrim* prim);
void fg_prims_reset(FgPrimList* l);
void fg_prims_free(FgPrimList* l);

uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n);
