// Seam: the audio trace and the SPU's event ring are not built yet. Until
// they are, nothing is recorded: every tap, counter and event total reads 0,
// and each tap runs at 44,100 Hz.
#include "cdrom/audio_trace.h"

#include <cstring>

void audio_trace_init() {}
void audio_trace_set_tap_rate(uint32_t, uint32_t) {}
uint32_t audio_trace_tap_rate(uint32_t) { return 44100; }
void audio_trace_note_frame(uint32_t) {}
void audio_trace_pcm(uint32_t, const int16_t*, int) {}
void audio_trace_event(uint32_t, int32_t, uint32_t) {}
void audio_trace_get_stats(AudioTraceStats* out) {
  if (out) std::memset(out, 0, sizeof *out);
}

void spu_event_record(uint32_t, uint32_t, uint32_t) {}
uint64_t spu_event_total() { return 0; }
void spu_event_reset() {}
