// Seam: the audio output stream and the rate-adaptive ring are not built yet.
// No device is opened, so the session plays silently: there is nothing to
// pump, gate or close.
#include "host/audio_output.h"

uint64_t audio_stream_clears = 0;
uint64_t audio_host_closes = 0;

bool host_audio_open() { return false; }
void host_audio_close() {}
void sdl_audio_pump_midframe() {}
int spu_output_suppressed() { return 0; }
