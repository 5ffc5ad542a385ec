/*
 * Buffers pushed frames as floats and resamples them on the way out, steering the read speed by
 * how much is buffered. Pushes advance write_pos by whole frames and pulls advance read_pos by a
 * fractional step; their difference is the fill. Both positions keep counting up, and just the
 * slot index wraps around the ring. The ready flag gates output: reaching the target sets it,
 * running dry clears it. A state must pass rab_init before use, and rab_free releases its memory.
 */
#include "host/audio/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// One row of the filter table per sub-sample phase: a Blackman-windowed sinc
// at the cutoff, normalised to unity gain at DC.
void fill_table(float* table, int32_t taps, int32_t phases, int32_t half_taps, double cutoff) {
  for (int32_t p = 0; p < phases; ++p) {
    float* row = table + static_cast<size_t>(p) * static_cast<size_t>(taps);
    double sum = 0.0;
    for (int32_t j = 0; j < taps; ++j) {
      // Distance in input frames from tap j to the output point. With 32 taps, tap 15 sits at 0
      // for phase 0; at phase 256 of 512, taps 15 and 16 lie at -0.5 and +0.5.
      const double x = static_cast<double>(j + 1 - half_taps) - static_cast<double>(p) / phases;
      const double u = x / half_taps;
      double window = 0.0;
      if (u > -1.0 && u < 1.0)
        window = 0.42 - 0.5 * std::cos(kPi * (u + 1.0)) + 0.08 * std::cos(2.0 * kPi * (u + 1.0));
      const double s = cutoff * x;
      // At the centre sin(x) / x would be 0 / 0, so its limit of 1 is used, times the cutoff.
      const double sinc = std::fabs(s) < 1e-9 ? cutoff : cutoff * std::sin(kPi * s) / (kPi * s);
      const double c = sinc * window;
      row[j] = static_cast<float>(c);
      sum += c;
    }
    // Rows summing to 1 keep a steady input at the same level whatever the phase; unscaled, the
    // level would vary as the read position moves.
    if (sum > 1e-12) {
      const float k = static_cast<float>(1.0 / sum);
      for (int32_t j = 0; j < taps; ++j) row[j] *= k;
    }
  }
}

}  // namespace

void rab_config_defaults(RabConfig* cfg) {
  if (!cfg) return;
  *cfg = RabConfig{};
  cfg->channels = 2;
  cfg->in_rate_hz = 48000.0;
  cfg->out_rate_hz = 48000.0;
  cfg->taps = 32;
  cfg->phases = 512;
  cfg->target_ms = 180.0;
  cfg->capacity_ms = 280.0;
  cfg->kp = 0.02;
  // With a zero integral gain the integrator stays at 0 and the control is purely proportional.
  // The correction then reaches its bound of 0.005 at a filtered error of 0.25, a fill 25% off
  // target.
  cfg->ki = 0.0;
  cfg->max_adjust = 0.005;
  cfg->filter_ms = 75.0;
  cfg->slew_pct_per_s = 0.75;
  cfg->deadband_ms = 1.0;
  cfg->spare_a = 12.0;
  cfg->spare_b = 235.0;
}

double rab_cutoff(const RabConfig* cfg) {
  if (!cfg) return 0.0;
  // The passband must end below the output's Nyquist limit or higher tones would alias: 48,000 to
  // 44,100 Hz gives 0.845.
  return cfg->in_rate_hz <= cfg->out_rate_hz ? 0.92 : 0.92 * cfg->out_rate_hz / cfg->in_rate_hz;
}

// A state that already owns blocks needs rab_free first, since the reset below overwrites its
// pointers.
int32_t rab_init(RabState* state, const RabConfig* cfg) {
  if (!state || !cfg) return 1;
  if (cfg->channels != 1 && cfg->channels != 2) return 2;
  if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
  if (cfg->phases < 16) return 4;
  // Written as a negated comparison so that NaN is rejected too.
  if (!(cfg->in_rate_hz > 0.0) || !(cfg->out_rate_hz > 0.0)) return 5;

  *state = RabState{};
  state->cfg = *cfg;
  state->half_taps = cfg->taps / 2;
  const double cutoff = rab_cutoff(cfg);
  const size_t table_n = static_cast<size_t>(cfg->phases) * static_cast<size_t>(cfg->taps);
  state->table = static_cast<float*>(std::malloc(table_n * sizeof(float)));
  if (!state->table) return 6;
  fill_table(state->table, cfg->taps, cfg->phases, state->half_taps, cutoff);

  // The ring has to hold more than the target or output could not start: a target of 260 ms gets
  // 300 ms. At the default 180 ms the capacity of 280 ms wins, which is 12,348 + 32 + 2 frames at
  // 44,100 Hz.
  const double ms = std::max(cfg->target_ms + 40.0, cfg->capacity_ms);
  state->ring_frames = static_cast<int64_t>(ms * cfg->in_rate_hz / 1000.0) + cfg->taps + 2;
  state->ring = static_cast<float*>(
      std::calloc(static_cast<size_t>(cfg->channels) * static_cast<size_t>(state->ring_frames), sizeof(float)));
  if (!state->ring) {
    std::free(state->table);
    state->table = nullptr;
    return 7;
  }
  // The first filter window then begins exactly at frame 0: with 32 taps reading starts at 15. The
  // fill is negative until that many frames have arrived, hence the clamps to 0 elsewhere.
  state->read_pos = state->half_taps - 1;
  state->step = cfg->in_rate_hz / cfg->out_rate_hz;
  return 0;
}

void rab_free(RabState* state) {
  if (!state) return;
  std::free(state->table);
  std::free(state->ring);
  state->table = nullptr;
  state->ring = nullptr;
}

void rab_push(RabState* state, const int16_t* frames, int32_t count) {
  if (!state || !state->ring || !frames || count <= 0) return;
  const int32_t ch = state->cfg.channels;
  const int32_t faded = std::min(ch, 2);
  double fill = static_cast<double>(state->write_pos) - state->read_pos;
  for (int32_t i = 0; i < count; ++i) {
    // When full, the oldest unread frame is skipped to make room. Moving by a whole frame keeps
    // the fraction of read_pos, and so the filter phase.
    if (fill >= static_cast<double>(state->ring_frames - 1)) {
      state->read_pos += 1.0;
      ++state->overrun_frames;
      fill -= 1.0;
    }
    float* slot = state->ring + static_cast<size_t>(state->write_pos % static_cast<uint64_t>(state->ring_frames)) *
                                    static_cast<size_t>(ch);
    for (int32_t c = 0; c < ch; ++c) slot[c] = static_cast<float>(frames[i * ch + c]) * (1.0f / 32768.0f);
    if (state->fade_left > 0) {
      // Starts at 0, so the first new frame equals fade_from, and rises to 131/132 over 132 frames
      // at 44,100 Hz.
      const float g = 1.0f - static_cast<float>(state->fade_left) / static_cast<float>(state->fade_len);
      for (int32_t c = 0; c < faded; ++c) slot[c] = state->fade_from[c] + (slot[c] - state->fade_from[c]) * g;
      --state->fade_left;
    }
    ++state->write_pos;
    fill += 1.0;
  }
  state->frames_pushed += static_cast<uint64_t>(count);
}

void rab_pull(RabState* state, int16_t* out, int32_t count) {
  if (!state || !out || count <= 0) return;
  const int32_t ch = state->cfg.channels;
  if (!state->ring || !state->table) {
    std::memset(out, 0, static_cast<size_t>(count) * static_cast<size_t>(ch) * sizeof(int16_t));
    return;
  }
  const RabConfig& cfg = state->cfg;

  // Rate control, once per call.
  double fill_ms = (static_cast<double>(state->write_pos) - state->read_pos) * 1000.0 / cfg.in_rate_hz;
  if (fill_ms < 0.0) fill_ms = 0.0;
  state->last_fill_ms = fill_ms;
  if (!state->ready && fill_ms >= cfg.target_ms) state->ready = 1;
  // Time covered by this pull, about 23.2 ms for 1,024 frames at 44,100 Hz; the clamp keeps very
  // small or large requests from upsetting the control.
  const double dt_ms = std::clamp(count * 1000.0 / cfg.out_rate_hz, 0.1, 100.0);
  const double dt_s = dt_ms / 1000.0;
  // Relative error, positive when too full: 77 ms against a target of 70 gives 0.1, which raises
  // the step and drains the ring faster.
  double e = (fill_ms - cfg.target_ms) / cfg.target_ms;
  if (fill_ms > cfg.target_ms - cfg.deadband_ms && fill_ms < cfg.target_ms + cfg.deadband_ms) e = 0.0;
  // Low-pass whose weight follows the pull length: 23.2 / (75 + 23.2) is about 0.24 of the
  // difference.
  state->err_filtered += dt_ms / (cfg.filter_ms + dt_ms) * (e - state->err_filtered);
  const double proposal = cfg.kp * state->err_filtered + state->integrator;
  const double control = std::clamp(proposal, -cfg.max_adjust, cfg.max_adjust);
  // Integration pauses while the output is clipped and the error pushes further the same way;
  // otherwise the integrator would build up and overshoot later.
  const bool wound_up = (proposal > cfg.max_adjust && state->err_filtered >= 0.0) ||
                        (proposal < -cfg.max_adjust && state->err_filtered <= 0.0);
  if (!wound_up)
    state->integrator =
        std::clamp(state->integrator + cfg.ki * dt_s * state->err_filtered, -cfg.max_adjust, cfg.max_adjust);
  // Limits how fast the pitch can drift: at 0.75% per second, going from 0 to 0.005 takes about
  // two thirds of a second.
  const double slew = cfg.slew_pct_per_s / 100.0 * dt_s;
  state->adjust_applied += std::clamp(control - state->adjust_applied, -slew, slew);
  state->last_adjust = state->adjust_applied;
  state->step = (cfg.in_rate_hz / cfg.out_rate_hz) * (1.0 + state->adjust_applied);
  const double gain_step = 1.0 / (0.003 * cfg.out_rate_hz);

  const int32_t half = state->half_taps;
  const int64_t ring_frames = state->ring_frames;
  for (int32_t n = 0; n < count; ++n) {
    const int64_t i0 = static_cast<int64_t>(std::floor(state->read_pos));
    double target = 0.0;
    // Holding the last frame while the gain falls avoids a click when output stops.
    float value[2] = {state->last_out[0], ch == 2 ? state->last_out[1] : 0.0f};
    if (!state->ready) {
      // Waiting for the target fill: hold the last frame, fade out.
    } else if (static_cast<int64_t>(state->write_pos) <= i0 + half) {
      ++state->underruns;
      state->ready = 0;
    } else if (i0 - half < -1) {
      // The window would start before the first frame.
    } else {
      int32_t phase = static_cast<int32_t>((state->read_pos - static_cast<double>(i0)) * cfg.phases);
      if (phase > cfg.phases - 1) phase = cfg.phases - 1;
      const float* row = state->table + static_cast<size_t>(phase) * static_cast<size_t>(cfg.taps);
      // The branch above guarantees a value of at least 0 here, so the remainder is a valid slot.
      const int64_t first = (i0 - half + 1) % ring_frames;
      for (int32_t c = 0; c < ch; ++c) {
        float sum = 0.0f;
        int64_t slot = first;
        for (int32_t j = 0; j < cfg.taps; ++j) {
          sum += state->ring[static_cast<size_t>(slot) * static_cast<size_t>(ch) + static_cast<size_t>(c)] * row[j];
          if (++slot == ring_frames) slot = 0;
        }
        value[c] = sum;
        state->last_out[c] = sum;
      }
      // The position moves only when a frame was really produced, so the ring can refill while
      // output waits.
      state->read_pos += state->step;
      target = 1.0;
    }
    if (state->gain < target)
      state->gain = std::min(target, state->gain + gain_step);
    else if (state->gain > target)
      state->gain = std::max(target, state->gain - gain_step);
    for (int32_t c = 0; c < ch; ++c) {
      double y = static_cast<double>(value[c]) * state->gain * 32768.0;
      // Filter overshoot can exceed full scale, and converting an out-of-range value to int16_t
      // would be undefined.
      y = std::clamp(y, -32768.0, 32767.0);
      out[n * ch + c] = static_cast<int16_t>(std::nearbyint(y));
    }
  }
  state->frames_pulled += static_cast<uint64_t>(count);
}

double rab_fill_ms(const RabState* state) {
  if (!state) return 0.0;
  // Measures the fill now, unlike last_fill_ms, which dates from the latest pull.
  const double fill = (static_cast<double>(state->write_pos) - state->read_pos) * 1000.0 / state->cfg.in_rate_hz;
  return fill < 0.0 ? 0.0 : fill;
}

void rab_resume_after_sink(RabState* state) {
  if (!state) return;
  const int64_t i0 = static_cast<int64_t>(std::floor(state->read_pos));
  state->fade_left = 0;
  state->fade_len = 0;
  // Continuing needs a full filter window already buffered; otherwise the ring waits for the
  // target fill.
  if (state->ready && static_cast<int64_t>(state->write_pos) > i0 + state->half_taps) {
    if (state->write_pos > 0 && state->ring) {
      const int32_t ch = state->cfg.channels;
      const float* newest =
          state->ring + static_cast<size_t>((state->write_pos - 1) % static_cast<uint64_t>(state->ring_frames)) *
                            static_cast<size_t>(ch);
      // The blend starts from the newest buffered frame, the one right before the next push, so
      // the seam has no jump.
      for (int32_t c = 0; c < std::min(ch, 2); ++c) state->fade_from[c] = newest[c];
      state->fade_len = std::max(1, static_cast<int32_t>(0.003 * state->cfg.in_rate_hz));
      state->fade_left = state->fade_len;
    }
  } else {
    state->ready = 0;
  }
  // Corrections learned before the gap no longer apply, so the step returns to the plain rate
  // ratio.
  state->err_filtered = 0.0;
  state->adjust_applied = 0.0;
  state->integrator = 0.0;
  state->step = state->cfg.in_rate_hz / state->cfg.out_rate_hz;
}

void rab_get_stats(const RabState* state, RabStats* out) {
  if (!state || !out) return;
  out->frames_pushed = state->frames_pushed;
  out->frames_pulled = state->frames_pulled;
  out->underruns = state->underruns;
  out->overrun_frames = state->overrun_frames;
  // Fill and correction are those of the latest pull, not recomputed here.
  out->fill_ms = state->last_fill_ms;
  out->adjust = state->last_adjust;
}
