#pragma once
// The host-side recorders of the diagnostics: the host span ring (host work
// that took 50 us or more), the frame stamp ring (one record per host frame
// with the wall time and process counters), the host clock they share, the
// host PC sampler's interface (no sampler runs in this system), and the
// stack profiler's state that the host frame writes.
//
// Spans and stamps may come from any thread: the sequence counters are
// atomic, every slot has a lock word and a published sequence, and a reader
// skips a slot that is locked or not yet published. They record only while
// the recorders run (debug_server.h); each ring is allocated at its first
// record.

#include <cstdint>

inline constexpr uint32_t kHostSpanRingSize = 65536;
inline constexpr uint32_t kFrameStampRingSize = 131072;
inline constexpr uint32_t kHostSamplerRingSize = 1048576;

// Microseconds of the monotonic clock since the first caller's time (never
// 0 for that caller; earlier times read 0).
uint64_t host_clock_us();
// A span's start time; the end records spans of at least 50 us.
uint64_t host_span_begin();
void host_span_end(int kind, uint64_t start_us, int argument);
// A span of a known duration (below 50 us: dropped).
void host_span_record(int kind, uint64_t start_us, uint64_t duration_us, int argument);
// Kind names 0..16 ("?" beyond).
const char* host_span_kind_name(int kind);

struct HostSpanRecord {
  uint64_t start_us;
  uint32_t duration_us;  // 0xFFFFFFFF when longer
  uint32_t frame;
  uint32_t argument;
  uint16_t kind;
  uint8_t on_emu_thread;
};
uint64_t host_span_total();
// 1 when span `seq` is still held and published.
int host_span_get(uint64_t seq, HostSpanRecord* out);

// Stamps the host frame (frame number, interpreter instruction count, 0) and
// makes the calling thread the emulator thread of the span records.
void host_frame_stamp(uint32_t frame, uint32_t value_a, uint32_t value_b);
uint64_t host_frame_stamp_total();
// 1 when stamp `seq` is still held and published; each output may be null.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* time_us, uint32_t* value_a, uint32_t* value_b,
                         uint32_t* faults, uint32_t* kib_read);

// The host PC sampler: nothing samples in this system.
struct HostSample {
  uint64_t address;
  uint32_t frame;
  uint32_t pass;
};
void host_sampler_start();
int host_sampler_supported();
uint64_t host_sampler_image_base();
uint64_t host_sampler_seq();
int host_sampler_get(uint64_t seq, HostSample* out);

// The stack profiler: the current use and frame, and a ring of 512 samples.
struct StackProfSample {
  uint32_t frame;
  uint32_t kb;
};
inline constexpr int kStackProfSamples = 512;
extern uint32_t g_stack_used_now_kb;
extern uint32_t g_stack_frame_now;
extern StackProfSample g_stack_prof[kStackProfSamples];
extern uint32_t g_stack_prof_seq;
