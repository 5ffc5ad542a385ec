#pragma once
// Launch timing: start-up work that may take noticeable time (mod commits,
// disc hashing, the overlay worker and its join, plugin activation) is timed
// by a scope object that writes one entry into a process-wide ring of the last
// 256 entries when it ends. Scopes nest per thread; the debug server reads the
// ring.

#include <cstdint>
#include <mutex>

namespace KestralonV4 {

enum HostLaunchStage : uint32_t {
  kHostLaunchProviderCommit = 0,
  kHostLaunchRuntimeCommit = 1,
  kHostLaunchCommit = 2,
  kHostLaunchDiscHash = 3,
  kHostLaunchPrepareResources = 4,
  kHostLaunchMediaProvider = 5,
  kHostLaunchResolve = 6,
  kHostLaunchOverlayVerify = 7,
  kHostLaunchDerivedDisc = 8,
  kHostLaunchSaveState = 9,
  kHostLaunchBuildDiscIndex = 10,
  kHostLaunchOverlayWorker = 11,
  kHostLaunchOverlayJoin = 12,
  kHostLaunchPluginActivation = 13,
  kHostLaunchPluginCallback = 14,
  kHostLaunchProviderNetplayCommit = 15,
};

// One timing entry, as the debug server's launch-timing reply names its fields.
struct HostLaunchTimingEntry {
  uint64_t seq;          // 1-based write number
  uint64_t id;           // the scope's number in begin order, from 1
  uint64_t parent_id;    // the enclosing scope on the same thread, else 0
  uint64_t start_us;     // monotonic clock
  uint64_t duration_us;
  uint32_t stage;        // HostLaunchStage
  uint32_t ok;           // the owner marked the work as succeeded
  uint32_t truncated;    // the label or the detail did not fit
  char label[64];
  char detail[64];
};

inline constexpr uint32_t kHostLaunchTimingSlots = 256;

struct HostLaunchTimingRing {
  std::mutex mutex;
  HostLaunchTimingEntry slots[kHostLaunchTimingSlots];
  uint64_t next_id;
  uint64_t write_count;
};

// The process-wide ring (usable before any constructor runs).
HostLaunchTimingRing& host_launch_timing_ring();

// Times the work of its own lifetime. `package` and `feature` may be null.
class HostLaunchTimingScope {
 public:
  HostLaunchTimingScope(HostLaunchStage stage, const char* label = nullptr,
                        const char* detail = nullptr,
                        HostLaunchTimingRing& ring = host_launch_timing_ring());
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
  HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

  // Set to 1 by the owner before the scope ends when the work succeeded.
  int32_t ok = 0;

 private:
  HostLaunchTimingRing& ring_;
  HostLaunchTimingEntry entry_;
  HostLaunchTimingRing* prev_ring_;
  uint64_t prev_id_;
};

}  // namespace KestralonV4

// The stage's name ("provider_commit" ... "provider_netplay_commit"), or
// "unknown" for any other number.
const char* host_launch_timing_stage_name(uint32_t stage);

// Copies up to `max` of the newest entries, oldest first, into `records` (may
// be null) and returns how many; `total` receives the number of entries ever
// written and `dropped` how many were overwritten (each may be null).
uint32_t host_launch_timing_snapshot(KestralonV4::HostLaunchTimingEntry* records, uint32_t max,
                                     uint64_t* total, uint64_t* dropped);

// The progress hook: a heartbeat that long plugin media reads call before
// every 2 MiB block and once when the read completes (the session start
// installs the starvation watchdog's). Null removes it.
void mod_runtime_set_progress_hook(void (*hook)());
// Calls the hook when one is installed.
void mod_runtime_progress();
