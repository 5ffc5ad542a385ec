#pragma once
// Freeze dumps: when emulation stops on a fatal condition or a crash signal,
// the evidence tools need to find out how it got there (interrupt,
// serial-port and dispatch state, the tails of the debug server's trace
// rings, the CPU registers, the scratchpad and a few RAM windows), written
// once per process to "psx_freeze_dump_<backend>_<epoch seconds>_<seq>.json"
// in the working folder.
//
// Also the building blocks of an automatic freeze detector: classification
// of progress samples into wedge kinds and a policy that limits how many
// dumps an episode produces.

#include <cstdint>

// A null or empty name is ignored; otherwise the back-end name becomes its
// first 31 characters.
void freeze_heartbeat_start(const char* name);
// The current back-end name ("psx-runtime" until started).
const char* freeze_heartbeat_backend_name();
// Stored as 0 or 1 around menus, pauses and the netplay start barrier.
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused();
// Writes the fatal freeze dump, once per process (the reason is carried by
// the run report, not the dump). Safe in a signal handler.
void freeze_heartbeat_fatal_dump(const char* reason);
// "psx_freeze_dump_%s_%lld_%u.json"; 1 when every argument is present and
// the name fits (length above 0 and below size), else 0.
int freeze_dump_format_path(char* buf, uint32_t size, const char* backend, int64_t epoch_seconds,
                            uint32_t sequence);

// Wedge kinds.
enum FreezeWedgeKind : uint32_t {
  kFreezeWedgeNone = 0,
  kFreezeWedgeHard = 1,         // "hard_freeze"
  kFreezeWedgeReentryStorm = 2, // "reentry_storm"
  kFreezeWedgeSlowFrames = 3,   // "slow_frames"
  kFreezeWedgeFatal = 4,        // "fatal"
  kFreezeWedgeSpin = 5,         // "spin_freeze"
};
// The kind's name; "unknown" for any other value.
const char* freeze_wedge_kind_name(uint32_t kind);

// One sample: a progress counter (frames), an event counter and two state
// words.
struct FreezeSample {
  uint64_t progress;
  uint64_t events;
  uint64_t state0;
  uint64_t state1;
};
// Asked, for a window that looks like a spin, whether it is one:
// (frames gained + 1 capped at 0xFFFFFFFF, sample count, distinct functions);
// 0 confirms the spin.
using FreezeSpinChecker = int (*)(uint32_t frames, int samples, int distinct_functions);
uint32_t freeze_wedge_classify(const FreezeSample* samples, int count, int distinct_functions,
                               FreezeSpinChecker checker);

// Up to 9 distinct values.
struct FreezeDistinctSet {
  uint32_t values[9];
  uint32_t count;
};
// 1 when the set now holds more than 8 values (or already did; nothing is
// stored then), 0 for a value it already holds, else stores it.
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value);
// Answers whether sample `index` exists, with its function address and skip
// flag.
using FreezeFnSampler = int (*)(uint64_t index, uint32_t* function, int* skip);
// Distinct function addresses among the usable samples of [max(from,
// lowest_from), to): 9 as soon as a ninth is seen, -1 when the range is
// empty or no sample was usable.
int freeze_window_fn_diversity(uint64_t from, uint64_t to, uint64_t lowest_from,
                               FreezeFnSampler sampler);

// How many dumps an episode of wedges produces. Class "hard" is kind 1; the
// other kinds share one class.
struct FreezeDumpPolicy {
  uint32_t dumps_written;
  uint32_t dump_failures;
  uint32_t dumps_suppressed;
  uint32_t episode_quiet;
  uint32_t episode_kind;
  uint32_t pending_kind;
  uint32_t failures_other;
  uint32_t failures_hard;
  uint32_t done_other;
  uint32_t done_hard;
  uint32_t in_episode;
  uint32_t quiet_since_trigger;
  uint32_t rearmed_other;
  uint32_t rearmed_hard;
};
// One observation of a kind (0 = quiet); 1 when a dump should be written now.
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int paused);
// The outcome of the dump the last observation asked for.
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int written);
