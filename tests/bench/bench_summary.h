#pragma once
// One summary line per speed target after a benchmark program's runs:
//
//   target <label>: <measured> <unit> (target >= <target> <unit>) PASS|BELOW
//
// or, for a ceiling (a figure that must stay at or under its target, such
// as a latency or a data rate):
//
//   target <label>: <measured> <unit> (target <= <target> <unit>) PASS|ABOVE
//
// A figure tracked without a target prints
//
//   figure <label>: <measured> <unit> (no target)
//
// A target names the benchmark (its full name as the console report prints
// it) and the counter that holds the figure. The lines go to standard output
// and, when KESTRALON_BENCH_SUMMARY names a file, are appended to it, so
// `make bench` can print every target together at the end. Targets whose
// benchmark did not run (filtered out, or skipped with an error) say so.
#include <vector>

struct BenchTarget {
  const char* benchmark;  // e.g. "BM_GouraudTriangle"
  const char* counter;    // e.g. "items_per_second"
  const char* label;      // what the line calls the figure
  double target;          // the figure to reach, in `unit`
  double unit_scale;      // counter value / unit_scale = the figure in `unit`
  const char* unit;       // e.g. "M px/s", "x real time"
  bool ceiling = false;   // the figure must stay at or under the target
  bool tracked = false;   // a figure without a target (`target` unused)
};

// Runs the registered benchmarks (command-line options as usual), then prints
// the summary lines. Returns the process status.
int kestralon_bench_main(int argc, char** argv, const std::vector<BenchTarget>& targets);
