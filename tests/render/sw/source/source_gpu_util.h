#pragma once
// Helpers of the reference GPU timing model's tests: the model started at
// cycle 0 with a recording sink, GP0 words sent through it, the clock moved
// to a cycle, and the live state read back.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "render/sw/source_gpu_runtime.h"

namespace source_test {

struct Recorder {
  std::vector<SourceGpuCommand> commands;
  int32_t cost = 0;  // what the sink reports for every record
};

inline Recorder& recorder() {
  static Recorder r;
  return r;
}

inline int32_t record(SourceGpuCommand* c) {
  recorder().commands.push_back(*c);
  return recorder().cost;
}

// The model on, from cycle 0, with the recording sink.
inline void start(SourceGpuDispatchSink sink = record) {
  source_gpu_runtime_stop_for_tests();  // whatever test started it before
  psx_cycles_reset_for_boot();
  g_psx_cpu_step_boundary_callback = nullptr;
  source_gpu_runtime_set_dispatch_sink(sink);
  source_gpu_runtime_init();
  recorder() = Recorder{};
}

inline SourceGpuCommandState command() {
  SourceGpuCommandState s;
  source_gpu_runtime_copy(nullptr, &s);
  return s;
}

inline SourceGpuClock clock_now() {
  SourceGpuClock c;
  source_gpu_runtime_copy(&c, nullptr);
  return c;
}

inline void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) source_gpu_runtime_gp0(w);
}

// The clock (and the command service with it) to cycle t.
inline void run_to(uint64_t t) {
  psx_cycle_count = t;
  source_gpu_runtime_advance();
}

// Sets one 32-bit field of the service wire (offsets of the wire format) and
// reads it back in.
inline void set_service_field(std::size_t offset, uint32_t value) {
  std::vector<uint8_t> w(source_gpu_service_wire_bytes());
  source_gpu_service_wire_write(w.data());
  std::memcpy(w.data() + offset, &value, 4);
  ASSERT_EQ(source_gpu_service_wire_read(w.data(), w.size()), 1);
}

inline void set_budget(int32_t budget) { set_service_field(44, static_cast<uint32_t>(budget)); }

// The drawing area as the whole of VRAM.
inline void full_area() { gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}); }

inline uint32_t xy(int x, int y) {
  return (static_cast<uint32_t>(y) & 0x7FF) << 16 | (static_cast<uint32_t>(x) & 0x7FF);
}

}  // namespace source_test
