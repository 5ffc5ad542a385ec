#pragma once
// The write-trace family: the list of watched physical ranges, the main
// write ring (a rich record per traced store), the all-writes ring, the boot
// log and the transition ring, the boot ranges of PSX_WTRACE_BOOT_RANGES, the
// watched-writes export of input routes and the trace-range parser.
//
// No store is traced in this build (debug_server_trace_write_check does
// nothing), so no ring is ever allocated: each stays absent with its
// counters at 0 and its commands answer as for an empty ring of its stated
// capacity.

#include <cstdint>
#include <cstdio>

inline constexpr int kWtraceMaxRanges = 64;
inline constexpr uint32_t kWtraceCapacity = 262144;
inline constexpr uint32_t kWtraceAllCapacity = 4194304;
inline constexpr uint32_t kWtraceBootCapacity = 262144;
inline constexpr uint32_t kWtraceTransCapacity = 1048576;
inline constexpr int kWtraceEnvMaxRanges = 8;

struct WtraceRange {
  uint32_t lo, hi;  // physical; lo inclusive, hi exclusive
};

// The main ring's and the boot log's record.
struct WtraceRecord {
  uint64_t seq;
  uint32_t addr, old, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1;
  uint32_t s0, s1, s2, s3, s4, s5, frame;
  uint8_t w;
  int8_t dma_ch;
};
static_assert(sizeof(WtraceRecord) == 104, "a write record is 104 bytes");

struct WtraceAllRecord {
  uint64_t seq;
  uint32_t addr, new_value, pc, ra, frame;
  uint8_t w;
};
static_assert(sizeof(WtraceAllRecord) == 32, "an all-writes record is 32 bytes");

struct WtraceTransRecord {
  uint64_t seq;
  uint32_t addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
  uint8_t w;
};
static_assert(sizeof(WtraceTransRecord) == 72, "a transition record is 72 bytes");

extern WtraceRange s_wtrace_ranges[kWtraceMaxRanges];
extern int s_wtrace_range_count;

extern WtraceRecord* s_wtrace;
extern uint64_t s_wtrace_seq;
extern uint32_t s_wtrace_head;
extern WtraceAllRecord* s_wtrace_all;
extern uint64_t s_wtrace_all_seq;
extern uint32_t s_wtrace_all_head;
extern WtraceRecord* s_wtrace_boot;
extern uint32_t s_wtrace_boot_count;
extern uint64_t s_wtrace_boot_total;
extern WtraceTransRecord* s_wtrace_trans;
extern uint64_t s_wtrace_trans_seq;
extern int s_wtrace_boot_range_count;
extern int s_wtrace_trans_range_count;
extern int s_wtrace_env_ranges;
extern char s_wtrace_env_error[96];

// The 22 built-in ranges, and how many there are.
extern const WtraceRange kWtraceDefaultRanges[];
extern const int kWtraceDefaultRangeCount;

// Start of the server: counters 0, the 22 built-in ranges, boot and
// transition range counts 1, then PSX_WTRACE_BOOT_RANGES.
void wtrace_on_start();
// Reads PSX_WTRACE_BOOT_RANGES as at a start (also for tests).
void wtrace_boot_ranges_from_env();
// Validates a boot-ranges text: the number of ranges (0..8), or -1 with the
// reason in error (at most error_size - 1 characters).
int wtrace_parse_boot_ranges(const char* text, WtraceRange* out, char* error, size_t error_size);

// Parses "lo,hi;lo,hi..." (numbers base 0, masked to physical, hi > lo) into
// out: the number of ranges, -1 on a syntax error or bad argument, -2 when
// more ranges than `capacity` are given.
int psx_debug_parse_trace_ranges(const char* text, WtraceRange* out, int capacity);

// The store hook of the bus; nothing is traced in this build.
void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, int width);

// The input-route observer's export: JSON lines about the writes and the
// recorded-frame accesses touching the watched addresses. Returns 1 (and
// writes nothing) when count is above 32, else 0.
int debug_server_dump_watched_writes(std::FILE* f, const uint32_t* addrs, int count);
