#include "base/zero_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"

namespace psx {
namespace {

// Below this a plain memset is cheaper than asking the kernel.
constexpr std::size_t kSmallBytes = 256u * 1024u;

std::size_t page_bytes() {
  static const std::size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return page;
}

}  // namespace

void zero_fill_pages(void* data, std::size_t size) {
  if (!data || size == 0) return;
  auto* const bytes = static_cast<uint8_t*>(data);
  const std::size_t page = page_bytes();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t first = (begin + page - 1) & ~(uintptr_t{page} - 1);
  const uintptr_t last = (begin + size) & ~(uintptr_t{page} - 1);
  if (size < kSmallBytes || last <= first) {
    std::memset(bytes, 0, size);
    return;
  }
  // The partial pages at either end share their page with other data.
  std::memset(bytes, 0, first - begin);
  std::memset(reinterpret_cast<uint8_t*>(last), 0, begin + size - last);

  const std::size_t pages = (last - first) / page;
  std::vector<unsigned char> resident(pages);
  if (::mincore(reinterpret_cast<void*>(first), last - first, resident.data()) != 0) {
    std::memset(reinterpret_cast<void*>(first), 0, last - first);
    return;
  }
  // A page in memory is cheaper to overwrite than to give back and fault in
  // again; one not in memory was never written (or was swapped out, which
  // MADV_DONTNEED drops as well) and is handed back.
  std::size_t i = 0;
  while (i < pages) {
    const bool in_memory = (resident[i] & 1u) != 0;
    std::size_t j = i + 1;
    while (j < pages && ((resident[j] & 1u) != 0) == in_memory) ++j;
    auto* const run = reinterpret_cast<uint8_t*>(first + i * page);
    const std::size_t run_bytes = (j - i) * page;
    if (in_memory || ::madvise(run, run_bytes, MADV_DONTNEED) != 0) std::memset(run, 0, run_bytes);
    i = j;
  }
}

bool rings_resident() { return env_set("PSX_RESIDENT_RINGS"); }

void* calloc_ring(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* const block = std::calloc(count, size);
  if (block && rings_resident()) make_resident(block, count * size);
  return block;
}

void make_resident(void* data, std::size_t size) {
  if (!data || size == 0) return;
  const std::size_t page = page_bytes();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = begin & ~(uintptr_t{page} - 1);
  // Filling a page in for writing: a page that is only read would be the
  // system's shared zero page, not the program's memory.
  if (::madvise(reinterpret_cast<void*>(first), begin + size - first, MADV_POPULATE_WRITE) == 0) return;
  volatile uint8_t* const p = static_cast<uint8_t*>(data);
  for (std::size_t at = 0; at < size; at += page) p[at] = p[at];
  p[size - 1] = p[size - 1];
}

namespace {

struct Span {
  void* data;
  std::size_t size;
};

// Filled while the program's static objects are made (one thread).
std::vector<Span>& filling_storage() {
  static std::vector<Span> spans;
  return spans;
}

}  // namespace

FillingStorage::FillingStorage(void* data, std::size_t size) { filling_storage().push_back({data, size}); }

std::size_t make_filling_storage_resident() {
  if (!rings_resident()) return 0;
  std::size_t total = 0;
  for (const Span& s : filling_storage()) {
    make_resident(s.data, s.size);
    total += s.size;
  }
  return total;
}

}  // namespace psx
