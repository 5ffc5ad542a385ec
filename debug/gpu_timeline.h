#pragma once
// The GPU timeline ring of the diagnostics: (cycle, frame, kind, a, b).

#include <cstdint>

// Kinds: 1 vertical blank (lcf), 2 display start (x, y), 3 drawing area
// top-left (x, y), 4 linked-list start, 5 linked-list end, 9 fill.
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
