#pragma once
// The per-vertical-blank host frame.

#include <cstdint>

// Host frames run so far; incremented once per vertical-blank host frame.
extern uint64_t s_frame_count;
