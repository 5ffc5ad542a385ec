#pragma once
// The audio trace: four PCM taps with level statistics (0 the SPU's output,
// 1 the CD audio pushed into it, 2 the host device's output, 3 the SPU's
// voice sums), host audio counters and a ring of timestamped audio events;
// and the SPU's own event ring. Passive: nothing here changes emulation, and
// nothing here catches the mixer up.
//
// Everything runs on the emulation thread, except tap 2, which the host's
// audio device callback also writes: the taps' counters are relaxed atomics,
// so a reader may see a tap's counters from slightly different moments.

#include <cstdint>

// Resets the taps, the event ring's head, the noted frame and the counters
// (the tap rates stay).
void audio_trace_init();
// A tap's sample rate (tap 0..3, rate non-zero); 44,100 for another tap.
void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate);
uint32_t audio_trace_tap_rate(uint32_t tap);
// The frame number stamped on later events.
void audio_trace_note_frame(uint32_t frame);
// Records `count` interleaved stereo frames on a tap: the frame's peak is the
// larger absolute sample (-32768 counts as 32768); frames with a peak above 0
// are "nonzero", above 256 "loud".
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count);
// Records one event. Kinds: 1 SPU register write (address, value), 2 host
// pump (frames, queue level), 3 pump skipped, 4 underrun, 5 muted, 6
// unmuted, 7 CD audio push (cycle, ring frames), 8 DMA to the SPU (words,
// address), 9 XA delivery, 10 host pump second point, 11 DMA from the SPU.
void audio_trace_event(uint32_t kind, int32_t value, uint32_t extra);

inline constexpr uint32_t kAudioTraceEvents = 524288;
struct AudioTraceEvent {
  uint64_t seq;
  uint64_t tap0_total;  // tap 0's frames when recorded
  uint32_t frame;       // the last noted frame
  uint16_t kind;
  uint16_t zero;
  int32_t value;
  uint32_t extra;
};

struct AudioTraceStats {
  uint64_t tap_total[4];
  uint64_t tap_nonzero[4];
  uint64_t tap_loud[4];
  int32_t tap_max[4];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  int32_t queue_hiwater;
  int32_t queue_lowater;  // 0 until a pump event was seen
  uint64_t mute_events;
  uint64_t unmute_events;
  uint64_t events;
};
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total();
// The most recent min(n, recorded, 524,288) events, oldest first; the number
// copied.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);
// -1: no audio is kept for dumping.
int audio_trace_dump_wav(uint32_t tap);

// ---- The SPU's event ring: the last 1,048,576 voice events ----
inline constexpr uint32_t kSpuEvents = 1048576;
struct SpuEvent {
  uint64_t seq;
  uint32_t frame;  // low half of the frame counter
  uint8_t kind;    // 1 key on, 2 key off, 3 block end (silent), 4 block end (repeat), 5 interrupt
  uint8_t voice;   // 0xFF for the interrupt
  uint16_t pitch;
  uint32_t value;  // start, current, repeat address; the interrupt's byte address
  uint16_t adsr_lo;
  uint16_t adsr_hi;
  uint16_t vol_l;
  uint16_t vol_r;
};
void spu_event_record(uint32_t kind, uint32_t voice, uint32_t value);
uint64_t spu_event_total();
// The most recent min(n, recorded, 1,048,576) events, oldest first; the
// number copied.
uint32_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset();
