#pragma once
// The host audio output as the session opens it and shutdown closes it: the
// SDL audio stream (or the rate-adaptive ring) at 44,100 Hz, signed 16-bit
// stereo, the mid-frame pump the core calls, and the SPU output gate.

#include <cstdint>

// Counters of the audio stream's life.
extern uint64_t audio_stream_clears;
extern uint64_t audio_host_closes;

// Opens and resumes the output once SDL's audio subsystem runs; false when
// no device could be opened (the session plays silently).
bool host_audio_open();
// Clears and closes the stream and frees the ring; nothing when closed.
void host_audio_close();
// Moves mixed SPU samples to the output (the core calls it at vblank edges
// and SPU sample boundaries).
void sdl_audio_pump_midframe();
// Non-zero while the SPU's output must not be queued.
int spu_output_suppressed();
