// The two small records behind temporal blending: the schedule that turns
// one source interval into presents on a fixed grid of display periods, and
// the tracker that tells a new guest picture from a repeated one and learns
// the guest's flip cadence. Pure: no locks, no OpenGL; times are
// performance-counter ticks as doubles.
#pragma once

#include <cstdint>

struct FrameInterpolationSchedule {
  double anchor;        // end of the latest interval, where the next begins
  double next_present;  // next present time on the grid
  double start;         // interval start
  double end;           // interval end
  double period;        // ticks between presents; 0 while idle
  double alpha_from;    // weight at the interval start
  double alpha_to;      // weight at the interval end
};

struct FrameFlipTracker {
  uint32_t since_new;  // vertical blanks since the last new picture (saturates at 65,535)
  uint32_t cadence;    // vertical blanks per picture, 1..4 (0 reads as 1)
  uint32_t pictures;   // pictures seen (saturates)
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t freq,
                                             double source_hz, double target_hz, double phase_lo,
                                             double phase_hi);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t freq,
                                       double source_hz, double target_hz);
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present,
                                      float* weight);
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present,
                                     uint64_t latest);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int geometry_changed, int no_picture, int dirty, int x, int y, int last_x,
                            int last_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_picture, double* phase_lo,
                                   double* phase_hi);
