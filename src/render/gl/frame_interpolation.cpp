/*
 * Turns source intervals into evenly spaced presents with blend weights, and measures how many
 * vertical blanks each guest picture lasts. A begin call sets the interval and must succeed before
 * next or due yields anything, because a reset leaves period at zero. Successive intervals join at
 * anchor while next_present carries over, so the present grid runs on across interval borders. The
 * tracker's lo and hi have the form of the phase range that begin_phase takes.
 */
#include "render/gl/frame_interpolation.h"

#include <algorithm>
#include <cmath>

namespace {
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
uint64_t whole_tick(double t) { return static_cast<uint64_t>(t + 0.5); }
}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now_u, uint64_t freq,
                                             double src, double tgt, double lo, double hi) {
  if (!s) return 0;
  // A refused call also clears the schedule, so the following next and due calls return 0 rather
  // than run on old timing.
  const auto refuse = [s] {
    frame_interpolation_schedule_reset(s);
    return 0;
  };
  if (freq == 0 || !std::isfinite(src) || !std::isfinite(tgt) || src < 1.0 || src > tgt || src > 1000.0 ||
      tgt > 1000.0)
    return refuse();
  const double f = static_cast<double>(freq), now = static_cast<double>(now_u);
  // At 1,000,000 ticks a second, 30 Hz to 60 Hz gives P of about 33,333 and T of about 16,667, two
  // presents per interval.
  const double P = f / src, T = f / tgt;
  if (P < 1.0 || T < 1.0) return refuse();
  const double a = s->anchor;
  if (a <= 0.0 || a > now + P || now > a + 4.0 * P) {
    // First interval, a clock that went back, or far behind: start on now.
    s->next_present = now + T;
    s->start = now;
  } else {
    s->start = a;
  }
  s->end = s->start + P;
  s->anchor = s->end;
  s->period = T;
  s->alpha_from = clamp01(lo);
  // A hi below lo is raised to lo, so the weight never runs backwards within an interval.
  s->alpha_to = std::max(clamp01(hi), s->alpha_from);
  // Missed presents are skipped, never bunched: jump to the last grid point
  // not later than now.
  if (now >= s->next_present + T) s->next_present += std::floor((now - s->next_present) / T) * T;
  return 1;
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t freq, double src,
                                       double tgt) {
  return frame_interpolation_schedule_begin_phase(s, now, freq, src, tgt, 0.0, 1.0);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now_u, uint64_t* present,
                                      float* weight) {
  // The half tick absorbs rounding from repeated additions, so a present meant for the interval's
  // end is not lost.
  if (!s || s->period <= 0.0 || s->next_present > s->end + 0.5) return 0;
  const double n = s->next_present;
  s->next_present += s->period;
  // A late present is moved to now, but not past the end, and its weight follows that time rather
  // than the grid point.
  const double t = std::min(std::max(static_cast<double>(now_u), n), s->end);
  const double len = s->end - s->start;
  const double frac = len > 0.0 ? clamp01((t - s->start) / len) : 1.0;
  if (present) *present = whole_tick(t);
  if (weight) *weight = static_cast<float>(s->alpha_from + frac * (s->alpha_to - s->alpha_from));
  return 1;
}

// Reports the newest grid point reached by both now and latest, dropping older ones for good. It
// does not use up the one it reports; the consume call does that.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now_u, uint64_t* present,
                                     uint64_t latest_u) {
  if (!s || s->period <= 0.0 || s->next_present <= 0.0) return 0;
  const double now = static_cast<double>(now_u), latest = static_cast<double>(latest_u);
  while (s->next_present + s->period <= now && s->next_present + s->period <= latest)
    s->next_present += s->period;
  if (s->next_present > now || s->next_present > latest) return 0;
  if (present) *present = whole_tick(s->next_present);
  return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
  if (s && s->period > 0.0) s->next_present += s->period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  if (!s || s->end <= 0.0) return 0;
  return whole_tick(s->end);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
  if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int geometry_changed, int no_picture, int dirty, int x, int y, int last_x,
                            int last_y) {
  return (geometry_changed || no_picture || dirty || x != last_x || y != last_y) ? 1 : 0;
}

// Returns the blanks since the picture appeared and the slice of its life this blank covers. At
// cadence 2 the slices are 0 to 0.5 and 0.5 to 1; further repeats stay at 1.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_picture, double* lo, double* hi) {
  if (!t) {
    if (lo) *lo = 0.0;
    if (hi) *hi = 1.0;
    return 0;
  }
  if (t->cadence == 0) t->cadence = 1;
  uint32_t k;
  if (new_picture) {
    if (t->pictures > 0) {
      // since_new already includes the earlier picture's own first blank, so new, repeat, new
      // measures 2. The first picture has nothing to measure and keeps the cadence.
      const uint32_t blanks = t->since_new == 0 ? 1 : t->since_new;
      t->cadence = std::min<uint32_t>(blanks, 4);
      if (t->pictures != UINT32_MAX) ++t->pictures;
    } else {
      t->pictures = 1;
    }
    k = 0;
  } else {
    k = t->since_new;
  }
  const double c = static_cast<double>(t->cadence);
  if (lo) *lo = clamp01(k / c);
  if (hi) *hi = clamp01((k + 1.0) / c);
  if (k < 65535u) t->since_new = k + 1;
  return k;
}
