#pragma once
// The host frame's audio hand-off: what happens to the SPU's mixed output
// this frame (pumped, discarded while running fast, faded around an FMV
// skip). Also sets whether the frame runs fast.

#include <cstdint>

// Sample frames of fade-in still to apply.
extern int32_t sdl_audio_fadein_left;
// Stage 17 (skipped while re-simulating).
void sdl_audio_update(int turbo, int fmv_skip_frame);
