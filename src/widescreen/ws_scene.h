#pragma once
// The scene decision (native 4:3 or widened) beyond what widescreen.h
// declares for the GPU: the game-mode test, the decision body every
// widescreen hook asks after its own mode and predicate test, its latch and
// hold, and the reset the GPU runs.

#include <cstdint>

// Latch: evaluation frame, refresh frame, evaluated flag, latched flag.
extern uint32_t ws_scene_latch[4];
// Hold: valid, held decision (1 native 4:3), armed, display key.
extern uint32_t s_ws_scene_hold[4];
extern int32_t s_ws_fmv_frame_cache;
extern int32_t s_ws_fmv_cached;

// 1 while the game is in a state in which widening is allowed.
int ws_game_mode();
// 1 native 4:3, 0 widened, without the mode and native-predicate test.
int ws_present_native_43_body();
// The GPU handlers' twin of ws_native_wide_active: 1 in mode 0.
int ws_active();
// Evidence, latch, hold and FMV cache back to a GPU reset's state.
void ws_scene_reset();
