/*
 * Measures the running host frame and ends the process when a set time or frame count is reached.
 * The frame report, timed exit, FPS read-out and replay log read their environment switches on
 * first use, keep the answers in statics, and take a baseline from which later ticks compute
 * differences. The netplay functions add to accumulators that fps_telemetry_tick prints and clears
 * about once a second. The replay log is gathered in memory and written at process exit. Only the
 * audio figures are read under a lock, so calls that touch the other statics must not overlap.
 */
#include "host/diagnostics/host_frame_diag.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/process_exit.h"
#include "core/crash_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "debug/frame_stamp.h"
#include "exec/autocompile.h"
#include "host/audio/audio_output.h"
#include "host/present/dynres.h"
#include "host/session/host_frame.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "menu/host_osd.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay_rb.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl_audio.h"
#include "state/input_route.h"

uint64_t g_frame_report_wait_ticks = 0;

namespace {

// A decimal value of an environment variable; `fallback` when unset, empty or
// not a number.
long long env_decimal(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  // No digit was read. Trailing text is ignored, so "500ms" gives 500 while "ms" gives the
  // fallback.
  if (end == v) return fallback;
  return n;
}

// Only the first character decides: unset, empty, "0" and "01" are off, while "1", "yes" and even
// "no" are on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && v[0] != '0';
}

// The last_ fields keep totals and clock readings from the previous report, to be subtracted in
// the next one; first_ticks stays fixed for the elapsed time.
struct FrameReport {
  bool started = false;
  long long interval_ms = 0;
  uint64_t first_ticks = 0, last_ticks = 0, last_frames = 0, last_pc = 0;
  uint64_t last_wait = 0, last_q_ns = 0, last_busy_ns = 0, last_gen = 0, last_real = 0;
} s_report;

// A limit of 0 turns that kind of exit off; negative settings are clamped to 0.
struct ExitAfter {
  bool started = false;
  long long exit_after_ms = 0;
  long long exit_after_frames = 0;
  uint64_t first_ticks = 0;
  uint64_t episode_wait_ms = 0;  // when the frame limit found a rollback episode open; 0 none
} s_exit;

// -1 means the environment has not been asked yet, 0 and 1 are the settled answers.
// s_np_timing_enabled and s_replay_armed work the same way.
int s_fps_telemetry_enabled = -1;
uint64_t s_fps_last_time = 0;  // performance counter; 0 none
uint64_t s_fps_last_frame = 0;
std::string s_fps_base_title;
int s_np_timing_enabled = -1;
uint64_t s_np_guest_ticks = 0, s_np_admit_ticks = 0, s_np_timing_frames = 0;
// The first s_present_gaps_n places are filled. Once all 128 are taken, further gaps are dropped
// until fps_telemetry_tick prints the netplay line and sets the count back to 0.
uint32_t s_present_gaps_ms[128];
uint32_t s_present_gaps_n = 0;

int s_replay_armed = -1;
std::chrono::steady_clock::time_point s_replay_last;
uint64_t s_replay_last_cycle = 0;
// Each entry packs microseconds, shifted left by 8, with the replay state in the low byte: 16683
// us in state 2 is 16683 * 256 + 2 = 4270850. The cycle entries are shifted left by 1 and carry
// the PAL flag in bit 0.
std::vector<uint64_t> s_replay_frame_times;
std::vector<uint64_t> s_replay_frame_cycles;
std::string s_replay_frame_times_path;

// Runs from atexit. It is registered after these statics were constructed, so the path and the
// vectors still exist when it is called.
void replay_frame_times_write() {
  if (s_replay_frame_times_path.empty()) return;
  std::string text = "vblank,us,state,cycles,pal\n";
  const size_t n = std::min(s_replay_frame_times.size(), s_replay_frame_cycles.size());
  char line[160];
  for (size_t i = 0; i < n; ++i) {
    const uint64_t t = s_replay_frame_times[i], c = s_replay_frame_cycles[i];
    std::snprintf(line, sizeof line, "%zu,%llu,%llu,%llu,%llu\n", i, static_cast<unsigned long long>(t >> 8),
                  static_cast<unsigned long long>(t & 0xFF), static_cast<unsigned long long>(c >> 1),
                  static_cast<unsigned long long>(c & 1));
    text += line;
  }
  // Replaced whole: a FIFO or link under the name is never written through.
  psx::atomic_write_file(s_replay_frame_times_path, text, nullptr);
}

}  // namespace

// The first call only settles the interval and takes baselines; later calls return until the
// interval has passed, then print and move the baselines forward. Millisecond ticks decide when a
// report is due and give the fps figures, while the performance counter spans the busy and
// generated-frame figures.
void frame_report_tick() {
  FrameReport& r = s_report;
  if (!r.started) {
    r.started = true;
    r.interval_ms = env_decimal("PSX_FRAME_REPORT_MS", 0);
    if (r.interval_ms < 0) r.interval_ms = 0;
    r.first_ticks = r.last_ticks = psx_host_ticks_ms();
    r.last_frames = s_frame_count;
    r.last_pc = psx_host_counter();
    r.last_wait = g_frame_report_wait_ticks;
    if (r.interval_ms != 0) {
      std::printf("kestralon: frame report every %d ms\n", static_cast<int>(r.interval_ms));
      std::fflush(stdout);
    }
    return;
  }
  if (r.interval_ms == 0) return;
  const uint64_t ticks = psx_host_ticks_ms();
  // The first test keeps a clock that reads earlier than the baseline from wrapping the unsigned
  // difference into a huge interval.
  if (ticks < r.last_ticks || ticks - r.last_ticks < static_cast<uint64_t>(r.interval_ms)) return;
  const uint64_t pc = psx_host_counter();
  const uint64_t freq = psx_host_frequency();
  const double dt = static_cast<double>(ticks - r.last_ticks) / 1000.0;
  const double total = static_cast<double>(ticks - r.first_ticks) / 1000.0;
  const double span = freq > 0 ? static_cast<double>(pc - r.last_pc) / static_cast<double>(freq) : 0.0;
  RenderThreadStats rt{};
  rt_get_stats(&rt);
  const bool rt_stats = rt.running != 0;
  // The emulation thread's waits on the render thread: frames ahead, a full
  // ring, and hand-overs of the context.
  const uint64_t q_ns = rt_stats ? rt.frame_wait_ns + rt.ring_full_ns + rt.acquire_ns : 0;
  uint64_t gen = 0, real = 0;
  gl_renderer_frame_gen_counts(&gen, &real);
  int dyn_level = 0;
  psx_dynres_summary(nullptr, &dyn_level, nullptr, nullptr);
  const uint64_t frames = s_frame_count;
  const double fps = dt > 0.0 ? static_cast<double>(frames - r.last_frames) / dt : 0.0;
  const double avg = total > 0.0 ? static_cast<double>(frames) / total : 0.0;
  double emu_busy = 0.0, render_busy = 0.0, gen_fps = 0.0, real_fps = 0.0;
  if (span > 0.0) {
    const double wait_s = freq > 0 ? static_cast<double>(g_frame_report_wait_ticks - r.last_wait) /
                                         static_cast<double>(freq)
                                   : 0.0;
    const double q_s = static_cast<double>(q_ns - r.last_q_ns) * 1e-9;
    // Busy is the share of the span not spent waiting. With a span of 2 s, 0.5 s of pacing and 0.3
    // s waiting on the render thread, (1 - 0.8 / 2) * 100 gives 60%.
    emu_busy = (1.0 - (wait_s + q_s) / span) * 100.0;
    if (rt_stats) render_busy = static_cast<double>(rt.busy_ns - r.last_busy_ns) * 100.0 * 1e-9 / span;
    gen_fps = static_cast<double>(gen - r.last_gen) / span;
    real_fps = static_cast<double>(real - r.last_real) / span;
  }
  std::printf("kestralon: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% "
              "render_busy=%.1f%% dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
              static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(ticks - r.first_ticks), fps, avg, emu_busy, render_busy,
              dyn_level, psx_dynres_load(), gen_fps, real_fps);
  std::fflush(stdout);
  r.last_ticks = ticks;
  r.last_frames = frames;
  r.last_pc = pc;
  r.last_wait = g_frame_report_wait_ticks;
  r.last_q_ns = q_ns;
  r.last_busy_ns = rt_stats ? rt.busy_ns : 0;
  r.last_gen = gen;
  r.last_real = real;
}

namespace {

// The first call reads the switches and starts the clock of the timed exit.
void exit_after_start() {
  // Both exit ticks come through here, so whichever runs first starts the clock, and the
  // announcements are printed once.
  ExitAfter& e = s_exit;
  if (!e.started) {
    e.started = true;
    e.exit_after_ms = env_decimal("PSX_EXIT_AFTER_MS", 0);
    if (e.exit_after_ms < 0) e.exit_after_ms = 0;
    e.exit_after_frames = env_decimal("PSX_EXIT_AFTER_FRAMES", 0);
    if (e.exit_after_frames < 0) e.exit_after_frames = 0;
    e.first_ticks = psx_host_ticks_ms();
    if (e.exit_after_ms > 0) {
      std::printf("kestralon: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", e.exit_after_ms);
      std::fflush(stdout);
    }
    if (e.exit_after_frames > 0) {
      std::printf("kestralon: will exit after %lld frames (PSX_EXIT_AFTER_FRAMES)\n", e.exit_after_frames);
      std::fflush(stdout);
    }
  }
}

// The timed exit once its time has passed.
void exit_after_ms_check() {
  const ExitAfter& e = s_exit;
  if (e.exit_after_ms <= 0) return;
  const uint64_t now = psx_host_ticks_ms();
  if (now < e.first_ticks || now - e.first_ticks < static_cast<uint64_t>(e.exit_after_ms)) return;
  std::printf("kestralon: PSX_EXIT_AFTER_MS reached, exiting\n");
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin("exit_after_ms");
  psx_exit(0);
}

}  // namespace

void exit_after_tick() {
  exit_after_start();
  ExitAfter& e = s_exit;
  // A run of N frames ends at the host frame of frame N. In the middle of a
  // rollback episode it first lets the episode end (at most 10 s): its peer
  // would otherwise wait out its timeout for answers that never come. The
  // peers are told this player leaves, so that none begins an episode with
  // it or waits for its inputs.
  if (e.exit_after_frames > 0 && s_frame_count >= static_cast<uint64_t>(e.exit_after_frames)) {
    const uint64_t now = psx_host_ticks_ms();
    if (psx_netplay_rb_active()) {
      if (e.episode_wait_ms == 0) {
        std::printf("kestralon: PSX_EXIT_AFTER_FRAMES due (frame %llu) during a rollback episode; exit when it ends\n",
                    static_cast<unsigned long long>(s_frame_count));
        std::fflush(stdout);
        // 0 stands for no wait begun, so a clock reading of 0 is stored as 1. The time is set
        // once, which also keeps the message above from repeating on each tick.
        e.episode_wait_ms = now ? now : 1;
      }
      // After 10000 ms the exit goes ahead even if the episode is still open: a wait begun at 5000
      // ends at the first tick at 15000 or later.
      if (now < e.episode_wait_ms || now - e.episode_wait_ms < 10000) return;
    }
    std::printf("kestralon: PSX_EXIT_AFTER_FRAMES reached (frame %llu), exiting\n",
                static_cast<unsigned long long>(s_frame_count));
    std::fflush(stdout);
    psx_netplay_leave_notice();
    psx_crash_trace_set_exit_origin("exit_after_frames");
    // A run asked to let its compile finish at exit (a warm-up that fills
    // the overlay cache) waits for it here, before any of the exit's
    // teardown: the child would die with this thread.
    if (std::getenv("PSX_OVERLAY_AUTOCOMPILE_EXIT_WAIT_MS")) autocompile_shutdown();
    psx_exit(0);
  }
  // When both limits are due in one tick the frame limit wins and names the exit origin. While an
  // episode holds the frame exit back, the return above skips this check too.
  exit_after_ms_check();
}

void exit_after_wait_tick() {
  exit_after_start();
  exit_after_ms_check();
}

void audio_buffer_diagnostics_tick() {
  static uint64_t previous = 0;
  if (!psx_audio_sync_diagnostics() || sdl_audio_device == 0 || !s_drc_ready) return;
  const uint64_t now = psx_host_counter();
  const uint64_t frequency = psx_host_frequency();
  if (previous != 0 && now - previous < frequency) return;
  previous = now;
  // The counters and positions are copied under the audio lock so that they belong to one moment.
  // Printing comes after the unlock, so the lock is not held during output.
  psx_sdl_audio_lock();
  const unsigned long long underruns = s_drc.underruns;
  const unsigned long long overflow = s_drc.overrun_frames;
  const double target = s_drc.cfg.target_ms;
  const double filled = static_cast<double>(s_drc.write_pos) - s_drc.read_pos;
  // The distance between the write and read positions becomes milliseconds at the input rate: 4410
  // at 44100 Hz is 100 ms. A read position ahead of the write position counts as an empty buffer.
  const double fill = (filled > 0.0 ? filled : 0.0) * 1000.0 / s_drc.cfg.in_rate_hz;
  psx_sdl_audio_unlock();
  std::fprintf(stderr,
               "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f underruns=%llu "
               "overflow_frames=%llu device_closes=%llu stream_clears=%llu bridge_initializations=%llu\n",
               frequency ? static_cast<double>(now) * 1000.0 / static_cast<double>(frequency) : 0.0,
               psx_audio_sync_target(180), target, fill, underruns, overflow,
               static_cast<unsigned long long>(audio_host_closes), static_cast<unsigned long long>(audio_stream_clears),
               static_cast<unsigned long long>(audio_bridge_inits));
  std::fflush(stderr);
}

int fps_telemetry_toggle() {
  // The environment is settled before the flip, so with PSX_FPS_TELEMETRY on, the first toggle
  // turns the read-out off.
  if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
  s_fps_telemetry_enabled = s_fps_telemetry_enabled ? 0 : 1;
  // A zero time makes the next tick take a new baseline; otherwise the first figure after
  // switching on would average over the time the read-out was off.
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
  if (!s_fps_telemetry_enabled) {
    // The readout wrote into the window title and the status line.
    if (sdl_window && !s_fps_base_title.empty()) psx_sdl_set_window_title(sdl_window, s_fps_base_title.c_str());
    host_osd_set_status(nullptr);
  }
  // Cleared only after the title has been restored from it; the next baseline tick reads the
  // window's title again.
  s_fps_base_title.clear();
  return s_fps_telemetry_enabled;
}

// fps_telemetry_tick refills an empty base title only while it takes a baseline, so a new title is
// picked up only if the baseline is reset as well.
void fps_telemetry_reset_base_title() { s_fps_base_title.clear(); }

void fps_telemetry_reset_baseline() {
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
}

// Each call counts as one frame, the divisor of the per-frame averages. Further waits within the
// same frame belong in netplay_timing_add_admit, or the averages would come out too low.
void netplay_timing_accumulate(uint64_t guest_ticks, uint64_t admit_ticks) {
  s_np_guest_ticks += guest_ticks;
  s_np_admit_ticks += admit_ticks;
  ++s_np_timing_frames;
}

void netplay_timing_add_admit(uint64_t admit_ticks) { s_np_admit_ticks += admit_ticks; }

void netplay_present_gap_add(uint32_t gap_ms) {
  if (s_present_gaps_n < 128) s_present_gaps_ms[s_present_gaps_n++] = gap_ms;
}

void present_gap_stats(std::vector<uint32_t> gaps, uint32_t* p95, uint32_t* max) {
  uint32_t a = 0, b = 0;
  if (!gaps.empty()) {
    std::sort(gaps.begin(), gaps.end());
    // The index is rounded down: 20 gaps give 19 * 95 / 100 = 18, the second largest, and a single
    // gap gives 0, so both results are that gap.
    a = gaps[(gaps.size() - 1) * 95 / 100];
    b = gaps.back();
  }
  if (p95) *p95 = a;
  if (max) *max = b;
}

void fps_telemetry_tick() {
  if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
  if (!s_fps_telemetry_enabled || psx_netplay_in_load_barrier()) return;
  const uint64_t now = psx_host_counter();
  const uint64_t freq = psx_host_frequency();
  if (s_fps_last_time == 0) {
    s_fps_last_time = now ? now : 1;
    s_fps_last_frame = s_frame_count;
    if (sdl_window && s_fps_base_title.empty()) s_fps_base_title = psx_sdl_window_title(sdl_window);
    return;
  }
  // A read-out is due after one second of counter ticks. The other two tests keep the divisions
  // below from a zero frequency and the unsigned difference from wrapping.
  if (freq == 0 || now < s_fps_last_time || now - s_fps_last_time < freq) return;
  const double secs = static_cast<double>(now - s_fps_last_time) / static_cast<double>(freq);
  const double game = static_cast<double>(s_frame_count - s_fps_last_frame) / secs;
  // Speed against the nominal frame rate: 60 frames in 1.2 s are 50 fps, which is 1.00x for PAL
  // and 50 / 59.94 = 0.83x otherwise.
  const double ratio = game / (psx_video_timing_is_pal() ? 50.0 : 59.94);
  double display = 0.0;
  // Without frame interpolation on the GL renderer display stays 0, which selects the shorter
  // texts below.
  if (g_frame_interpolation && g_gl_active)
    display = g_frame_interpolation_fps > 0 ? g_frame_interpolation_fps : g_host_refresh_hz;
  if (sdl_window) {
    PsxVideoCadence cadence{};
    psx_video_telemetry_cadence(1000, 0, &cadence);
    char title[256];
    int n = display > 0.0
                ? std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                                s_fps_base_title.c_str(), game, ratio, display)
                : std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]",
                                s_fps_base_title.c_str(), game, ratio);
    // snprintf returns the length the whole text would have had. A title that was cut off fails
    // this test; without it the append would start beyond the buffer.
    if (n > 0 && static_cast<size_t>(n) < sizeof title)
      std::snprintf(title + n, sizeof title - static_cast<size_t>(n),
                    " [Present %.1f fps, %u hitch, max %u ms]", cadence.fps,
                    cadence.hitches, cadence.max_us / 1000);
    psx_sdl_set_window_title(sdl_window, title);
    char status[96];
    if (display > 0.0)
      std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, ratio, display);
    else
      std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, ratio);
    host_osd_set_status(status);
  }
  if (s_np_timing_enabled < 0) s_np_timing_enabled = env_on("PSX_NETPLAY_TIMING") ? 1 : 0;
  if (s_np_timing_enabled && s_np_timing_frames > 0) {
    // Turns summed counter ticks into milliseconds per frame: at 1000000 ticks per second and 50
    // frames, a sum of 500000 becomes 10 ms.
    const double ms_per = freq > 0 ? 1000.0 / static_cast<double>(freq) / static_cast<double>(s_np_timing_frames) : 0.0;
    uint32_t p95 = 0, mx = 0;
    present_gap_stats(std::vector<uint32_t>(s_present_gaps_ms, s_present_gaps_ms + s_present_gaps_n), &p95, &mx);
    const double replay = static_cast<double>(psx_netplay_rb_take_replay_ticks()) * 100.0 /
                          static_cast<double>(s_np_timing_frames);
    std::fprintf(stderr,
                 "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f "
                 "replay=%.0f%% present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                 game, ratio, static_cast<unsigned long long>(s_frame_count),
                 static_cast<double>(s_np_guest_ticks) * ms_per, static_cast<double>(s_np_admit_ticks) * ms_per,
                 replay, p95, mx, static_cast<unsigned long long>(s_np_timing_frames));
    // The gaps and the sums restart together, so the next line covers only what came after this
    // one.
    s_present_gaps_n = 0;
    s_np_guest_ticks = s_np_admit_ticks = s_np_timing_frames = 0;
  } else {
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, ratio,
                 static_cast<unsigned long long>(s_frame_count));
  }
  std::fflush(stderr);
  s_fps_last_frame = s_frame_count;
  s_fps_last_time = now;
}

void replay_frame_times_tick() {
  // The arming call records no entry; it only sets the starting points, so row 0 of the log spans
  // the time from the first call to the second.
  if (s_replay_armed < 0) {
    const char* path = std::getenv("PSX_REPLAY_FRAME_TIMES");
    s_replay_armed = (path && *path) ? 1 : 0;
    if (s_replay_armed) {
      s_replay_frame_times_path = path;
      s_replay_frame_times.reserve(65536);
      s_replay_frame_cycles.reserve(65536);
      std::atexit(replay_frame_times_write);
      s_replay_last = std::chrono::steady_clock::now();
      s_replay_last_cycle = psx_get_cycle_count();
    }
    return;
  }
  if (!s_replay_armed) return;
  const auto now = std::chrono::steady_clock::now();
  const uint64_t us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - s_replay_last).count());
  const uint64_t cycle = psx_get_cycle_count();
  s_replay_frame_times.push_back((us << 8) | static_cast<uint64_t>(replay_session_state() & 0xFF));
  s_replay_frame_cycles.push_back(((cycle - s_replay_last_cycle) << 1) |
                                  (psx_video_timing_is_pal() ? 1u : 0u));
  s_replay_last = now;
  s_replay_last_cycle = cycle;
}

void stack_profile_sample() {
  g_stack_used_now_kb = 0;
  g_stack_frame_now = static_cast<uint32_t>(s_frame_count);
  if (s_frame_count % 128 == 0) {
    // The remainder of the growing sequence number picks the slot, so a full ring overwrites its
    // oldest entry.
    g_stack_prof[g_stack_prof_seq % kStackProfSamples] = {static_cast<uint32_t>(s_frame_count), 0};
    ++g_stack_prof_seq;
  }
}

void host_frame_diag_reset_for_tests() {
  s_report = FrameReport{};
  s_exit = ExitAfter{};
  s_fps_telemetry_enabled = -1;
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
  s_fps_base_title.clear();
  s_np_timing_enabled = -1;
  g_frame_report_wait_ticks = 0;
}
