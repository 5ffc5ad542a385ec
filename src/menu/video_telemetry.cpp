// Video telemetry. The composed values and the cadence ring are written by
// the presenting thread and read by the main and debug threads without a
// lock: every shared field is a std::atomic (relaxed), and the sequence
// counters with their fences give readers a consistent copy or tell them
// they did not get one.
#include "menu/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// A power of two, so masking a running count with kRing - 1 gives its slot: count 4096 lands in
// slot 0, over the oldest interval.
constexpr uint32_t kRing = 4096;
constexpr int kAttempts = 3;

// Odd while a compose is storing its fields, even once they are complete, and 0 until the first
// compose.
std::atomic<uint32_t> s_generation{0};
std::atomic<int32_t> s_fields[8];
std::atomic<uint64_t> s_presents{0};
std::atomic<uint64_t> s_errors{0};
std::atomic<int32_t> s_status_available{0};

std::atomic<uint32_t> s_intervals[kRing];
std::atomic<uint64_t> s_cadence_count{0};
std::atomic<uint64_t> s_cadence_version{0};
// A reader only raises this flag and leaves the count alone; the next successful present lowers it
// and restarts the count inside its own version bracket.
std::atomic<int> s_cadence_reset{0};
std::atomic<int> s_have_last_present{0};
std::atomic<uint64_t> s_last_present_us{0};

uint64_t now_us() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void psx_video_telemetry_compose(int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7) {
  const int v[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
  s_generation.fetch_add(1, std::memory_order_relaxed);
  // Keeps the odd generation ahead of the field stores: a reader that picks up a new field then
  // finds the generation changed on its second look and drops the copy.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (int i = 0; i < 8; ++i) {
    s_fields[i].store(v[i], std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  s_generation.fetch_add(1, std::memory_order_release);
}

void psx_video_telemetry_present_at(int result, uint64_t t) {
  s_status_available.store(result >= 0 ? 1 : 0, std::memory_order_relaxed);
  // A failure leaves the time of the last good present alone: good at 1000, failed at 17000, good
  // at 34000 stores one interval of 33000.
  if (result <= 0) {
    s_errors.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  s_presents.fetch_add(1, std::memory_order_relaxed);
  s_cadence_version.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The present that meets a reset stores no interval, but its time is kept below, so the one
  // after it stores the first interval of the fresh ring.
  if (s_cadence_reset.exchange(0, std::memory_order_relaxed)) {
    s_cadence_count.store(0, std::memory_order_relaxed);
  } else if (s_have_last_present.load(std::memory_order_relaxed)) {
    const uint64_t prev = s_last_present_us.load(std::memory_order_relaxed);
    // A time equal to or before the last one would give a zero or wrapped gap, so it stores
    // nothing and only becomes the new starting time.
    if (prev < t) {
      const uint64_t gap = t - prev;
      const uint64_t n = s_cadence_count.load(std::memory_order_relaxed);
      s_intervals[n & (kRing - 1)].store(gap > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(gap),
                                         std::memory_order_relaxed);
      s_cadence_count.store(n + 1, std::memory_order_relaxed);
    }
  }
  s_last_present_us.store(t, std::memory_order_relaxed);
  s_have_last_present.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s_cadence_version.fetch_add(1, std::memory_order_release);
}

void psx_video_telemetry_present(int result) { psx_video_telemetry_present_at(result, now_us()); }

void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out) {
  if (!out) return;
  *out = PsxVideoTelemetrySnapshot{};
  out->presents = s_presents.load(std::memory_order_relaxed);
  out->errors = s_errors.load(std::memory_order_relaxed);
  out->status_available = s_status_available.load(std::memory_order_relaxed);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const uint32_t g = s_generation.load(std::memory_order_acquire);
    // Before the first compose every attempt ends here, so valid stays 0 while the counters above
    // are still filled in.
    if (g == 0 || (g & 1)) continue;
    int32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = s_fields[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_generation.load(std::memory_order_relaxed) != g) continue;
    out->valid = 1;
    out->backend = v[0];
    out->scale = v[1];
    for (int i = 0; i < 6; ++i) out->dims[i] = v[2 + i];
    return;
  }
}

double psx_video_telemetry_cadence(uint32_t window_ms, int reset_after, PsxVideoCadence* out) {
  PsxVideoCadence rec{};
  std::vector<uint32_t> samples;
  bool valid = false;
  for (int attempt = 0; attempt < kAttempts && !valid; ++attempt) {
    samples.clear();
    const uint64_t version = s_cadence_version.load(std::memory_order_acquire);
    if (version & 1) continue;
    // A reset still waiting reads as an empty ring: the result is valid with every figure 0.
    if (s_cadence_reset.load(std::memory_order_relaxed) == 0) {
      const uint64_t count = s_cadence_count.load(std::memory_order_relaxed);
      const uint64_t n = std::min<uint64_t>(count, kRing);
      const uint64_t limit = static_cast<uint64_t>(window_ms) * 1000u;
      uint64_t sum = 0;
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t s = s_intervals[(count - 1 - i) & (kRing - 1)].load(std::memory_order_relaxed);
        // Goes from the newest interval back and stops before the total would pass the window: at
        // 16000 each, a 50 ms window takes three (48000). A newest interval longer than the window
        // leaves no samples.
        if (window_ms >= 1 && sum + s > limit) break;
        sum += s;
        samples.push_back(s);
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    // A present that began or ended during the walk has moved the version; the samples may then
    // mix old and new slots and are gathered again.
    valid = s_cadence_version.load(std::memory_order_relaxed) == version;
  }
  if (reset_after) s_cadence_reset.store(1, std::memory_order_relaxed);
  if (!valid) {
    if (out) *out = rec;
    return 0.0;
  }
  rec.valid = 1;
  if (samples.empty()) {
    if (out) *out = rec;
    return 0.0;
  }
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  uint64_t sum = 0;
  for (uint32_t s : samples) sum += s;
  rec.swaps = static_cast<uint32_t>(n);
  rec.mean_us = static_cast<uint32_t>(sum / n);
  // Positions in the sorted samples, rounded down: with ten samples p50 is index 5, p95 and p99
  // are both index 8, and the maximum is index 9.
  rec.p50_us = samples[n / 2];
  rec.p95_us = samples[(n - 1) * 95 / 100];
  rec.p99_us = samples[(n - 1) * 99 / 100];
  rec.max_us = samples[n - 1];
  // A hitch is longer than one and a half medians, compared in integers: with a median of 16000,
  // 24000 is not one and 24001 is.
  for (uint32_t s : samples)
    if (2ull * s > 3ull * rec.p50_us) ++rec.hitches;
  rec.span_ms = static_cast<double>(sum) / 1000.0;
  rec.fps = sum ? static_cast<double>(n) * 1000000.0 / static_cast<double>(sum) : 0.0;
  if (out) *out = rec;
  return rec.fps;
}

void psx_video_telemetry_cadence_json(uint32_t window_ms, int reset_after, char* buffer, size_t size) {
  // Returning here also skips the reading, so reset_after has no effect without a buffer.
  if (!buffer || size == 0) return;
  PsxVideoCadence c{};
  psx_video_telemetry_cadence(window_ms, reset_after, &c);
  std::snprintf(buffer, size,
                "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,\"fps\":%.2f,"
                "\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,\"hitches\":%u",
                c.valid ? "true" : "false", c.swaps, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us, c.p99_us,
                c.max_us, c.hitches);
}

uint64_t psx_video_telemetry_presents() { return s_presents.load(std::memory_order_relaxed); }

// The ring's slots keep their values; a count of 0 puts them out of reach. The counters return to
// 0 without the odd step readers look for, so no present, compose or reading may run meanwhile.
void psx_video_telemetry_reset_for_tests() {
  s_generation.store(0);
  for (auto& f : s_fields) f.store(0);
  s_presents.store(0);
  s_errors.store(0);
  s_status_available.store(0);
  s_cadence_count.store(0);
  s_cadence_version.store(0);
  s_cadence_reset.store(0);
  s_have_last_present.store(0);
  s_last_present_us.store(0);
}
