// The device-event trace (see device_trace.h).
#include "debug/device_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "core/psx_cycles.h"

namespace {

int s_armed = 0;
uint64_t s_total = 0;
DeviceTraceRecord* s_ring = nullptr;

}  // namespace

void device_trace_arm(int armed) {
  // The ring outlives disarming: arming again reuses it, and the records and the running total
  // carry on from where they stopped.
  if (armed && !s_ring) {
    s_ring = static_cast<DeviceTraceRecord*>(psx::calloc_ring(kDeviceTraceRecords, sizeof(DeviceTraceRecord)));
    if (!s_ring) {
      s_armed = 0;
      return;
    }
  }
  // Reached with a non-zero flag only once the ring exists, which is why device_trace_note can
  // index s_ring without a null test.
  s_armed = armed ? 1 : 0;
}

void device_trace_reset() {
  // Slots fill upward from 0, so before the first wrap only the first s_total of them hold data
  // and clearing that prefix is enough.
  if (s_ring)
    std::memset(static_cast<void*>(s_ring), 0,
                static_cast<size_t>(std::min<uint64_t>(s_total, kDeviceTraceRecords)) * sizeof(DeviceTraceRecord));
  s_total = 0;
}

int device_trace_is_armed() { return s_armed; }
uint64_t device_trace_total() { return s_total; }

void device_trace_note(int source, uint32_t detail) {
  if (!s_armed) return;
  DeviceTraceRecord& r = s_ring[s_total % kDeviceTraceRecords];
  r.seq = s_total;
  r.cycle = psx_get_cycle_count();
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.srcn = static_cast<uint32_t>(source);
  r.detail = detail;
  ++s_total;
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t count) {
  if (!out || !s_ring) return 0;
  const uint64_t n = std::min<uint64_t>({count, s_total, kDeviceTraceRecords});
  // With s_total 1,048,578 and n 3, the copy starts at record 1,048,575 and reads slots 1,048,575,
  // 0 and 1, so it crosses the wrap in order.
  for (uint64_t i = 0; i < n; ++i) out[i] = s_ring[(s_total - n + i) % kDeviceTraceRecords];
  return static_cast<uint32_t>(n);
}

const char* device_source_str(uint32_t source) {
  static const char* const kNames[] = {"vblank", "gpu",  "cdrom", "dma",  "timer0", "timer1",
                                       "timer2", "sio0", "sio1",  "spu", "pio"};
  return source < sizeof kNames / sizeof kNames[0] ? kNames[source] : "?";
}
