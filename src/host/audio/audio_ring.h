#pragma once
// The rate-adaptive audio ring between the SPU (frames pushed on the main
// thread, in bursts of a video frame) and the audio device (frames pulled on
// its own thread at its own pace). Pulls go through a polyphase windowed-sinc
// resampler whose step a small control loop trims so that the fill settles on
// a target in milliseconds. Output stays silent until the fill first reaches
// the target, fades in and out over 3 ms, and recovers by itself after an
// underrun.
//
// No function locks anything: the caller keeps push, pull, resume and reads
// of the counters from overlapping (the host takes the audio stream's lock).

#include <cstdint>

struct RabConfig {
  int32_t channels;       // 1 or 2, interleaved
  double in_rate_hz;      // rate of the pushed frames
  double out_rate_hz;     // rate at which frames are pulled
  int32_t taps;           // resampling filter length: even, at least 4
  int32_t phases;         // sub-sample positions of the filter table: at least 16
  double target_ms;       // fill at which output starts and which the control holds
  double capacity_ms;     // least length of the ring
  double kp;              // proportional gain
  double ki;              // integral gain (per second)
  double max_adjust;      // bound of the rate correction
  double filter_ms;       // time constant of the low-pass on the fill error
  double slew_pct_per_s;  // fastest change of the correction, percent per second
  double deadband_ms;     // half-width of the band where the error counts as 0
  double spare_a;         // carried, not consulted
  double spare_b;
};

struct RabState {
  RabConfig cfg;
  int32_t half_taps;
  float* table;  // phases rows of taps coefficients
  float* ring;   // ring_frames frames of channels floats in -1..1
  int64_t ring_frames;
  uint64_t write_pos;  // frames pushed; frame n lives in slot n % ring_frames
  double read_pos;     // the next output frame's position on the same count
  double step;         // input frames per output frame
  double err_filtered;
  double adjust_applied;
  double integrator;
  double gain;  // 0..1
  int32_t ready;
  float last_out[2];
  float fade_from[2];
  int32_t fade_left;
  int32_t fade_len;
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;
  uint64_t overrun_frames;
  double last_fill_ms;
  double last_adjust;
};

struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;
  uint64_t overrun_frames;
  double fill_ms;
  double adjust;
};

void rab_config_defaults(RabConfig* cfg);
// The resampler's cutoff as a fraction of the input's Nyquist band: 0.92,
// scaled down by out / in when the input rate is the higher one.
double rab_cutoff(const RabConfig* cfg);
// 0 on success (the state then owns two heap blocks); else 1 null pointer,
// 2 channels not 1 or 2, 3 taps below 4 or odd, 4 phases below 16, 5 a rate
// not above 0 (codes 1-5 leave the state untouched), 6 or 7 an allocation
// failed.
int32_t rab_init(RabState* state, const RabConfig* cfg);
// Frees both blocks; a null state or a second call is harmless.
void rab_free(RabState* state);
void rab_push(RabState* state, const int16_t* frames, int32_t count);
// Produces exactly `count` frames.
void rab_pull(RabState* state, int16_t* out, int32_t count);
double rab_fill_ms(const RabState* state);
// Re-arms the ring after a stretch in which the produced audio went
// elsewhere: keeps flowing with a 3 ms crossfade when enough is buffered,
// otherwise waits for the target again; the rate control restarts.
void rab_resume_after_sink(RabState* state);
void rab_get_stats(const RabState* state, RabStats* out);
