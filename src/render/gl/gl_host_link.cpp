#include "render/gl/gl_host_link.h"

#include <chrono>
#include <thread>

#include "sdl/psx_sdl.h"

namespace {

int no_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
// Without a host the waits sleep on the SDL layer's counter.
uint64_t absent_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_wait) {
  const uint64_t start = psx_sdl_performance_counter();
  if (frequency == 0 || deadline <= start) return 0;
  // Comparing the difference avoids overflow from adding a huge max_wait to start.
  const uint64_t until = deadline - start > max_wait ? start + max_wait : deadline;
  for (uint64_t now = start; now < until; now = psx_sdl_performance_counter()) {
    // Sleeps may overrun, so the last millisecond or so is spent polling: with 5000 microseconds
    // left it sleeps 4000, and at 1500 or less it only polls.
    const uint64_t us = (until - now) * 1000000 / frequency;
    if (us > 1500) std::this_thread::sleep_for(std::chrono::microseconds(us - 1000));
  }
  return psx_sdl_performance_counter() - start;
}
// These give the table's two flag pointers real storage, so they can be read and written without a
// host.
int s_absent_vsync_disabled = 0;
uint32_t s_absent_slow_count = 0;

}  // namespace

// Entries are matched by position, and many neighbours share a signature, so a swapped pair would
// still build.
const GlHostLink kGlAbsentHostLink = {
    no_image,
    no_image,
    no_image,
    no_image,
    no_image,
    [] { return 0.0f; },
    [] { return 0; },
    [] { return 0; },
    [](int, int) {},
    [](int, int) {},
    [] {},
    [](char*, int) { return 0; },
    [](int) {},
    [](const char*, const void*, std::size_t) { return false; },
    [](int, int, int, int, int, int, int, int) {},
    [](int) {},
    [] { return 0; },
    &s_absent_vsync_disabled,
    &s_absent_slow_count,
    [](int, uint32_t, uint32_t) {},
    [](int) {},
    [](uint16_t, int* width, int* height) -> const uint16_t* {
      if (width) *width = 0;
      if (height) *height = 0;
      return nullptr;
    },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] {},
    absent_wait_until,
    [](int, int, int) { return 0; },
    nullptr,
};

const GlHostLink* g_gl_host_link = &kGlAbsentHostLink;

void gl_host_link_install(const GlHostLink* link) { g_gl_host_link = link ? link : &kGlAbsentHostLink; }
