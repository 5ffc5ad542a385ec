// Every TOML file the program reads refuses a key of 100,000 dotted parts and
// a line of 300,000 array elements within 50 ms (target: the worst of five
// reads, each reader as the program calls it, the file written first and not
// timed). The texts once cost a stack overflow and minutes of parsing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "support/test_files.h"
#include "support/toml_readers.h"

namespace {

struct Hostile {
  const char* name;  // in the benchmark's name
  const char* what;  // in the summary line
  std::string (*text)();
};
const Hostile kHostile[] = {
    {"dotted_key", "a 100,000-part dotted key", toml_readers::deep_dotted_key},
    {"long_line", "a 300,000-element line", toml_readers::long_line},
};

std::string name_part(const char* what) {
  std::string out;
  for (const char* p = what; *p; ++p) out += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return out;
}

void refuse(benchmark::State& state, const toml_readers::Reader* reader, const Hostile* hostile) {
  const std::string text = hostile->text();
  double worst_ms = 0;
  for (auto _ : state) {
    test_files::TempDir dir("bench-toml");
    const auto t0 = std::chrono::steady_clock::now();
    const toml_readers::Outcome o = reader->read(dir.path(), text);
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (o.taken) state.SkipWithError("the reader took the text");
  }
  state.counters["refuse_ms"] = worst_ms;
}

}  // namespace

int main(int argc, char** argv) {
  // Names and labels live as long as the targets that point at them.
  static std::vector<std::string> names, labels;
  std::vector<std::pair<const toml_readers::Reader*, const Hostile*>> runs;
  for (const toml_readers::Reader& r : toml_readers::all())
    for (const Hostile& h : kHostile) runs.emplace_back(&r, &h);
  names.reserve(runs.size());
  labels.reserve(runs.size());
  std::vector<BenchTarget> targets;
  for (const auto& [reader, hostile] : runs) {
    const std::string base = "BM_TomlRefuses/" + name_part(reader->what) + "/" + hostile->name;
    benchmark::RegisterBenchmark(base.c_str(), refuse, reader, hostile)->Iterations(5)->Unit(benchmark::kMillisecond);
    names.push_back(base + "/iterations:5");
    labels.push_back(std::string(reader->what) + " refuses " + hostile->what + " (worst of 5)");
    targets.push_back({names.back().c_str(), "refuse_ms", labels.back().c_str(), 50, 1, "ms", true});
  }
  return kestralon_bench_main(argc, argv, targets);
}
