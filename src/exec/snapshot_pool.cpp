/*
 * Recycles page-aligned anonymous mappings through a mutex-guarded list. A request is rounded to
 * whole pages and served from a kept buffer of exactly that size, or else mapped anew; a returned
 * buffer joins the list until the bound is reached, after which something is unmapped. The caller
 * owns a buffer between taking and giving it back, and the pool keeps no record of it meanwhile.
 */
#include "exec/snapshot_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/zero_pages.h"

namespace psx {
namespace {

// `bytes` rounded up to whole pages; 0 when it is 0 or does not fit.
std::size_t whole_pages(std::size_t bytes) {
  static const std::size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  // Rejects sizes whose rounding would overflow. With 4096-byte pages, 4097 becomes 8192 and 4096
  // stays as it is.
  if (bytes == 0 || bytes > SIZE_MAX - (page - 1)) return 0;
  return (bytes + page - 1) / page * page;
}

void* map_block(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

SnapshotPool::SnapshotPool(std::size_t keep) : keep_(keep) {
  // Room for every buffer the pool may hold: give() never allocates.
  kept_.reserve(keep_);
}

SnapshotPool::~SnapshotPool() { drop_all(); }

void* SnapshotPool::take(std::size_t bytes) {
  const std::size_t size = whole_pages(bytes);
  if (size == 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].bytes != size) continue;
      void* const data = kept_[i].data;
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
      ++counts_.reused;
      return data;
    }
  }
  // Mapped outside the lock, so other threads need not wait for the system call.
  void* const data = map_block(size);
  if (data) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.mapped;
  }
  return data;
}

// Rounds as take() does, so the size first asked for finds the mapped length again. With a bound
// of 0 both the push and the loop are skipped, and the block is unmapped at once.
void SnapshotPool::give(void* block, std::size_t bytes) noexcept {
  const std::size_t size = whole_pages(bytes);
  if (!block || size == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.size() < keep_) {
    kept_.push_back({block, size});
    return;
  }
  // Full: a buffer of a size no longer asked for makes room for this one.
  for (Block& b : kept_) {
    if (b.bytes == size) continue;
    ::munmap(b.data, b.bytes);
    ++counts_.unmapped;
    b = {block, size};
    return;
  }
  ::munmap(block, size);
  ++counts_.unmapped;
}

std::size_t SnapshotPool::fill_resident(std::size_t bytes) {
  const std::size_t size = whole_pages(bytes);
  if (size == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t same = 0;
  // The index moves on only past a kept buffer, since erasing shifts the next one into place.
  for (std::size_t i = 0; i < kept_.size();) {
    if (kept_[i].bytes == size) {
      ++same;
      ++i;
      continue;
    }
    ::munmap(kept_[i].data, kept_[i].bytes);
    ++counts_.unmapped;
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (; same < keep_; ++same) {
    void* const data = map_block(size);
    if (!data) break;
    kept_.push_back({data, size});
    ++counts_.mapped;
  }
  std::size_t total = 0;
  for (const Block& b : kept_) {
    // Done under the lock, so no buffer here can be taken while its pages are being touched.
    make_resident(b.data, b.bytes);
    total += b.bytes;
  }
  return total;
}

void SnapshotPool::drop_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Block& b : kept_) ::munmap(b.data, b.bytes);
  kept_.clear();
  counts_ = Counts{};
}

SnapshotPool::Counts SnapshotPool::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Counts c = counts_;
  // Both figures come from the list itself; counts_ carries only the running totals.
  c.kept = kept_.size();
  c.kept_bytes = 0;
  for (const Block& b : kept_) c.kept_bytes += b.bytes;
  return c;
}

}  // namespace psx
