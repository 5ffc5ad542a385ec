#pragma once
// The device-event trace: every interrupt a device raises (and every
// vertical-blank edge), with the emulated cycle and frame, while armed.
//
// The ring holds the last 1,048,576 records (record n in slot n modulo the
// size) and is allocated at its first arming; disarmed, a note costs one
// flag test. Emulator thread only.

#include <cstdint>

inline constexpr uint32_t kDeviceTraceRecords = 1048576;

struct DeviceTraceRecord {
  uint64_t seq;
  uint64_t cycle;   // emulated cycle count
  uint32_t frame;   // low half of the frame counter
  uint32_t srcn;    // source number (the interrupt line; 0 the vertical blank)
  uint32_t detail;  // the raiser's detail value
};

// Arms (non-zero) or disarms the trace. The first arming allocates the
// ring; when that fails the trace stays disarmed.
void device_trace_arm(int armed);
// Total 0 and every slot zeroed; the armed flag stays.
void device_trace_reset();
int device_trace_is_armed();
uint64_t device_trace_total();
// Records (source, detail) while armed.
void device_trace_note(int source, uint32_t detail);
// The newest min(count, total, 1,048,576) records, oldest first; the number
// copied.
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t count);
// "vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0",
// "sio1", "spu", "pio"; "?" for any other source.
const char* device_source_str(uint32_t source);
