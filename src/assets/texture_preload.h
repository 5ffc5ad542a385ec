#pragma once
// Start-up preloading of texture-pack images: a small pool of threads that
// decodes as many images as fit under a shared byte cap before play goes
// on, so later draws find them ready. Both pack layouts use it through
// their decode cache (TextureDecodeCache::preload), which pins the images.

#include <cstdint>
#include <functional>

struct TexturePreloadStats {
  std::int32_t total;          // entries considered
  std::int32_t loaded;         // entries whose image is pinned now (earlier preloads included)
  std::int32_t over_cap;       // images refused because the cap was used up
  std::int32_t failed;         // total - loaded - over_cap
  std::int32_t worker_errors;  // jobs that ended with an exception
  std::uint64_t bytes;         // pixel bytes of every pinned image
};

namespace psx_texpreload {

// Runs job(0) .. job(count - 1) on up to `threads` threads (0 means 1; never
// more than `hardware` threads, and with `hardware` 0 all on the calling
// thread), handing out indices in ascending order. Answers how many jobs
// ended with an exception.
std::uint64_t run(std::uint64_t count, unsigned threads, const std::function<void(std::uint64_t)>& job,
                  unsigned hardware);
std::uint64_t run(std::uint64_t count, unsigned threads, const std::function<void(std::uint64_t)>& job);

}  // namespace psx_texpreload
