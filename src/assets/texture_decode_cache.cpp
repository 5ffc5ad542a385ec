// The shared texture decode cache (see texture_decode_cache.h).
#include "assets/texture_decode_cache.h"

#include <atomic>
#include <new>
#include <vector>

#include "base/bounded_file.h"

namespace {
// Keeps decoded texture images in one map guarded by lock_. Callers poll request until an image is
// ready and then acquire a lease; a single worker takes keys from the queue, decodes without the
// lock and stores the result under it. Ready unpinned images count in used_ and leave by least
// recent use, while preload decodes a whole set on a pool and pins it outside that budget. Queued
// and decoding items are never chosen for removal.
constexpr psx::BoundedFileKind kTextureImageFile{"HD texture image", kTextureImageMaxEncoded};
}  // namespace

TextureDecodeCache::TextureDecodeCache(std::size_t max_items) : max_items_(max_items) {}

// The flag is set under the lock so the worker cannot miss it between testing and sleeping. The
// join comes after the lock is released, because the worker needs it to leave; a decode in
// progress is finished first and queued ones are dropped.
TextureDecodeCache::~TextureDecodeCache() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Needs lock_ held. With budget 100, used 90 and incoming 30 it evicts until used_ is 70 or less.
// It gives up when nothing evictable is left, so the worker checks the room again afterwards.
void TextureDecodeCache::evict_for(std::uint64_t incoming, bool count) {
  while (used_ + incoming > budget_) {
    auto victim = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->second.state == 2 && !it->second.pinned &&
          (victim == items_.end() || it->second.last_use < victim->second.last_use))
        victim = it;
    if (victim == items_.end()) return;
    used_ -= victim->second.bytes;
    items_.erase(victim);
    if (count) ++counts_.evictions;
  }
}

void TextureDecodeCache::worker() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::uint64_t key = queue_.front();
    queue_.pop_front();
    auto it = items_.find(key);
    if (it == items_.end()) continue;
    it->second.state = 1;
    // Path and budget are copied because the lock is released for the slow read and decode.
    const std::string path = it->second.path;
    const std::uint64_t budget = budget_;
    g.unlock();
    std::shared_ptr<DecodedTextureImage> image;
    try {
      std::vector<std::uint8_t> bytes;
      std::string why;
      auto decoded = std::make_shared<DecodedTextureImage>();
      if (psx::read_bounded_file(path, kTextureImageFile, &bytes, &why) &&
          texture_image_decode(bytes.data(), bytes.size(), budget, decoded.get(), &why))
        image = std::move(decoded);
    } catch (const std::bad_alloc&) {
      image.reset();
    }
    g.lock();
    // The old iterator may be invalid: a request made meanwhile can rehash the map.
    it = items_.find(key);
    if (it == items_.end()) continue;
    const std::uint64_t size = image ? image->pixels.size() : 0;
    // The budget may have shrunk during the decode. An image that does not fit is marked failed,
    // and request then answers -1 instead of queuing it again.
    if (image && size <= budget_) {
      evict_for(size, true);
      it = items_.find(key);  // eviction never takes a decoding item, but stay safe
      if (it != items_.end() && used_ + size <= budget_) {
        it->second.image = std::move(image);
        it->second.bytes = size;
        it->second.last_use = ++clock_;
        it->second.state = 2;
        used_ += size;
        ++counts_.decoded_images;
        continue;
      }
    }
    if (it != items_.end()) it->second.state = 3;
  }
}

int TextureDecodeCache::request(std::uint64_t key, const std::string& path) {
  try {
    std::lock_guard<std::mutex> g(lock_);
    auto it = items_.find(key);
    if (it != items_.end()) {
      if (it->second.state == 3) return -1;
      if (it->second.state == 2) {
        it->second.last_use = ++clock_;
        return 1;
      }
      return 0;
    }
    // Tested after the lookup, so pinned images are still served while decoding is off.
    if (budget_ == 0) return -1;
    // A full queue leaves no item behind; the caller has to ask again later.
    if (queue_.size() >= kQueueMax) return 0;
    // Only ready or failed items make way. A failed one has last_use 0 and no bytes, so it goes
    // before any ready one.
    if (max_items_ && items_.size() - pinned_count_ >= max_items_) {
      auto victim = items_.end();
      for (auto v = items_.begin(); v != items_.end(); ++v)
        if ((v->second.state == 2 || v->second.state == 3) && !v->second.pinned &&
            (victim == items_.end() || v->second.last_use < victim->second.last_use))
          victim = v;
      if (victim == items_.end()) return 0;
      used_ -= victim->second.bytes;
      items_.erase(victim);
    }
    Item item;
    item.path = path;
    items_.emplace(key, std::move(item));
    queue_.push_back(key);
    if (!thread_.joinable()) thread_ = std::thread(&TextureDecodeCache::worker, this);
    wake_.notify_one();
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int TextureDecodeCache::acquire(std::uint64_t key, TexturePixelLease* lease) {
  if (!lease) return -1;
  *lease = TexturePixelLease{};
  std::lock_guard<std::mutex> g(lock_);
  auto it = items_.find(key);
  if (it == items_.end()) return 0;
  if (it->second.state == 3) return -1;
  if (it->second.state != 2 || !it->second.image) return 0;
  it->second.last_use = ++clock_;
  lease->image = it->second.image;
  lease->pixels = lease->image->pixels.data();
  lease->width = static_cast<std::uint32_t>(lease->image->width);
  lease->height = static_cast<std::uint32_t>(lease->image->height);
  lease->stride = lease->width * 4;
  return 1;
}

void TextureDecodeCache::set_budget(std::uint64_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  budget_ = bytes;
  // Lowering the budget evicts at once, but a leased image's memory is freed only when the lease
  // ends, though used_ no longer counts it.
  evict_for(0, true);
}

std::uint64_t TextureDecodeCache::budget() {
  std::lock_guard<std::mutex> g(lock_);
  return budget_;
}

TextureDecodeCache::Counts TextureDecodeCache::counts() {
  std::lock_guard<std::mutex> g(lock_);
  Counts c = counts_;
  c.decoded_bytes = used_;
  return c;
}

// Plans under the lock, decodes without it and commits under it again, so request and acquire stay
// usable during the decoding.
int TextureDecodeCache::preload(const std::vector<std::pair<std::uint64_t, std::string>>& entries, std::uint64_t cap,
                                unsigned threads, TexturePreloadStats* stats) {
  TexturePreloadStats st{};
  if (stats) *stats = st;
  try {
    std::uint64_t limit = 0, pinned_bytes = 0;
    std::vector<std::size_t> jobs;  // positions in `entries`
    {
      std::lock_guard<std::mutex> g(lock_);
      limit = budget_;
      // Images pinned by earlier calls use up part of cap.
      for (const auto& item : items_)
        if (item.second.pinned) pinned_bytes += item.second.bytes;
      st.total = static_cast<std::int32_t>(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto it = items_.find(entries[i].first);
        if (it != items_.end() && it->second.pinned) ++st.loaded;
        else jobs.push_back(i);
      }
      if (cap < pinned_bytes) {
        st.failed = st.total - st.loaded;
        st.bytes = pinned_bytes;
        if (stats) *stats = st;
        return -1;
      }
    }
    // 0 not started, 2 given up, 1 loaded, 3 over the cap.
    std::vector<std::uint8_t> state(jobs.size(), 0);
    std::vector<std::shared_ptr<DecodedTextureImage>> result(jobs.size());
    const std::uint64_t room = cap - pinned_bytes;
    std::atomic<std::uint64_t> used{0};
    const std::uint64_t errors = psx_texpreload::run(jobs.size(), threads, [&](std::uint64_t j) {
      // Each job writes only its own slots of state and result, so they need no lock. Starting as
      // given up makes every early return count as failed.
      state[j] = 2;
      std::vector<std::uint8_t> bytes;
      std::string why;
      if (!psx::read_bounded_file(entries[jobs[j]].second, kTextureImageFile, &bytes, &why) || bytes.empty()) return;
      TextureImageProbe probe;
      if (!texture_image_probe(bytes.data(), bytes.size(), limit, &probe, &why)) return;
      // The probed size is reserved before any pixels are allocated: 512 by 256 takes 524288
      // bytes.
      const std::uint64_t size = 4ull * static_cast<std::uint64_t>(probe.width) * static_cast<std::uint64_t>(probe.height);
      std::uint64_t seen = used.load();
      do {
        // Written as a subtraction so that no sum can overflow; the first test keeps it from
        // wrapping below zero. With room 100 and size 30, seen 70 passes and 71 does not. A lost
        // exchange reloads seen and the test runs again.
        if (size > room || room - size < seen) {
          state[j] = 3;
          return;
        }
      } while (!used.compare_exchange_weak(seen, seen + size));
      auto image = std::make_shared<DecodedTextureImage>();
      if (!texture_image_decode(bytes.data(), bytes.size(), limit, image.get(), &why) ||
          image->width != probe.width || image->height != probe.height) {
        // Gives the reservation back so that later images can use it.
        used.fetch_sub(size);
        return;
      }
      result[j] = std::move(image);
      state[j] = 1;
    });
    std::uint64_t committed = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (state[j] == 3) ++st.over_cap;
        if (state[j] != 1) continue;
        const auto& entry = entries[jobs[j]];
        auto it = items_.find(entry.first);
        // The decode worker's own item (queued or decoding) keeps its result.
        if (it != items_.end() && (it->second.pinned || it->second.state == 0 || it->second.state == 1)) continue;
        if (it == items_.end()) it = items_.emplace(entry.first, Item{}).first;
        // Pinned bytes are not part of used_, so the old size must be subtracted before item.bytes
        // is overwritten.
        if (it->second.state == 2) used_ -= it->second.bytes;
        Item& item = it->second;
        item.state = 2;
        item.path = entry.second;
        item.bytes = result[j]->pixels.size();
        item.image = std::move(result[j]);
        item.last_use = ++clock_;
        item.pinned = true;
        ++pinned_count_;
        ++counts_.decoded_images;
        ++st.loaded;
        committed += item.bytes;
      }
    }
    // The remainder also covers images decoded here but skipped above because the worker held the
    // key.
    st.failed = st.total - st.loaded - st.over_cap;
    st.worker_errors = static_cast<std::int32_t>(errors);
    st.bytes = pinned_bytes + committed;
    if (stats) *stats = st;
    return st.loaded == st.total ? 1 : 0;
  } catch (const std::exception&) {
    st.failed = st.total - st.loaded - st.over_cap;
    if (stats) *stats = st;
    return -1;
  }
}
