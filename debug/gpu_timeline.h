#pragma once
// The GPU timeline of the diagnostics: the newest 32,768 GPU events with the
// guest cycle and frame. Kinds: 1 vblank (field parity), 2 display start
// (x, y), 3 drawing area top-left (x, y), 4 linked-list start, 5 linked-list
// end, 6 present, 7 skipped present (path code, packed offset or size), 8
// display capture, 9 fill (packed position, packed size). Notes are taken on
// the emulator thread while the recorders run (debug_server.h) and not while
// frozen by a capture mark; the ring is allocated at the first note.

#include <cstdint>

inline constexpr uint32_t kGpuTimelineSize = 32768;

struct GpuTimelineRecord {
  uint64_t cycle;
  uint32_t frame;
  uint32_t a, b;
  uint8_t kind;
};

void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
void gpu_timeline_set_frozen(int frozen);
int gpu_timeline_frozen();
uint64_t gpu_timeline_total();
// 1 when `seq` is below the total and still held.
int gpu_timeline_get(uint64_t seq, GpuTimelineRecord* out);
// The kind's name by its low byte ("?" for others).
const char* gpu_timeline_kind_name(int kind);
