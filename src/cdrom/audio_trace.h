#pragma once
// The audio trace: four PCM taps with level statistics (0 the SPU's output,
// 1 the CD audio pushed into it, 2 the host device's output, 3 the SPU's
// voice sums), host audio counters and a ring of timestamped audio events;
// and the SPU's own event ring. Passive: nothing here changes emulation.

#include <cstdint>

// Resets the taps, the event ring's head and the counters (the tap rates
// stay).
void audio_trace_init();
// A tap's sample rate (tap 0..3, rate non-zero).
void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate);
uint32_t audio_trace_tap_rate(uint32_t tap);
// The frame number stamped on later events.
void audio_trace_note_frame(uint32_t frame);
// Records `count` interleaved stereo frames on a tap.
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count);
// Records one event. Kinds: 1 SPU register write (address, value), 2 host
// pump (frames, queue level), 3 pump skipped, 4 underrun, 5 muted, 6
// unmuted, 7 CD audio push (cycle, ring frames), 8 DMA to the SPU (words,
// address), 9 XA delivery, 10 host pump second point, 11 DMA from the SPU.
void audio_trace_event(uint32_t kind, int32_t value, uint32_t extra);

struct AudioTraceStats {
  uint64_t tap_total[4];
  uint64_t tap_nonzero[4];
  uint64_t tap_loud[4];
  int32_t tap_max[4];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  int32_t queue_hiwater;
  int32_t queue_lowater;
  uint64_t mute_events;
  uint64_t unmute_events;
  uint64_t events;
};
void audio_trace_get_stats(AudioTraceStats* out);

// SPU events: 1 key on, 2 key off, 3 block end without repeat, 4 block end
// with repeat, 5 interrupt raised (voice 0xFF).
void spu_event_record(uint32_t kind, uint32_t voice, uint32_t value);
uint64_t spu_event_total();
void spu_event_reset();
