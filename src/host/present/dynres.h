#pragma once
// Dynamic resolution: the governors that lower the OpenGL internal scale when
// the host cannot keep the guest's frame rate and raise it with headroom
// (dynres_governor.h), driven once per host frame.

#include <cstdint>

// Set-up at video start-up (and after a live resolution change).
void dynres_setup();
// One step per host frame (nothing unless enabled with OpenGL active).
void dynres_tick();
// Steps the renderer to `level` when it differs from the current one, timing
// the step for the step-cost model and the next tick's trace line.
void dynres_apply_level(int level);
// Pacer ticks the offline frame waited (counted while enabled).
void dynres_note_pacer_wait(uint64_t ticks);
// Judgement pauses at least this long from the next frame on (a state or
// runtime-menu load).
void dynres_note_load_hold(double seconds);
// Enabled flag, current level, floor (0 when disabled) and ceiling.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);
// Forces the active governor to a level and applies it at once (a level of
// 0 or below releases); the resulting level, or -1 when disabled.
int psx_dynres_force(int level);
// The status object's members (no braces); their length.
int psx_dynres_status_json(char* buffer, int size);
// The governor's load figure of the last window (0 when disabled).
double psx_dynres_load();

// ---- The set-up's arithmetic (tests) ----
struct DynresPlanInputs {
  int gl_active;           // OpenGL is the active back end
  int ceiling;             // the renderer's dynamic-resolution ceiling
  int requested;           // dynamic resolution asked for
  int display_lines;       // the primary display's lines (0 unknown)
  int match_max_lines;     // cap of display matching (0 none)
  int ref_lines;           // reference lines (240 when not positive)
  int internal_res;        // internal-resolution code in force
  int floor_request;       // floor code in force (-1 automatic)
};
struct DynresPlan {
  int run;      // set-up continues (OpenGL with a ceiling above 1)
  int floor, ceiling, enabled;
  char line[192];  // the message printed ("" for none)
};
void dynres_plan(const DynresPlanInputs& in, DynresPlan* out);

// ---- The driver's inputs (tests drive it with a clock of their own) ----
struct DynresFrame {
  double now_s;             // the host clock in seconds
  double budget_s;          // the frame period
  double pacer_s;           // pacer sleep since the previous frame
  double interp_wait_s;     // blending's waits since the previous frame
  double swap_s;            // buffer swaps since the previous frame
  double pass_s;            // render passes since the previous frame
  double interp_present_s;  // blended-pair presents since the previous frame
  int interp_presents;      // and their count
  double step_s;            // this driver's own scale steps since then
  int game_started;
  int fast_forward;
  int fmv_or_no_display;
  int overlay_compile;
  int resim;
  int window_w, window_h;
  int render_thread;        // the render thread runs
  int rt_records;           // render-thread frames measured since then
  double rt_cost_s;         // their cost
  double rt_bp_s;           // the main thread blocked on the ring since then
  double rt_cpu_s, rt_gpu_s;
  double fg_s;              // generated frames' estimated cost since then
};
// Renderer operations the driver steps through (tests put their own).
struct DynresRenderer {
  int (*level)();
  int (*ceiling)();
  int (*step_now)(int level);
  void (*measure)(int on);
};
void dynres_set_renderer(const DynresRenderer* renderer);
// Sets the governors up for floor..ceiling as dynres_setup does.
void dynres_setup_levels(int floor, int ceiling, const char* trace_path);
// One frame of the driver with explicit inputs; the level applied.
int dynres_drive(const DynresFrame& frame);
