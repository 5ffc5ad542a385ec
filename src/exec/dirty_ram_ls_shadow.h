#pragma once
// Load/store record and replay: the shadow interface through which the
// overlay shadow diff checks a compiled function against the interpreter.
//
// Recording (mode 1): the memory bus passes every guest access of the CPU
// that is not nested, not suppressed, not made by DMA and not made inside an
// exception to the read and write hooks, which append it to the trace (at
// most 65,536 operations). Replay (mode 2): every guest read of the CPU is
// served from the trace and every write is compared with it instead of being
// performed; the first mismatch is kept.
//
// A recorded access may move the clock by itself: a store that starts a DMA
// transfer holding the CPU (a GPU linked list, a burst) returns only when the
// transfer lets the CPU go on. A replayed access never reaches the device, so
// the cycles are kept with the operation and charged again where the replay
// consumes it: both runs' clocks then agree after it, as they would when the
// replaying code made the access itself. Likewise a read's bus wait (the
// cycles a load waits while a DMA transfer holds the bus) is the one the
// recorded load was charged, not what the DMA, which stands still during the
// replay, would answer at its end.

#include <cstdint>

inline constexpr uint32_t kLsTraceCap = 65536;

struct LsTraceEntry {
  uint8_t write;      // 1 write, 0 read
  uint8_t size;       // 1, 2 or 4 bytes
  uint16_t bus_wait;  // a read's bus wait (cycles its load waited for DMA)
  uint32_t address;
  uint32_t value;
  uint32_t held;  // cycles the access moved the clock beyond its own timing
};

// Starts a shadow recording; 0 when another recording, a replay or any
// other user of the trace is active.
int ls_shadow_record_begin();
// Ends the shadow recording: 1 when it can be replayed (it neither
// overflowed nor met an unreplayable access); the operation count and
// whether an exception was entered while recording (each output may be null).
int ls_shadow_record_end(uint32_t* count, int* saw_exception);
// Starts replaying the last shadow recording; 0 when refused.
int ls_shadow_replay_begin();
// Ends the replay: 1 when it matched the recording exactly and consumed all
// of it; the index reached and the first mismatch (kind 1 read differs, 2
// write differs in kind, size or address, 3 write value differs; pc,
// address, expected, actual). Every output may be null.
int ls_shadow_replay_end(uint32_t* index, int32_t* kind, uint32_t* pc, uint32_t* address,
                         uint32_t* expected, uint32_t* actual);
// Ends any shadow recording or replay.
void ls_shadow_abort();
// Nestable suspension of recording.
void ls_suppress_begin();
void ls_suppress_end();
// The pc of the instruction being replayed, for mismatch reports.
void ls_set_current_pc(uint32_t pc);
// The trace as recorded (tests, reports).
uint32_t ls_trace_count();
const LsTraceEntry* ls_trace();
