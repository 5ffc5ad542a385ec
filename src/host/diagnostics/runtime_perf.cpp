// Runtime performance telemetry (see runtime_perf.h). Decided once per
// process by the environment; with it off every hook is one byte test.
#include "host/diagnostics/runtime_perf.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/audio_trace.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"
#include "host/audio/audio_output.h"
#include "host/session/host_frame.h"
#include "host/present/host_time.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "render/pass/render_stereo.h"
#include "widescreen/vr_facade.h"

// Zero-initialised, so `initialised` 0 means the environment has not been read yet and `enabled` 0
// keeps the hooks idle until the first runtime_perf_frame_begin.
RuntimePerf g_runtime_perf{};

namespace {

// Stays in force when PSX_RUNTIME_PERF_DIAG_MS is absent or is not a whole number.
constexpr uint32_t kDefaultIntervalMs = 5000;

// The interval line's baseline.
struct Baseline {
  // False until the first tick has stored its totals; that tick prints nothing because it has
  // nothing to subtract from.
  bool taken = false;
  RuntimePerfSnapshot snap{};
  uint64_t spu_samples = 0;
  uint64_t underruns = 0, overflows = 0;
  // The tick prints entries 0 to 2 as calls, rectangles and pixels per second, and treats entries
  // 3 to 5 as counter ticks.
  uint64_t gl[6] = {};
  uint64_t readback[2] = {};
};
Baseline s_base;

// A whole decimal number (digits only, no sign, no blanks).
bool whole_number(const char* text, unsigned long long* out) {
  // Refusing empty text also rejects a bench window with one side missing, such as "600:".
  if (!text || !*text) return false;
  // Needed because strtoull itself accepts leading blanks and a sign, and would turn "-1" into a
  // huge value.
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  // strtoull reports overflow through errno and leaves it alone on success, so an old error would
  // otherwise make a good number look bad.
  errno = 0;
  *out = std::strtoull(text, nullptr, 10);
  return errno == 0;
}

// Fills the interval, frequency and bench window from the environment. A malformed value is
// reported on stderr and ignored, so telemetry still runs with the default interval or without a
// bench window.
void start() {
  RuntimePerf& r = g_runtime_perf;
  // Set before the early return below, so that "off" is remembered too and the environment is not
  // read again on the next frame.
  r.initialised = 1;
  const char* on = std::getenv("PSX_RUNTIME_PERF_DIAG");
  // The first character decides: "0" and "01" both mean off, while other non-empty text turns
  // telemetry on.
  if (!on || !*on || on[0] == '0') return;
  r.enabled = 1;
  r.interval_ms = kDefaultIntervalMs;
  r.frequency = psx_host_frequency();
  // The frequency is a divisor in ticks_ms and in the tick, so it must not be zero.
  if (r.frequency == 0) r.frequency = 1;
  if (const char* ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
    unsigned long long v = 0;
    // The clamp works on the 64-bit value before the narrowing cast: 100 becomes 250, and
    // 4294967297 becomes 600000 instead of wrapping to 1.
    if (whole_number(ms, &v))
      r.interval_ms = static_cast<uint32_t>(v < 250 ? 250 : (v > 600000 ? 600000 : v));
    else
      std::fprintf(stderr, "kestralon: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
  }
  if (const char* w = std::getenv("PSX_BENCH_WINDOW")) {
    const char* colon = std::strchr(w, ':');
    unsigned long long a = 0, b = 0;
    bool ok = false;
    if (colon) {
      // whole_number needs a terminated string, so the part before the colon is copied; the part
      // after it already ends with the variable.
      const std::string first(w, static_cast<size_t>(colon - w));
      // "600:1200" passes; "0:10" fails on the start, "10:10" on the order, and "1:2:3" because
      // the second part contains a colon.
      ok = whole_number(first.c_str(), &a) && whole_number(colon + 1, &b) && a >= 1 && b > a;
    }
    if (ok) {
      r.bench_on = 1;
      r.bench_start = a;
      r.bench_end = b;
    } else {
      std::fprintf(stderr,
                   "kestralon: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                   w);
    }
  }
  std::printf("kestralon: runtime perf diagnostics enabled: interval=%u ms", r.interval_ms);
  if (r.bench_on) std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(r.bench_start),
                              static_cast<unsigned long long>(r.bench_end));
  std::printf("\n");
  std::fflush(stdout);
}

// Converts to double before multiplying, so a large tick total cannot overflow 64 bits. Valid once
// start() has set a nonzero frequency.
double ticks_ms(uint64_t ticks) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_runtime_perf.frequency);
}

// `a` is the snapshot at the window's start and `b` the one at its end. The totals are cumulative,
// so differences give the window's share; the last dispatch delta is printed from `b` as it
// stands. A window of 600:1200 reports 600 frames.
void print_bench(const RuntimePerfSnapshot& a, const RuntimePerfSnapshot& b) {
  const RuntimePerf& r = g_runtime_perf;
  const double guest = ticks_ms(b.guest_work - a.guest_work);
  std::printf(
      "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
      "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
      "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
      "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
      "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
      static_cast<unsigned long long>(r.bench_start), static_cast<unsigned long long>(r.bench_end),
      static_cast<unsigned long long>(r.bench_end - r.bench_start), ticks_ms(b.counter - a.counter), guest,
      ticks_ms(b.pacer - a.pacer), ticks_ms(b.canonical_present - a.canonical_present), guest,
      ticks_ms(b.autocapture_main - a.autocapture_main), ticks_ms(b.provider_poll - a.provider_poll),
      static_cast<unsigned long long>(b.dirty_insns - a.dirty_insns),
      static_cast<unsigned long long>(b.dirty_dispatches - a.dirty_dispatches),
      static_cast<unsigned long long>(b.overlay_native - a.overlay_native),
      static_cast<unsigned long long>(b.overlay_interp - a.overlay_interp), b.overlay_loads - a.overlay_loads,
      b.overlay_invalidations - a.overlay_invalidations, b.overlay_unregistered - a.overlay_unregistered,
      static_cast<unsigned long long>(b.overlay_stale - a.overlay_stale),
      b.overlay_revalidations - a.overlay_revalidations, b.capture_triggers - a.capture_triggers,
      b.capture_overlays - a.capture_overlays, static_cast<unsigned long long>(b.capture_last_dispatch_delta));
  // The swap and process CPU time of the same window, for the benchmarks
  // that weigh one renderer's frame cost against another's.
  std::printf("[BENCH-HOST] window=%llu:%llu swap_ms=%.3f cpu_ms=%.3f\n",
              static_cast<unsigned long long>(r.bench_start), static_cast<unsigned long long>(r.bench_end),
              static_cast<double>(b.swap_us - a.swap_us) / 1000.0, static_cast<double>(b.cpu_us - a.cpu_us) / 1000.0);
  // Pushes the lines out at once, so a benchmark reading a pipe or file does not wait for the
  // stdio buffer to fill.
  std::fflush(stdout);
}

}  // namespace

// The caller supplies the counter value, so the snapshot carries the same instant the caller used
// for its own accounting, not a later one read after the queries below.
void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t counter) {
  if (!out) return;
  const RuntimePerf& r = g_runtime_perf;
  // Collected in a zeroed local and copied out whole at the end, so a figure that cannot be
  // obtained reads as zero.
  RuntimePerfSnapshot s{};
  s.counter = counter;
  s.frames = s_frame_count;
  s.guest_work = r.guest_work;
  s.pacer = r.pacer;
  s.canonical_present = r.canonical_present;
  s.swap_us = vk_renderer_swapchain_us() + gl_renderer_window_swap_us();
  // Seconds and microseconds are summed separately and need no carry: 2.7 s user plus 0.6 s system
  // gives 2000000 + 1300000 = 3300000. If the call fails, cpu_us stays zero.
  struct rusage use{};
  if (getrusage(RUSAGE_SELF, &use) == 0)
    s.cpu_us = static_cast<uint64_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000000u +
               static_cast<uint64_t>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
  s.autocapture_main = r.autocapture_main;
  s.provider_poll = r.provider_poll;
  s.dirty_insns = g_dirty_ram_insns_run;
  s.dirty_dispatches = g_dirty_window_dispatches;
  // The loader reports through plain out-parameters; `libraries` becomes overlay_loads and
  // `misses` becomes overlay_interp.
  int32_t libraries = 0, invalidations = 0, unregistered = 0, again = 0, revalidations = 0;
  uint64_t native = 0, misses = 0, stale = 0;
  uint32_t wpc = 0, waddr = 0, wsize = 0;
  overlay_loader_get_counters(&libraries, &invalidations, &unregistered, &native, &misses, &stale, &wpc, &waddr,
                              &wsize, &again, &revalidations);
  s.overlay_native = native;
  s.overlay_interp = misses;
  s.overlay_loads = static_cast<uint32_t>(libraries);
  s.overlay_invalidations = static_cast<uint32_t>(invalidations);
  s.overlay_unregistered = static_cast<uint32_t>(unregistered);
  s.overlay_stale = stale;
  s.overlay_revalidations = static_cast<uint32_t>(revalidations);
  overlay_loader_take_hot_native(&s.hot_native_owner, &s.hot_native_activations);
  overlay_loader_get_shadow_summary(&s.shadow_calls, &s.shadow_divergences, &s.first_divergence);
  int capture_on = 0;
  overlay_autocapture_get_status(&capture_on, &s.capture_triggers, &s.capture_last_dispatch_delta);
  s.capture_overlays = overlay_capture_count();
  *out = s;
}

int runtime_perf_enabled() { return g_runtime_perf.enabled; }

// A counter reading earlier than `start` is dropped, since the unsigned subtraction would wrap and
// add an enormous time to the total.
void runtime_perf_section_end(uint64_t start, uint64_t* total) {
  const uint64_t now = psx_host_counter();
  if (total && now >= start) *total += now - start;
}

// Closes the guest stretch that runtime_perf_frame_end opened, then takes the bench snapshots. The
// stretch is added first, so guest work leading up to the start frame lands in the baseline and
// not in the window.
void runtime_perf_frame_begin() {
  RuntimePerf& r = g_runtime_perf;
  if (!r.initialised) start();
  if (!r.enabled) return;
  const uint64_t now = psx_host_counter();
  // A zero stamp means no frame end has been recorded, as on the first frame, so there is no
  // stretch to add.
  if (r.resume_stamp != 0 && now > r.resume_stamp) r.guest_work += now - r.resume_stamp;
  // Cleared so that the same stretch cannot be counted twice if no frame end comes in between.
  r.resume_stamp = 0;
  if (!r.bench_on || r.bench_done) return;
  // Both ends are matched by equality: with 600:1200 the baseline is taken when the count is 600
  // and the line printed when it is 1200. A count already past the start never opens the window,
  // and bench_started then keeps the end from printing.
  if (s_frame_count == r.bench_start) {
    runtime_perf_snapshot(&r.bench_snapshot, now);
    r.bench_started = 1;
  } else if (s_frame_count == r.bench_end && r.bench_started) {
    RuntimePerfSnapshot end{};
    runtime_perf_snapshot(&end, now);
    // Makes the window a one-time event until the state is reset.
    r.bench_done = 1;
    print_bench(r.bench_snapshot, end);
  }
}

void runtime_perf_frame_end() {
  if (g_runtime_perf.enabled) g_runtime_perf.resume_stamp = psx_host_counter();
}

void runtime_perf_diag_tick() {
  RuntimePerf& r = g_runtime_perf;
  if (!r.enabled) return;
  const uint64_t now = psx_host_counter();
  // Cross-multiplied to stay in integers: at 10000000 ticks per second and 5000 ms, the line is
  // due once 50000000 ticks have passed.
  if (s_base.taken && (now - s_base.snap.counter) * 1000 < static_cast<uint64_t>(r.interval_ms) * r.frequency)
    return;
  // Gathers the totals once and later becomes the new baseline, so successive intervals share an
  // end point and no activity falls between them.
  Baseline next;
  next.taken = true;
  runtime_perf_snapshot(&next.snap, now);
  next.spu_samples = audio_trace_tap_total(0);
  double fill_ms = 0, target_ms = 0, corr = 0;
  int32_t legacy = 0, host_rate = 0;
  psx_audio_out_stats(&fill_ms, &target_ms, &next.underruns, &next.overflows, &corr, &legacy, &host_rate);
  gl_renderer_runtime_diag(next.gl);
  gl_renderer_readback_diag(next.readback);
  // Totals since process start would give meaningless rates, so the first tick just records them.
  if (!s_base.taken) {
    s_base = next;
    return;
  }
  const RuntimePerfSnapshot& a = s_base.snap;
  const RuntimePerfSnapshot& b = next.snap;
  const double secs = static_cast<double>(b.counter - a.counter) / static_cast<double>(r.frequency);
  // Guards the division: a zero-length interval yields zero rates instead of infinities.
  const double per = secs > 0 ? 1.0 / secs : 0.0;
  // A difference of 300 frames over 5 seconds gives 60 per second.
  auto rate = [&](uint64_t d) { return static_cast<double>(d) * per; };
  // At 10000000 ticks per second, 40000000 ticks over 5 seconds are 4000 ms, so 800 ms per second.
  auto ms_per_s = [&](uint64_t d) { return ticks_ms(d) * per; };
  uint64_t load_total = 0, load_max = 0, load_last = 0;
  // These timings are not part of the baseline: load_wall, max and last are printed as the loader
  // reports them, not as the interval's share.
  overlay_loader_get_load_timing(&load_total, &load_max, &load_last);
  const double guest = ms_per_s(b.guest_work - a.guest_work);
  std::printf(
      "kestralon: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
      "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f "
      "ms/s; work guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f provider_poll=%.1f ms/s, "
      "dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
      "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
      "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
      "last_dispatch_delta=%llu\n",
      rate(b.frames - a.frames), rate(next.spu_samples - s_base.spu_samples), fill_ms,
      static_cast<unsigned long long>(next.underruns - s_base.underruns),
      static_cast<unsigned long long>(next.overflows - s_base.overflows), corr, rate(next.gl[0] - s_base.gl[0]),
      rate(next.gl[1] - s_base.gl[1]), rate(next.gl[2] - s_base.gl[2]) / 1e6, ms_per_s(next.gl[3] - s_base.gl[3]),
      ms_per_s(next.gl[4] - s_base.gl[4]), ms_per_s(next.gl[5] - s_base.gl[5]), guest,
      ms_per_s(b.pacer - a.pacer), ms_per_s(b.canonical_present - a.canonical_present), guest,
      ms_per_s(b.autocapture_main - a.autocapture_main), ms_per_s(b.provider_poll - a.provider_poll),
      rate(b.dirty_insns - a.dirty_insns), rate(b.dirty_dispatches - a.dirty_dispatches),
      static_cast<unsigned long long>(b.overlay_native - a.overlay_native),
      static_cast<unsigned long long>(b.overlay_interp - a.overlay_interp), b.hot_native_owner,
      static_cast<unsigned long long>(b.hot_native_activations),
      static_cast<unsigned long long>(b.shadow_calls - a.shadow_calls),
      static_cast<unsigned long long>(b.shadow_divergences - a.shadow_divergences), b.first_divergence,
      b.overlay_loads - a.overlay_loads, b.overlay_revalidations - a.overlay_revalidations,
      static_cast<double>(load_total) / 1000.0, static_cast<double>(load_max) / 1000.0,
      static_cast<double>(load_last) / 1000.0, b.capture_triggers - a.capture_triggers,
      b.capture_overlays - a.capture_overlays, static_cast<unsigned long long>(b.capture_last_dispatch_delta));
  std::printf("kestralon: GL readback=%.1f/s cpu_mirrored_prims=%.1f/s\n", rate(next.readback[0] - s_base.readback[0]),
              rate(next.readback[1] - s_base.readback[1]));
  // The VR figures are also printed as reported, with no baseline subtracted, unlike the rates
  // above.
  if (psx_openxr_session_active()) {
    PsxOpenxrStats vr{};
    psx_openxr_stats(&vr);
    RenderStereoStats stereo{};
    render_stereo_get_stats(&stereo);
    RenderPassStats passes{};
    render_pass_get_stats(&passes);
    std::printf("kestralon: VR pairs=%llu shed=%llu empty=%llu failures=%llu avg_pair_ms=%.3f last_pair_ms=%.3f "
                "verify=%llu mismatch=%llu\n",
                static_cast<unsigned long long>(stereo.pairs), static_cast<unsigned long long>(stereo.shed),
                static_cast<unsigned long long>(vr.empty), static_cast<unsigned long long>(vr.failures),
                stereo.avg_pair_ms, stereo.last_pair_ms, static_cast<unsigned long long>(passes.verify_checks),
                static_cast<unsigned long long>(passes.verify_mismatch));
  }
  std::fflush(stdout);
  // The baseline's counter was read at the top of this tick, so the time spent printing counts
  // towards the next interval.
  s_base = next;
}

// Clearing `initialised` makes the next runtime_perf_frame_begin run start() again, and clearing
// the baseline makes the next enabled tick a silent first one.
void runtime_perf_reset_for_tests() {
  g_runtime_perf = RuntimePerf{};
  s_base = Baseline{};
}
