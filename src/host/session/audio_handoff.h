#pragma once
// The host frame's audio hand-off: what happens to the SPU's mixed output
// this frame (pumped, discarded while running fast, faded around an FMV
// skip). Also sets whether the frame runs fast.

#include <cstdint>

#include "host/audio/audio_output.h"

// Stage 17 (skipped while re-simulating): `turbo` is whether turbo loads are
// engaged this frame, `fmv_skip_frame` whether a movie is being skipped.
void sdl_audio_update(int turbo, int fmv_skip_frame);

// The catch-up rule's memory: the ring's underrun count last seen and
// whether the host is discarding a frame of audio to catch up.
struct AudioCatchupSink {
  uint64_t underruns;
  int32_t active;
};
// The hand-off's state: muted after an FMV-skip fade-out, frames still muted
// after the skip ended, the previous frame diverted, and the catch-up rule.
struct AudioHandoffState {
  bool muted;
  int32_t hangover;
  bool sink_was_active;
  AudioCatchupSink catchup;
};
const AudioHandoffState& audio_handoff_state();
// Back to the start (a fresh session).
void audio_handoff_reset();
