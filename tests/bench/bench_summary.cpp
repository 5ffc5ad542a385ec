/*
 * Runs the registered benchmarks and turns their counters into one line per target. The reporter
 * prints the usual console output while it stores counters and errors under each benchmark's full
 * name; once all runs are over, each target is looked up there by exact name. The lines are
 * gathered in one string, so standard output and the optional summary file get the same text.
 */
#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The console report as usual, keeping every run's counters by name.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // A later run with the same name overwrites the earlier counters, so the last one reported is
  // what the summary shows.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A failed run stores no counters, which lets the summary tell a failure from a benchmark
      // that never ran.
      if (r.error_occurred) {
        errors_[r.benchmark_name()] = r.error_message;
        continue;
      }
      for (const auto& [name, counter] : r.counters) values_[r.benchmark_name()][name] = counter.value;
    }
  }
  std::map<std::string, std::map<std::string, double>> values_;
  std::map<std::string, std::string> errors_;
};

}  // namespace

// Returns 1 only for arguments left over after the library has taken its own; a missed target
// still returns 0.
int kestralon_bench_main(int argc, char** argv, const std::vector<BenchTarget>& targets) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::string lines;
  for (const BenchTarget& t : targets) {
    char buf[512];
    // " unit" after a figure (nothing for a plain ratio).
    const std::string unit = *t.unit ? std::string(" ") + t.unit : std::string();
    const char* u = unit.c_str();
    const auto run = reporter.values_.find(t.benchmark);
    const auto err = reporter.errors_.find(t.benchmark);
    const char* relation = t.ceiling ? "<=" : ">=";
    const char* miss = t.ceiling ? "ABOVE" : "BELOW";
    // Tracked figures come first because their target field holds nothing to compare with.
    if (t.tracked) {
      if (run != reporter.values_.end() && run->second.count(t.counter))
        std::snprintf(buf, sizeof buf, "figure %s: %.2f%s (no target)\n", t.label,
                      run->second.at(t.counter) / t.unit_scale, u);
      else if (err != reporter.errors_.end())
        std::snprintf(buf, sizeof buf, "figure %s: failed (%s) (no target)\n", t.label, err->second.c_str());
      else
        std::snprintf(buf, sizeof buf, "figure %s: not run (no target)\n", t.label);
    } else if (run != reporter.values_.end() && run->second.count(t.counter)) {
      const double v = run->second.at(t.counter) / t.unit_scale;
      // The unrounded value is compared, so 999.996 against a floor of 1000 prints as 1000.00 and
      // still says BELOW.
      const bool pass = t.ceiling ? v <= t.target : v >= t.target;
      std::snprintf(buf, sizeof buf, "target %s: %.2f%s (target %s %.2f%s) %s\n", t.label, v, u, relation, t.target,
                    u, pass ? "PASS" : miss);
    } else if (err != reporter.errors_.end()) {
      // A failure counts as a miss, while a benchmark that did not run gets no verdict.
      std::snprintf(buf, sizeof buf, "target %s: failed (%s) (target %s %.2f%s) %s\n", t.label, err->second.c_str(),
                    relation, t.target, u, miss);
    } else {
      std::snprintf(buf, sizeof buf, "target %s: not run (target %s %.2f%s)\n", t.label, relation, t.target, u);
    }
    lines += buf;
  }
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);
  // Appending lets several benchmark programs share one file. An unset or empty variable means
  // standard output only.
  if (const char* path = std::getenv("KESTRALON_BENCH_SUMMARY"); path && *path) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fputs(lines.c_str(), f);
      std::fclose(f);
    }
  }
  return 0;
}
