#pragma once
// How long a job has taken and about how long it has left, as the progress
// lines of the first-run setup and the launcher's job view give them.

#include <string>

// "45 s", "2 min 05 s" (rounded to the second; negative counts as 0).
std::string progress_duration_text(double seconds);
// What is left of a job that has taken `elapsed` seconds to reach
// `fraction` (0..1), at the rate so far: "about 2 min 05 s left". Empty
// while too little is done to tell (under 2 %, or under a second), and when
// it is done.
std::string progress_estimate_text(double elapsed, double fraction);

// The estimate of one job over its progress lines, told so that it only
// counts down: a later estimate never raises the time left that an earlier
// one gave, and once the job outlives the last one nothing more is
// estimated for it (a wrong estimate says less, not more). All zero is a
// job that has told nothing yet.
struct ProgressEstimate {
  bool has_end;     // an end was estimated
  bool outlived;    // the job ran past it
  double end;       // when the job should end, in the job's elapsed seconds
};
// What is left of the job of `estimate` at `elapsed` seconds and `fraction`
// (0..1): "about 2 min 05 s left", or empty (too little done to tell, done,
// or an estimate outlived).
std::string progress_estimate_next(ProgressEstimate* estimate, double elapsed, double fraction);
// Monotonic seconds, for the times above.
double progress_clock_seconds();
