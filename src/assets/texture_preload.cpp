/*
 * Spreads numbered jobs over a small thread pool: the workers and the calling thread draw indices
 * from one shared atomic counter, so a slow job holds up just its own thread, and the call returns
 * once all workers are joined.
 */
#include "assets/texture_preload.h"

#include "base/cpu_affinity.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace psx_texpreload {

std::uint64_t run(std::uint64_t count, unsigned threads, const std::function<void(std::uint64_t)>& job,
                  unsigned hardware) {
  std::atomic<std::uint64_t> next{0}, errors{0};
  auto loop = [&] {
    for (;;) {
      const std::uint64_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        job(i);
      } catch (...) {
        errors.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> pool;
  if (hardware != 0) {
    const unsigned n = std::min(std::max(threads, 1u), hardware);
    // The calling thread is one of the n, so 4 threads start 3 workers; with 2 jobs just 1 starts.
    for (unsigned i = 1; i < n && i < count; ++i) {
      try {
        pool.emplace_back(loop);
      } catch (...) {
        break;  // fewer threads: the jobs still all run
      }
    }
  }
  loop();
  for (std::thread& t : pool) t.join();
  return errors.load();
}

std::uint64_t run(std::uint64_t count, unsigned threads, const std::function<void(std::uint64_t)>& job) {
  return run(count, threads, job, psx::usable_cpu_count());
}

}  // namespace psx_texpreload
