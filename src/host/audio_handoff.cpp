// Seam: the audio output (stream, rate-adaptive ring and pump) is not built
// yet, so there is nothing to hand the SPU's output to; the frame's fast flag
// is still kept as the hand-off sets it.
#include "host/audio_handoff.h"

#include "host/fast_forward.h"

int32_t sdl_audio_fadein_left = 0;

void sdl_audio_update(int turbo, int fmv_skip_frame) {
  s_presentation_fast_forward = fmv_skip_frame ? 1 : (turbo ? 1 : 0);
}
