// A game's completed card write publishes the whole card file on the
// emulation thread before the game gets its status byte: temporary file,
// write, synchronise to disk, rename. BM_CardSectorPublish is that cost (the
// disk flush is most of it); BM_CardSectorPublishAndSync adds the deferred
// synchronisation of the card's folder to every write, to show what it
// would cost inline.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench_process.h"
#include "input/memcard.h"

namespace {

class CardFolder {
 public:
  explicit CardFolder(benchmark::State& state) {
    path_ = bench_private_folder(state, "kestralon_bench_cards").string();
    if (!path_.empty()) memcard_init_slots(path_.c_str(), nullptr);
  }
  ~CardFolder() {
    if (path_.empty()) return;
    memcard_sync_pending();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  bool made() const { return !path_.empty(); }

 private:
  std::string path_;
};

void write_and_publish(uint32_t n) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(n + i);
  memcard_write_sector(0, 64 + (n & 63), data);
  memcard_flush(0);
}

void BM_CardSectorPublish(benchmark::State& state) {
  CardFolder folder(state);
  if (!folder.made()) return;
  uint32_t n = 0;
  for (auto _ : state) write_and_publish(n++);
  if (memcard_last_flush_result(0) != 0) state.SkipWithError("publish failed");
}
// Wall time: the emulation thread waits for the file system, not the CPU.
BENCHMARK(BM_CardSectorPublish)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CardSectorPublishAndSync(benchmark::State& state) {
  CardFolder folder(state);
  if (!folder.made()) return;
  uint32_t n = 0;
  for (auto _ : state) {
    write_and_publish(n++);
    memcard_sync_pending();
  }
}
BENCHMARK(BM_CardSectorPublishAndSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
