#pragma once
// Which pages of a buffer are in memory, and PSX_RESIDENT_RINGS for the
// length of a test.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/env_switch.h"

namespace test_pages {

// Pages of [p, p + n) not in memory.
inline std::size_t pages_not_resident(const void* p, std::size_t n) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n + page - 1) & ~(page - 1);
  std::vector<unsigned char> v((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, v.data()) != 0) return v.size();
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](unsigned char b) { return (b & 1u) == 0; }));
}

// PSX_RESIDENT_RINGS for the length of a test (the switch is read once per
// process, so the cache is reset both ways), put back as it was after.
class ResidentRings {
 public:
  explicit ResidentRings(const char* value) {
    if (const char* old = std::getenv("PSX_RESIDENT_RINGS")) old_ = old, had_ = true;
    if (value) ::setenv("PSX_RESIDENT_RINGS", value, 1);
    else ::unsetenv("PSX_RESIDENT_RINGS");
    psx::env_cache_reset_for_tests();
  }
  ~ResidentRings() {
    if (had_) ::setenv("PSX_RESIDENT_RINGS", old_.c_str(), 1);
    else ::unsetenv("PSX_RESIDENT_RINGS");
    psx::env_cache_reset_for_tests();
  }
  ResidentRings(const ResidentRings&) = delete;
  ResidentRings& operator=(const ResidentRings&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace test_pages
