#pragma once
// The decode cache both texture-pack layouts share: images requested by key
// are decoded on one worker thread (through texture_image_decode, so the
// probe bounds every allocation) into RGBA8, kept within a byte budget and
// evicted least recently used first. Pixels are leased: a lease keeps its
// image alive after eviction and after the cache itself is gone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/texture_image.h"
#include "assets/texture_preload.h"

struct TexturePixelLease {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0, height = 0, stride = 0;
  std::shared_ptr<const DecodedTextureImage> image;  // what keeps the pixels alive
};

class TextureDecodeCache {
 public:
  // `max_items`: unpinned items held before a request evicts one (0: no limit).
  explicit TextureDecodeCache(std::size_t max_items = 0);
  ~TextureDecodeCache();
  TextureDecodeCache(const TextureDecodeCache&) = delete;
  TextureDecodeCache& operator=(const TextureDecodeCache&) = delete;

  // -1 failed (or decoding off), 0 pending or not queued yet, 1 ready.
  int request(std::uint64_t key, const std::string& path);
  // -1 failed, 0 not ready, 1 with the lease filled.
  int acquire(std::uint64_t key, TexturePixelLease* lease);
  void set_budget(std::uint64_t bytes);
  std::uint64_t budget();

  // Decodes the images of `entries` (key, path; the pack's entries that are
  // not ambiguous) on a pool of `threads` and pins them: a pinned image is
  // never evicted and does not count against the budget; `cap` bounds all
  // pinned bytes instead. 1 every entry pinned, 0 some not, -1 error.
  int preload(const std::vector<std::pair<std::uint64_t, std::string>>& entries, std::uint64_t cap,
              unsigned threads, TexturePreloadStats* stats);

  struct Counts {
    std::uint64_t decoded_images = 0, evictions = 0, decoded_bytes = 0;
  };
  Counts counts();

  static constexpr std::size_t kQueueMax = 32;

 private:
  struct Item {
    int state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<const DecodedTextureImage> image;
    std::uint64_t bytes = 0, last_use = 0;
    bool pinned = false;
  };
  void worker();
  void evict_for(std::uint64_t incoming, bool count);

  std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<std::uint64_t, Item> items_;
  std::deque<std::uint64_t> queue_;
  std::thread thread_;
  std::size_t max_items_;
  std::uint64_t budget_ = 64u * 1024u * 1024u;
  std::uint64_t used_ = 0, clock_ = 0;
  std::size_t pinned_count_ = 0;
  Counts counts_;
  bool stop_ = false;
};
