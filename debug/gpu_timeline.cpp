// The GPU timeline.
#include "debug/gpu_timeline.h"

#include <cstdlib>

#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"

namespace {
GpuTimelineRecord* s_ring = nullptr;
uint64_t s_total = 0;
int s_frozen = 0;
}  // namespace

void gpu_timeline_note(int kind, uint32_t a, uint32_t b) {
  if (s_frozen || !debug_recorders_active()) return;
  // The ring is null until the first accepted note; if the allocation fails it stays null and the
  // next note tries again.
  if (!s_ring) {
    s_ring = static_cast<GpuTimelineRecord*>(psx::calloc_ring(kGpuTimelineSize, sizeof(GpuTimelineRecord)));
    if (!s_ring) return;
  }
  // The size is a power of two, so the mask works as a modulo: note 32768 lands in slot 0 and
  // overwrites note 0.
  s_ring[s_total & (kGpuTimelineSize - 1)] = {psx_cycle_count, static_cast<uint32_t>(s_frame_count), a, b,
                                              static_cast<uint8_t>(kind)};
  ++s_total;
}

void gpu_timeline_set_frozen(int frozen) { s_frozen = frozen ? 1 : 0; }
int gpu_timeline_frozen() { return s_frozen; }
uint64_t gpu_timeline_total() { return s_total; }

int gpu_timeline_get(uint64_t seq, GpuTimelineRecord* out) {
  // With a total of 40000 the oldest seq still held is 7232 (40000 - 7232 = 32768). Testing seq
  // against the total first keeps the subtraction from wrapping.
  if (!s_ring || seq >= s_total || s_total - seq > kGpuTimelineSize) return 0;
  if (out) *out = s_ring[seq & (kGpuTimelineSize - 1)];
  return 1;
}

const char* gpu_timeline_kind_name(int kind) {
  static const char* const kNames[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                       "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
  const int k = kind & 0xFF;
  return k >= 1 && k <= 9 ? kNames[k] : "?";
}
