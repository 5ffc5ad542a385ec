#pragma once
// The frame-stamp ring and the host spans of the diagnostics, and the stack
// profiler's state that the host frame writes.

#include <cstdint>

// Stamps the host frame (frame number, interpreter instruction count, 0).
void host_frame_stamp(uint32_t frame, uint32_t instructions, uint32_t reserved);
// A span's start time in microseconds; the end records spans of at least
// 50 us (kind 1 overlay capture, 2 code-provider poll).
uint64_t host_span_begin();
void host_span_end(int kind, uint64_t start_us, int reserved);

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
