/*
 * Records how long nested pieces of start-up work take. A scope takes its id and parent when it is
 * constructed and writes its entry to the ring when it is destroyed; host_launch_timing_snapshot
 * copies the newest entries out. The ring's mutex guards its counters and slots, while the
 * innermost open scope is tracked per thread. A separate hook pointer serves as the progress
 * heartbeat.
 */
#include "mods/runtime/launch_timing.h"

#include <chrono>
#include <cstring>

namespace KestralonV4 {

namespace {

HostLaunchTimingRing g_ring;  // constant-initialised: ready before any constructor

// The innermost open scope of this thread.
thread_local HostLaunchTimingRing* t_current_ring = nullptr;
thread_local uint64_t t_current_id = 0;

uint64_t now_us() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint64_t>(ns) / 1000u;
}

// Copies at most 63 characters; true when the label had 64 or more.
bool copy_label(char (&out)[64], const char* label) {
  // Leaves the buffer untouched; the constructor has already zeroed the entry, so a null label
  // reads as empty text.
  if (!label) return false;
  std::size_t n = std::strlen(label);
  std::size_t keep = n < sizeof out - 1 ? n : sizeof out - 1;
  std::memcpy(out, label, keep);
  out[keep] = '\0';
  return n >= sizeof out;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() { return g_ring; }

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* label,
                                             const char* detail, HostLaunchTimingRing& ring)
    : ring_(ring), entry_(), prev_ring_(t_current_ring), prev_id_(t_current_id) {
  {
    std::lock_guard<std::mutex> lock(ring_.mutex);
    entry_.id = ++ring_.next_id;
  }
  // A scope on another ring is no parent, because ids are unique only within one ring.
  entry_.parent_id = (prev_ring_ == &ring_) ? prev_id_ : 0;
  entry_.stage = stage;
  bool truncated = copy_label(entry_.label, label);
  truncated = copy_label(entry_.detail, detail) || truncated;
  entry_.truncated = truncated ? 1 : 0;
  // Read after the lock and the label copies, so their cost is not part of the measured time.
  entry_.start_us = now_us();
  t_current_ring = &ring_;
  t_current_id = entry_.id;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
  entry_.duration_us = now_us() - entry_.start_us;
  entry_.ok = ok == 1 ? 1 : 0;
  // Scopes on a thread must end in reverse order of construction, or this would restore the wrong
  // parent.
  t_current_ring = prev_ring_;
  t_current_id = prev_id_;
  std::lock_guard<std::mutex> lock(ring_.mutex);
  // seq follows the order of ending and id the order of starting, so an outer scope has a lower id
  // but a higher seq than the scopes inside it.
  entry_.seq = ++ring_.write_count;
  ring_.slots[(entry_.seq - 1) % kHostLaunchTimingSlots] = entry_;
}

}  // namespace KestralonV4

const char* host_launch_timing_stage_name(uint32_t stage) {
  static const char* const kNames[] = {
      "provider_commit", "runtime_commit",    "commit",         "disc_hash",
      "prepare_resources", "media_provider",  "resolve",        "overlay_verify",
      "derived_disc",    "save_state",        "build_disc_index", "overlay_worker",
      "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
  };
  if (stage > 15) return "unknown";
  return kNames[stage];
}

uint32_t host_launch_timing_snapshot(KestralonV4::HostLaunchTimingEntry* records, uint32_t max,
                                     uint64_t* total, uint64_t* dropped) {
  using namespace KestralonV4;
  HostLaunchTimingRing& ring = host_launch_timing_ring();
  std::lock_guard<std::mutex> lock(ring.mutex);
  const uint64_t count = ring.write_count;
  if (total) *total = count;
  if (dropped) *dropped = count > kHostLaunchTimingSlots ? count - kHostLaunchTimingSlots : 0;
  if (!records) return 0;
  uint64_t n = max;
  if (n > count) n = count;
  if (n > kHostLaunchTimingSlots) n = kHostLaunchTimingSlots;
  // Starts at the oldest wanted entry. With 300 written and 10 asked for, i = 0 reads slot 290 %
  // 256 = 34, where the entry with seq 291 was stored.
  for (uint64_t i = 0; i < n; ++i) records[i] = ring.slots[(count - n + i) % kHostLaunchTimingSlots];
  return static_cast<uint32_t>(n);
}

namespace {
// Written once at session start on the main thread.
void (*s_progress_hook)() = nullptr;
}  // namespace

void mod_runtime_set_progress_hook(void (*hook)()) { s_progress_hook = hook; }

void mod_runtime_progress() {
  if (s_progress_hook) s_progress_hook();
}
