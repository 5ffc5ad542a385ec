// The audio trace: level statistics of four PCM taps, the host pump's
// counters and a ring of timestamped audio events, for finding where sound
// goes missing or goes wrong (the debug server's audio commands read them).
#include "cdrom/audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <emmintrin.h>

#include "base/zero_pages.h"

namespace {

// A tap's counters. Tap 2 is also written from the audio callback thread
// (and from the emulation thread when the host queues audio itself): every
// counter is a relaxed atomic, so concurrent writers and unlocked readers
// never race.
struct AudioTraceTap {
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> nonzero{0};
  std::atomic<uint64_t> loud{0};
  std::atomic<int32_t> max{0};
};

AudioTraceTap s_taps[4];
std::atomic<uint32_t> s_tap_rate[4] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[kAudioTraceEvents];
const psx::FillingStorage kEventStorage(s_events, sizeof s_events);
uint64_t s_event_head = 0;
uint64_t s_pump_calls = 0;
uint64_t s_pump_skips = 0;
uint64_t s_underruns = 0;
uint64_t s_mute_events = 0;
uint64_t s_unmute_events = 0;
int32_t s_queue_hiwater = 0;
int32_t s_queue_lowater = -1;
uint32_t s_noted_frame = 0;

constexpr auto kRelaxed = std::memory_order_relaxed;

void raise_max(std::atomic<int32_t>& max, int32_t value) {
  int32_t seen = max.load(kRelaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, kRelaxed)) {
  }
}

}  // namespace

void audio_trace_init() {
  for (AudioTraceTap& t : s_taps) {
    t.total.store(0, kRelaxed);
    t.nonzero.store(0, kRelaxed);
    t.loud.store(0, kRelaxed);
    t.max.store(0, kRelaxed);
  }
  s_event_head = 0;
  s_noted_frame = 0;
  s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
  s_queue_hiwater = 0;
  s_queue_lowater = -1;
}

void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate) {
  if (tap <= 3 && rate != 0) s_tap_rate[tap].store(rate, kRelaxed);
}

uint32_t audio_trace_tap_rate(uint32_t tap) { return tap <= 3 ? s_tap_rate[tap].load(kRelaxed) : 44100; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count) {
  if (!frames || count <= 0 || tap > 3) return;
  uint64_t nonzero = 0, loud = 0;
  int32_t max = 0;
  // Four frames at a time. A sample's magnitude is taken as an unsigned 16-bit
  // value (|-32768| is 0x8000); unsigned order is signed order with the top
  // bit flipped, which SSE2's signed compares and maxima then give. Each
  // frame's peak fills both 16-bit halves of its 32-bit lane, so a compare
  // leaves that lane all ones or all zeros and subtracting it counts the
  // frame once.
  int i = 0;
  const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i loud_floor = _mm_set1_epi16(static_cast<int16_t>(256 ^ 0x8000));
  __m128i vmax = flip;  // 0, flipped
  __m128i silent = _mm_setzero_si128(), loud_frames = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i mag = _mm_xor_si128(_mm_sub_epi16(_mm_xor_si128(v, sign), sign), flip);
    const __m128i other = _mm_shufflehi_epi16(_mm_shufflelo_epi16(mag, 0xB1), 0xB1);
    const __m128i peak = _mm_max_epi16(mag, other);
    vmax = _mm_max_epi16(vmax, peak);
    silent = _mm_sub_epi32(silent, _mm_cmpeq_epi16(peak, flip));
    loud_frames = _mm_sub_epi32(loud_frames, _mm_cmpgt_epi16(peak, loud_floor));
  }
  alignas(16) uint16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vmax);
  for (const uint16_t m : lanes) max = std::max(max, static_cast<int32_t>(m ^ 0x8000u));
  alignas(16) uint32_t counts[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), silent);
  _mm_store_si128(reinterpret_cast<__m128i*>(counts + 4), loud_frames);
  nonzero = static_cast<uint64_t>(i) - (uint64_t{counts[0]} + counts[1] + counts[2] + counts[3]);
  loud = uint64_t{counts[4]} + counts[5] + counts[6] + counts[7];
  for (; i < count; ++i) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    const int32_t peak = std::max(l < 0 ? -l : l, r < 0 ? -r : r);
    nonzero += peak > 0;
    loud += peak > 256;
    max = std::max(max, peak);
  }
  AudioTraceTap& t = s_taps[tap];
  t.total.fetch_add(static_cast<uint64_t>(count), kRelaxed);
  t.nonzero.fetch_add(nonzero, kRelaxed);
  t.loud.fetch_add(loud, kRelaxed);
  raise_max(t.max, max);
}

void audio_trace_event(uint32_t kind, int32_t value, uint32_t extra) {
  AudioTraceEvent& e = s_events[s_event_head % kAudioTraceEvents];
  e.seq = s_event_head++;
  e.tap0_total = s_taps[0].total.load(kRelaxed);
  e.frame = s_noted_frame;
  e.kind = static_cast<uint16_t>(kind);
  e.zero = 0;
  e.value = value;
  e.extra = extra;
  switch (kind) {
    case 2: {
      ++s_pump_calls;
      const int32_t level = static_cast<int32_t>(extra);
      s_queue_hiwater = std::max(s_queue_hiwater, level);
      s_queue_lowater = s_queue_lowater < 0 ? level : std::min(s_queue_lowater, level);
      break;
    }
    case 3: ++s_pump_skips; break;
    case 4: ++s_underruns; break;
    case 5: ++s_mute_events; break;
    case 6: ++s_unmute_events; break;
    default: break;
  }
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  for (int i = 0; i < 4; ++i) {
    out->tap_total[i] = s_taps[i].total.load(kRelaxed);
    out->tap_nonzero[i] = s_taps[i].nonzero.load(kRelaxed);
    out->tap_loud[i] = s_taps[i].loud.load(kRelaxed);
    out->tap_max[i] = s_taps[i].max.load(kRelaxed);
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_hiwater = s_queue_hiwater;
  out->queue_lowater = s_queue_lowater < 0 ? 0 : s_queue_lowater;
  out->mute_events = s_mute_events;
  out->unmute_events = s_unmute_events;
  out->events = s_event_head;
}

uint64_t audio_trace_tap_total(uint32_t tap) { return tap <= 3 ? s_taps[tap].total.load(kRelaxed) : 0; }

uint64_t audio_trace_events_total() { return s_event_head; }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
  if (!out || n == 0) return 0;
  const uint64_t count = std::min<uint64_t>({n, s_event_head, kAudioTraceEvents});
  const uint64_t first = s_event_head - count;
  for (uint64_t i = 0; i < count; ++i) out[i] = s_events[(first + i) % kAudioTraceEvents];
  return static_cast<uint32_t>(count);
}

int audio_trace_dump_wav(uint32_t) { return -1; }
