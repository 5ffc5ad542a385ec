// The shared texture decode cache (see texture_decode_cache.h).
#include "assets/texture_decode_cache.h"

#include <new>
#include <vector>

#include "base/bounded_file.h"

namespace {
constexpr psx::BoundedFileKind kTextureImageFile{"HD texture image", kTextureImageMaxEncoded};
}  // namespace

TextureDecodeCache::TextureDecodeCache(std::size_t max_items) : max_items_(max_items) {}

TextureDecodeCache::~TextureDecodeCache() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TextureDecodeCache::evict_for(std::uint64_t incoming, bool count) {
  while (used_ + incoming > budget_) {
    auto victim = items_.end();
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->second.state == 2 && (victim == items_.end() || it->second.last_use < victim->second.last_use))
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
    it = items_.find(key);
    if (it == items_.end()) continue;
    const std::uint64_t size = image ? image->pixels.size() : 0;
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
    if (budget_ == 0) return -1;
    if (queue_.size() >= kQueueMax) return 0;
    if (max_items_ && items_.size() >= max_items_) {
      auto victim = items_.end();
      for (auto v = items_.begin(); v != items_.end(); ++v)
        if ((v->second.state == 2 || v->second.state == 3) &&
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
