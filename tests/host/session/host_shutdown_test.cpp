// The end of a run: the exit trace's content and shape, and the diagnostic
// traces' switches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "base/env_switch.h"
#include "host/session/host_shutdown.h"

namespace {

// A guest word reader that answers with the address itself.
uint32_t echo_word(uint32_t address) { return address ^ 0xA5A5A5A5u; }

CPUState trace_cpu(uint32_t sp) {
  CPUState cpu{};
  cpu.pc = 0x80012344u;
  cpu.gpr[29] = sp;
  cpu.gpr[31] = 0x80010010u;
  cpu.read_word = echo_word;
  return cpu;
}

std::vector<FntraceRecord> ring_of(uint64_t size) {
  std::vector<FntraceRecord> ring(size);
  for (uint64_t i = 0; i < size; ++i) {
    ring[i] = {};
    ring[i].frame = static_cast<uint32_t>(i);
    ring[i].target = 0x80000000u + static_cast<uint32_t>(i);
  }
  return ring;
}

TEST(ExitTrace, HoldsTheLastRecordsOldestFirst) {
  struct Case {
    uint64_t seq;
    uint64_t ring_size;
    uint64_t tail;
  };
  // 50 records: all of them; 10,000: the last 128 (the ring wraps past its
  // size, so the entries are taken modulo it).
  for (const Case c : {Case{50, 256, 50}, Case{10000, 4096, 128}, Case{0, 16, 0}}) {
    SCOPED_TRACE(c.seq);
    const std::vector<FntraceRecord> ring = ring_of(c.ring_size);
    CPUState cpu = trace_cpu(0x801FFF00u);
    const std::string text = exit_trace_json(&cpu, c.seq, ring.data(), c.ring_size);
    const nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(j["final_pc"], "0x80012344");
    EXPECT_EQ(j["final_ra"], "0x80010010");
    EXPECT_EQ(j["final_sp"], "0x801FFF00");
    EXPECT_EQ(j["fntrace_seq"].get<uint64_t>(), c.seq);
    ASSERT_EQ(j["tail"].size(), c.tail);
    if (c.tail) {
      EXPECT_EQ(j["tail"].front()["seq"].get<uint64_t>(), c.seq - c.tail);
      EXPECT_EQ(j["tail"].back()["seq"].get<uint64_t>(), c.seq - 1);
      const uint64_t last = (c.seq - 1) % c.ring_size;
      EXPECT_EQ(j["tail"].back()["frame"].get<uint64_t>(), last);
      char target[16];
      std::snprintf(target, sizeof target, "0x%08X", 0x80000000u + static_cast<uint32_t>(last));
      EXPECT_EQ(j["tail"].back()["target"], target);
    }
  }
}

TEST(ExitTrace, OneElementPerLineAndNoCommaAfterTheLast) {
  const std::vector<FntraceRecord> ring = ring_of(64);
  CPUState cpu = trace_cpu(0x801FFF00u);
  const std::string text = exit_trace_json(&cpu, 50, ring.data(), 64);
  EXPECT_EQ(text.rfind("{\n  \"final_pc\": \"0x80012344\",\n", 0), 0u);
  EXPECT_NE(text.find("  \"fntrace_seq\": 50,\n  \"tail\": [\n    {\"seq\": 0, "), std::string::npos);
  EXPECT_NE(text.find("\"a1\": \"0x00000000\"}\n  ],\n  \"stack\": [\n    {\"addr\": "), std::string::npos);
  // The stack's last element closes the array and the object.
  EXPECT_EQ(text.substr(text.size() - 9), "\"}\n  ]\n}\n");
}

TEST(ExitTrace, StackWindowStartsOnAWordBelowTheStackPointer) {
  // sp two bytes past a word boundary: 64 below, rounded down to a word, is
  // 66 bytes below it.
  CPUState cpu = trace_cpu(0x801FFF02u);
  const nlohmann::json j = nlohmann::json::parse(exit_trace_json(&cpu, 0, nullptr, 0));
  ASSERT_EQ(j["stack"].size(), 40u);
  EXPECT_EQ(j["stack"][0]["addr"], "0x801FFEC0");
  EXPECT_EQ(j["stack"][39]["addr"], "0x801FFF5C");
  char val[16];
  std::snprintf(val, sizeof val, "0x%08X", echo_word(0x801FFEC0u));
  EXPECT_EQ(j["stack"][0]["val"], val);
}

}  // namespace

TEST(EnvU32, AutomaticBaseAndTheDefault) {
  const struct {
    const char* value;
    uint32_t expected;
  } cases[] = {{"0x10", 16}, {"010", 8}, {"42", 42}, {"", 0xA000E35Cu}, {nullptr, 0xA000E35Cu}};
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("PSX_PARITY_TCB", c.value, 1);
    else
      ::unsetenv("PSX_PARITY_TCB");
    psx::env_cache_reset_for_tests();
    EXPECT_EQ(env_u32("PSX_PARITY_TCB", 0xA000E35Cu), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("PSX_PARITY_TCB");
  psx::env_cache_reset_for_tests();
}
