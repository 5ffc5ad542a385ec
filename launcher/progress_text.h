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
// Monotonic seconds, for the times above.
double progress_clock_seconds();
