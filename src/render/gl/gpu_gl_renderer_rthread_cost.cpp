// What one emulated frame costs the render thread to draw, measured between
// two frame-boundary records: CPU time on the thread without its idle time,
// its buffer swaps and frame generation's pauses, and GPU time from timer
// queries (never waited for: results are harvested frames later). The
// dynamic-resolution governor reads the totals.
#include <algorithm>

#include "base/env_switch.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace glr {

int s_rthf_open = 0;
// Running total of time spent in buffer swaps. Measurements use only its growth since rthf_open.
uint64_t s_rthf_swap_ns = 0;
double s_fg_real_ema = 0.0, s_fg_real_gpu_ema = 0.0, s_fg_swap_ema = 0.0;

namespace {

// Eight frame slots of four queries each: slot s owns queries 4s to 4s + 3, so slot 5 has 20 to
// 23. s_rthf_nseg says how many of the four a frame used.
GLuint s_rthf_q[32];
int s_rthf_nseg[8] = {0, 0, 0, 0, 0, 0, 0, 0};
// Both counters only grow, and their low three bits pick the slot. Slots from tail up to head
// await GPU results.
uint64_t s_rthf_head = 0, s_rthf_tail = 0;
uint64_t s_rthf_slot_cpu[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int s_rthf_has_q = 0, s_rthf_taint = 0;
int s_rthf_paused = 0;
uint64_t s_rthf_pause_t0 = 0, s_rthf_pause_swap = 0;
uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_excl = 0;
std::atomic<uint64_t> s_rthf_frames{0}, s_rthf_cost_ns{0}, s_rthf_cpu_ns{0}, s_rthf_gpu_ns{0},
    s_rthf_gpu_frames{0}, s_rthf_dropped{0};

// The render thread's clock: what frame generation weighs its plans against.
uint64_t now_ns() { return rt_clock_ns(); }

// The first sample is taken whole; later ones weigh a tenth. An average of 10 ms and a sample of
// 20 ms give 11 ms.
void ema(double* avg, double sample) { *avg = *avg > 0.0 ? 0.1 * sample + 0.9 * *avg : sample; }

int slot() { return static_cast<int>(s_rthf_head & 7); }

}  // namespace

void rthf_open() {
  if (s_rthf_qok < 0) {
    const char* v = psx::env_get("PSX_DYNRES_GPU_TIMER");
    if (p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v && !(v && v[0] == '0')) {
      p_glGenQueries(32, s_rthf_q);
      s_rthf_qok = 1;
    } else {
      s_rthf_qok = 0;
    }
  }
  s_rthf_open = 1;
  s_rthf_taint = s_rthf_paused = 0;
  s_rthf_excl = 0;
  s_rthf_t0 = now_ns();
  s_rthf_idle0 = rt_render_idle_ns();
  s_rthf_swap0 = s_rthf_swap_ns;
  // With eight frames still awaiting results no slot is free, so this frame is measured by CPU
  // time alone.
  if (s_rthf_qok == 1 && s_rthf_head - s_rthf_tail <= 7) {
    s_rthf_has_q = 1;
    if (s_pf_scene_active) {
      // GL allows one active GL_TIME_ELAPSED query at a time, so the other one must end before
      // this begins.
      p_glEndQuery(GL_TIME_ELAPSED);
      s_pf_scene_active = 0;
    }
    s_rthf_nseg[slot()] = 1;
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot() * 4]);
  } else {
    s_rthf_has_q = 0;
  }
}

void rthf_pause() {
  if (!s_rthf_open || s_rthf_paused) return;
  s_rthf_paused = 1;
  s_rthf_pause_t0 = now_ns();
  s_rthf_pause_swap = s_rthf_swap_ns;
  if (s_rthf_has_q) p_glEndQuery(GL_TIME_ELAPSED);
}

void rthf_resume() {
  if (!s_rthf_open || !s_rthf_paused) return;
  s_rthf_paused = 0;
  s_rthf_excl += now_ns() - s_rthf_pause_t0;
  // The whole pause is already excluded through s_rthf_excl. Restoring the swap total keeps swaps
  // made during the pause from being subtracted twice.
  s_rthf_swap_ns = s_rthf_pause_swap;
  if (!s_rthf_has_q) return;
  const int s = slot();
  const int k = s_rthf_nseg[s];
  // Three pauses use up segments 1 to 3. A fourth reuses the last query only to keep begin and end
  // paired, and taints the frame because that segment's earlier time is lost.
  if (k <= 3) {
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[s * 4 + k]);
    s_rthf_nseg[s] = k + 1;
  } else {
    s_rthf_taint = 1;
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[s * 4 + 3]);
  }
}

void rthf_taint() {
  if (s_rthf_open) s_rthf_taint = 1;
}

void rthf_end() {
  if (!s_rthf_open) return;
  // Ending while paused would leave no active query to close, so the measurement is resumed first.
  rthf_resume();
  s_rthf_open = 0;
  if (s_rthf_taint) {
    if (s_rthf_has_q) {
      p_glEndQuery(GL_TIME_ELAPSED);
      ++s_rthf_head;
      // Discards the tainted slot together with older ones not harvested yet.
      s_rthf_tail = s_rthf_head;
    }
    s_rthf_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint64_t now = now_ns();
  // A 16 ms span with 5 ms idle, 2 ms paused and 1 ms swapping costs 8 ms. If the exclusions
  // exceed the span, the result is 0.
  const uint64_t excluded =
      (rt_render_idle_ns() - s_rthf_idle0) + s_rthf_excl + (s_rthf_swap_ns - s_rthf_swap0);
  const uint64_t span = now - s_rthf_t0;
  const uint64_t cpu = span > excluded ? span - excluded : 0;
  // With a query, the CPU time waits in its slot so both halves of a frame are counted together.
  if (s_rthf_has_q) {
    p_glEndQuery(GL_TIME_ELAPSED);
    s_rthf_slot_cpu[slot()] = cpu;
    ++s_rthf_head;
  } else {
    s_rthf_cpu_ns.fetch_add(cpu, std::memory_order_relaxed);
    s_rthf_cost_ns.fetch_add(cpu, std::memory_order_relaxed);
    s_rthf_frames.fetch_add(1, std::memory_order_relaxed);
    ema(&s_fg_real_ema, static_cast<double>(cpu) * 1e-9);
  }
  // Finished slots, oldest first, without waiting for any.
  if (s_rthf_qok < 1) return;
  while (s_rthf_tail != s_rthf_head) {
    const int s = static_cast<int>(s_rthf_tail & 7);
    const int n = std::max(1, std::min(s_rthf_nseg[s], 4));
    GLuint64 avail = 0;
    // Only the last segment is polled, since it was issued last. An unfinished slot ends the
    // harvest until the next frame.
    p_glGetQueryObjectui64v(s_rthf_q[s * 4 + n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
    if (!avail) break;
    uint64_t gpu = 0;
    for (int k = 0; k < n; ++k) {
      GLuint64 v = 0;
      p_glGetQueryObjectui64v(s_rthf_q[s * 4 + k], GL_QUERY_RESULT, &v);
      gpu += v;
    }
    const uint64_t c = s_rthf_slot_cpu[s];
    s_rthf_cpu_ns.fetch_add(c, std::memory_order_relaxed);
    s_rthf_gpu_ns.fetch_add(gpu, std::memory_order_relaxed);
    s_rthf_gpu_frames.fetch_add(1, std::memory_order_relaxed);
    // CPU and GPU work overlap, so the slower side sets the cost: 6 ms and 9 ms count as 9 ms.
    s_rthf_cost_ns.fetch_add(std::max(c, gpu), std::memory_order_relaxed);
    s_rthf_frames.fetch_add(1, std::memory_order_relaxed);
    ema(&s_fg_real_ema, static_cast<double>(c) * 1e-9);
    ema(&s_fg_real_gpu_ema, static_cast<double>(gpu) * 1e-9);
    ++s_rthf_tail;
  }
}

}  // namespace glr

using namespace glr;

void gl_renderer_render_thread_measure(int on) { s_rthf_want.store(on != 0 ? 1 : 0, std::memory_order_seq_cst); }

// Fills running totals, not per-frame values; a reader takes differences. The six loads are
// separate, so a frame finishing in between may show in some of them only.
void gl_renderer_render_thread_costs(uint64_t out[6]) {
  if (!out) return;
  out[0] = s_rthf_frames.load(std::memory_order_relaxed);
  out[1] = s_rthf_cost_ns.load(std::memory_order_relaxed);
  out[2] = s_rthf_cpu_ns.load(std::memory_order_relaxed);
  out[3] = s_rthf_gpu_ns.load(std::memory_order_relaxed);
  out[4] = s_rthf_gpu_frames.load(std::memory_order_relaxed);
  out[5] = s_rthf_dropped.load(std::memory_order_relaxed);
}
